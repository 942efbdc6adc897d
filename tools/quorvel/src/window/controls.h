// The window's side of the click wheel: the buttons it holds, the finger it
// has put down, the hold switch, the touch timer of the keys and the mouse
// wheel, the pointer gesture on the drawn device, and the message log. Every
// event it makes is queued in `events` for the caller to push through the
// link (or drop, when no machine exists); nothing here touches a window.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "clickwheel.h"
#include "device.h"

namespace velmora {

using Clock = std::chrono::steady_clock;

// Messages kept in the log, newest first.
inline constexpr size_t LOG_CAPACITY = 8;
// The finger lifts this long after the last rotation step of keys or wheel.
inline constexpr auto TOUCH_LINGER = std::chrono::milliseconds(300);
// Points of vertical scroll per rotation step.
inline constexpr float SCROLL_POINTS_PER_STEP = 40.0f;

inline constexpr const char* HOLD_OFF_MESSAGE = "hold released";
inline constexpr const char* HOLD_ON_MESSAGE = "hold ENGAGED — the wheel reports it; RetailOS is not measured to act on it";

enum class DragState { Idle, Wheel, Inert };

struct Drag {
  DragState state = DragState::Idle;
  std::optional<uint8_t> button;  // pressed by this gesture and not released
  uint8_t notch = 0;
  bool operator==(const Drag&) const = default;
};

// One frame of keyboard and mouse-wheel input.
struct KeyFrame {
  int dir = 0;                    // +1 clockwise keys held, -1 anticlockwise, 0 neither or both
  std::vector<uint8_t> presses;   // button indices with a key-press event this frame
  std::vector<uint8_t> releases;  // button indices with a key-release event this frame
  float scroll_dy = 0;            // points, positive when scrolling up
  bool hold_key = false;          // H pressed
  bool mode_key = false;          // D pressed
  bool shot_key = false;          // S pressed
};

// One frame of the pointer over the device area.
struct PointerFrame {
  bool held = false;          // a button is held down on the area
  std::optional<Vec2> pos;    // where the pointer is, when known
};

class Controls {
 public:
  std::vector<uint8_t> held;  // in press order, never twice the same index
  std::deque<std::string> log;
  std::optional<Clock::time_point> release_at;
  float scroll_accum = 0;
  bool hold = false;
  bool touching = false;
  Drag drag;
  // Events made since the caller last took them, in order.
  std::vector<dravenna::WheelEvent> events;

  // Puts a message at the front of the log, keeping the newest eight.
  void say(std::string text);
  // Presses a button not already held, and says so.
  void press(uint8_t index);
  // Releases a held button; silent.
  void release(uint8_t index);
  bool is_held(uint8_t index) const;
  // Throws the hold switch and says which way.
  void toggle_hold();

  // Rotation, the touch timer, button keys and H. What D and S ask for is
  // the caller's, from the frame itself.
  void keys(const KeyFrame& frame, Clock::time_point now);
  // The pointer gesture on the device as laid out this frame.
  void pointer(const PointerFrame& frame, const DeviceLayout& layout);

  // The power buttons drop the machine: forget held buttons and the finger
  // without events.
  void forget_input();

  // "hold MENU+SELECT": releases both when both are held, else presses both.
  void toggle_menu_select();
  // "hold PLAY": releases play/pause when held, else presses it.
  void toggle_play();

  std::vector<dravenna::WheelEvent> take_events();

 private:
  void touch();
  void lift();
  void steps(int count);
  void press_on_device(Vec2 p, const DeviceLayout& layout);
};

}  // namespace velmora
