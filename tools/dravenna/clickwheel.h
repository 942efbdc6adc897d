// The click wheel's serial transceiver in the 0x7000c000 block. The firmware
// only sees the transceiver's four registers; the wheel's own controller is not
// modelled. Physical input arrives as a script of events anchored at
// instruction counts, fired by the interrupt tick, and becomes frames in DATA.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "interrupts.h"

namespace dravenna {

// Button masks, as they appear in the wheel's frames.
inline constexpr uint8_t WHEEL_SELECT = 0x01;
inline constexpr uint8_t WHEEL_RIGHT = 0x02;
inline constexpr uint8_t WHEEL_LEFT = 0x04;
inline constexpr uint8_t WHEEL_PLAY = 0x08;
inline constexpr uint8_t WHEEL_MENU = 0x10;
inline constexpr uint8_t WHEEL_BUTTONS_MASK = 0x1F;

// Absolute positions 0..95, increasing clockwise.
inline constexpr uint32_t WHEEL_CLICKS_PER_ROTATION = 96;

// The wheel's bit in the second interrupt bank (interrupt 40).
inline constexpr uint32_t OPTO_IRQ_HI = 8;
// Simulated microseconds from a query to its reply.
inline constexpr uint32_t OPTO_REPLY_USEC = 100;
// The hold switch's active-low GPIO input: bit clear means hold engaged.
inline constexpr uint32_t GPIOA_INPUT_VAL = 0x6000d030;
inline constexpr uint32_t GPIOA_HOLD = 0x20;

// Where the block sits on the iPod; the registers are at base + 0x100..0x143.
inline constexpr uint32_t WHEEL_BASE = 0x7000c000;

// Register offsets from the block's base.
inline constexpr uint32_t WHEEL_CTRL = 0x100;
inline constexpr uint32_t WHEEL_STATUS = 0x104;
inline constexpr uint32_t WHEEL_TX = 0x120;
inline constexpr uint32_t WHEEL_DATA = 0x140;
// The window the bus offers to the wheel: [WHEEL_WINDOW_BEGIN, WHEEL_WINDOW_END).
inline constexpr uint32_t WHEEL_WINDOW_BEGIN = 0x100;
inline constexpr uint32_t WHEEL_WINDOW_END = 0x144;

// CTRL: a 0-to-1 store of START transmits TX; ARM gates the interrupt.
inline constexpr uint32_t WHEEL_CTRL_START = 1u << 31;
inline constexpr uint32_t WHEEL_CTRL_ARM = 1u << 30;
// STATUS: RX_READY says a frame waits in DATA; bits 26 and 27 are write-1-to-clear.
inline constexpr uint32_t WHEEL_STATUS_RX_READY = 1u << 26;
inline constexpr uint32_t WHEEL_STATUS_W1C = 0x0C000000;

// Streaming frame: low byte 0x1A, bit 31 when hold is off, bit 30 when touched,
// buttons in bits 12..8, position in bits 22..16.
inline constexpr uint32_t WHEEL_FRAME_STREAM = 0x0000001A;
inline constexpr uint32_t WHEEL_FRAME_HOLD_OFF = 1u << 31;
inline constexpr uint32_t WHEEL_FRAME_TOUCHED = 1u << 30;
inline constexpr uint32_t WHEEL_FRAME_BUTTONS_SHIFT = 8;
inline constexpr uint32_t WHEEL_FRAME_POSITION_SHIFT = 16;
inline constexpr uint32_t WHEEL_FRAME_POSITION_MASK = 0x7F;

// Commands recognised in TX, and the query's reply (buttons in bits 20..16).
inline constexpr uint32_t WHEEL_CMD_QUERY = 0x8000023A;
inline constexpr uint32_t WHEEL_CMD_QUERY_MASK = 0x8000FFFF;
inline constexpr uint32_t WHEEL_CMD_SET_REPORTING = 0x0000052A;
inline constexpr uint32_t WHEEL_CMD_SET_REPORTING_MASK = 0x0000FFFF;
inline constexpr uint32_t WHEEL_CMD_PAYLOAD_SHIFT = 16;
inline constexpr uint32_t WHEEL_FRAME_REPLY = 0x8000023A;
inline constexpr uint32_t WHEEL_FRAME_REPLY_BUTTONS_SHIFT = 16;

// One physical input. A tagged value: only the payload of its kind is
// meaningful, and equality compares only that payload.
struct WheelEvent {
  enum class Kind : uint8_t { Touch, Release, Hold, Step, Button };

