// The one record the window thread and the emulator thread share: input and
// power commands go in through the inbox, the panel and the counters come out
// through `Out`. Two locks, never held together, and a relaxed quit flag.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "bcm.h"
#include "clickwheel.h"

namespace emu {

inline constexpr uint32_t FB_W = 320;
inline constexpr uint32_t FB_H = 240;
inline constexpr size_t FB_PIXELS = size_t{FB_W} * FB_H;
inline constexpr size_t FB_BYTES = FB_PIXELS * 3;            // RGB888
inline constexpr uint32_t FB_SURFACE_BYTES = FB_W * FB_H * 2;  // RGB565 in the co-processor
inline constexpr uint32_t FB_FRONT = dravenna::Bcm::FB_FRONT;
inline constexpr uint32_t FB_BACK = dravenna::Bcm::FB_BACK;

// Queued events at or beyond which a rotation step is refused: one full
// rotation of backlog.
inline constexpr size_t MAX_QUEUE = 96;
// Instructions per call of the run loop.
inline constexpr uint64_t SLICE = 250'000;

// Power commands.
enum class Cmd { PowerOff, PowerOn, PowerCycle };

// What the window is told the machine is doing.
struct Phase {
  enum class Kind { Booting, Running, Off, Stopped };
  Kind kind = Kind::Booting;
  uint64_t target = 0;  // Booting: the instruction count of the snapshot point
  std::string reason;   // Stopped: why

  static Phase booting(uint64_t target) { return {Kind::Booting, target, {}}; }
  static Phase running() { return {Kind::Running, 0, {}}; }
  static Phase off() { return {Kind::Off, 0, {}}; }
  static Phase stopped(std::string reason) { return {Kind::Stopped, 0, std::move(reason)}; }

  bool operator==(const Phase&) const = default;
  // For diagnostics: "Booting { target: N }", "Running", "Off", "Stopped(\"why\")".
  std::string fmt() const;
};

// Counters published after every slice. The click-wheel fields stay zero
// without a wheel.
struct Stats {
  uint64_t executed = 0;  // includes what a restored snapshot had already run
  uint32_t sim_usec = 0;
  double wall_secs = 0;
  uint64_t executed_here = 0;  // since the session's origin
  uint64_t sim_usec_here = 0;  // since the origin, modulo 2^32
  bool hold = false;
  bool touched = false;
  uint8_t position = 0;
  uint8_t buttons = 0;
  bool reporting = false;
  uint64_t frames_posted = 0;
  uint64_t frames_dropped = 0;
  uint64_t frames_suppressed = 0;
  uint64_t data_reads = 0;
  uint64_t data_reads_ready = 0;
  uint64_t irqs = 0;
  uint64_t input_dropped = 0;  // rotation steps refused by Link::push
  size_t queued = 0;           // events still in the inbox after the last drain
  std::array<uint64_t, 5> enters{};  // arrivals at each WATCHED address, in order
  uint64_t bcm_frames = 0;
  size_t bcm_commands = 0;

  bool operator==(const Stats&) const = default;
};

// Window to emulator.
struct Inbox {
  std::deque<dravenna::WheelEvent> events;
  std::deque<Cmd> cmds;
};

// Emulator to window; copied whole by the window once a frame.
struct Out {
  Phase phase = Phase::booting(0);
  std::vector<uint8_t> fb = std::vector<uint8_t>(FB_BYTES, 0);  // 320x240 RGB888, rows top down
  uint32_t fb_nonzero = 0;
  uint32_t fb_addr = FB_FRONT;  // written by the window: the surface to show
  uint64_t fb_seq = 0;          // changes whenever fb changed
  uint32_t fb_other_nonzero = 0;
  bool fb_other_moved = false;
  bool fb_shown_moved = false;
  Stats stats;
  // No machine could be built: the phase is Stopped with the reason, and
  // the thread has ended.
  bool unbuilt = false;
};

// A value behind its own lock; the lock is held only for the call of `f`.
template <class T>
class Locked {
 public:
  template <class F>
  decltype(auto) with(F&& f) {
    std::lock_guard<std::mutex> guard(mutex_);
    return f(value_);
  }
  template <class F>
  decltype(auto) with(F&& f) const {
    std::lock_guard<std::mutex> guard(mutex_);
    return f(value_);
  }
  T copy() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return value_;
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

class Link {
 public:
  // A new shared link: phase Booting { target: 0 }, a black panel, fb_addr
  // FB_FRONT, zero counters, empty queues, quit clear.
  static std::shared_ptr<Link> create();

  // Queues one event. A rotation step is refused (and counted in
  // out.stats.input_dropped) when MAX_QUEUE or more events are waiting;
  // touches, releases, hold and buttons are never refused.
  void push(const dravenna::WheelEvent& event);
  // Queues one power command; only the emulator thread acts on it.
  void command(Cmd cmd);

  void request_quit() { quit.store(true, std::memory_order_relaxed); }
  bool quitting() const { return quit.load(std::memory_order_relaxed); }

  Locked<Inbox> inbox;
  Locked<Out> out;
  std::atomic<bool> quit{false};
};

}  // namespace emu