  Kind kind = Kind::Touch;
  bool on = false;    // Hold: the switch is now on. Button: the mask went down.
  int8_t delta = 0;   // Step: +1 clockwise, -1 anticlockwise.
  uint8_t mask = 0;   // Button: the buttons that moved.

  static constexpr WheelEvent touch() { return {Kind::Touch}; }
  static constexpr WheelEvent release() { return {Kind::Release}; }
  static constexpr WheelEvent hold(bool on) { return {Kind::Hold, on}; }
  static constexpr WheelEvent step(int8_t d) { return {Kind::Step, false, d}; }
  static constexpr WheelEvent button(uint8_t mask, bool down) { return {Kind::Button, down, 0, mask}; }

  friend constexpr bool operator==(const WheelEvent& a, const WheelEvent& b) {
    if (a.kind != b.kind) return false;
    switch (a.kind) {
      case Kind::Hold: return a.on == b.on;
      case Kind::Step: return a.delta == b.delta;
      case Kind::Button: return a.on == b.on && a.mask == b.mask;
      default: return true;
    }
  }
};

// An event scheduled on the script at an instruction count.
struct WheelStep {
  uint64_t at = 0;
  WheelEvent event;
  friend constexpr bool operator==(const WheelStep&, const WheelStep&) = default;
};

// A query reply composed at transmit time, delivered when `usec` reaches `due`.
struct WheelReply {
  uint32_t frame = 0;
  uint32_t due = 0;
  friend constexpr bool operator==(const WheelReply&, const WheelReply&) = default;
};

class ClickWheel {
 public:
  // Released, position 0, no buttons, hold off, registers 0, reporting off,
  // interrupts enabled.
  explicit ClickWheel(uint32_t base);

  // A byte of CTRL, STATUS, TX or DATA at `off` from `base`; nullopt for any
  // other offset. Reading byte 3 of DATA counts a data read.
  std::optional<uint8_t> read8(uint32_t off);

  // Takes a byte for CTRL, STATUS or TX (DATA absorbs it) and returns true;
  // false for every other offset. `icount` and `usec` date a transmit.
  bool write8(uint32_t off, uint8_t byte, uint64_t icount, uint32_t usec);

  // The interrupt tick's share: deliver a due reply, fire the script up to
  // `icount`, and drive bit OPTO_IRQ_HI of `int_pending_hi` as a level.
  // Returns the last hold state set in this tick when a Hold event fired, so
  // the bus can mirror it into GPIOA; nullopt otherwise.
  std::optional<bool> tick(uint64_t icount, uint32_t usec, uint32_t& int_pending_hi);
  // Whether a tick at `icount` and `usec` would deliver a reply or fire a
  // step; without either, and with no store since the last one, a tick
  // changes nothing.
  bool due(uint64_t icount, uint32_t usec) const {
    return (reply && is_due(usec, reply->due)) || (next < script.size() && script[next].at <= icount);
  }

  // Frames composed from the current physical state.
  uint32_t streaming_frame() const;
  uint32_t query_reply() const;

  // Changes the physical state; no frame, no counter.
  void apply(const WheelEvent& event);

  // Delivers a frame into DATA and raises RX_READY, counting an overrun.
  void post(uint32_t frame);

  uint32_t base;
  bool hold = false;
  bool touched = false;
  uint8_t position = 0;
  uint8_t buttons = 0;
  uint32_t ctrl = 0;
  uint32_t status = 0;
  uint32_t tx = 0;
  uint32_t rx = 0;
  std::optional<WheelReply> reply;
  std::vector<WheelStep> script;
  size_t next = 0;
  bool irq_enabled = true;
  bool reporting = false;
  uint64_t frames_posted = 0;
  uint64_t frames_dropped = 0;
  uint64_t frames_suppressed = 0;
  uint64_t data_reads = 0;
  uint64_t data_reads_ready = 0;
  uint64_t irqs = 0;
  uint64_t set_commands = 0;
  std::optional<std::pair<uint64_t, uint8_t>> last_set;

 private:
  void transmit(uint64_t icount, uint32_t usec);
};

}  // namespace dravenna
