/*
 * Models a click wheel behind byte-wide registers. Guest writes fill the command word, and setting
 * the start bit sends it; a query prepares a reply, and a reporting command turns event frames on
 * or off. tick() moves time on: it delivers the reply when due by the microsecond clock, plays
 * script events due by instruction count, and sets the interrupt line from the result. Replies and
 * events share one receive word.
 */
#include "clickwheel.h"

namespace dravenna {

namespace {

// Byte `index` (0..3) of a little-endian word.
uint8_t byte_of(uint32_t word, uint32_t index) { return uint8_t(word >> (8 * index)); }

// The index must be 0 to 3, which callers ensure by masking the offset. Putting 0xAA at index 1 of
// 0x11223344 gives 0x1122AA44.
uint32_t with_byte(uint32_t word, uint32_t index, uint8_t byte) {
  uint32_t shift = 8 * index;
  return (word & ~(0xFFu << shift)) | (uint32_t(byte) << shift);
}

}  // namespace

ClickWheel::ClickWheel(uint32_t base) : base(base) {}

std::optional<uint8_t> ClickWheel::read8(uint32_t off) {
  uint32_t index = off & 3;
  switch (off & ~3u) {
    case WHEEL_CTRL: return byte_of(ctrl, index);
    case WHEEL_STATUS: return byte_of(status, index);
    case WHEEL_TX: return byte_of(tx, index);
    case WHEEL_DATA:
      // A word read arrives as four bytes, so counting at the top byte counts it once. Reading
      // does not clear the ready bit.
      if (index == 3) {
        ++data_reads;
        if (status & WHEEL_STATUS_RX_READY) ++data_reads_ready;
      }
      return byte_of(rx, index);
    default: return std::nullopt;
  }
}

bool ClickWheel::write8(uint32_t off, uint8_t byte, uint64_t icount, uint32_t usec) {
  uint32_t index = off & 3;
  switch (off & ~3u) {
    case WHEEL_CTRL: {
      uint32_t old = ctrl;
      ctrl = with_byte(ctrl, index, byte);
      // Only the change from 0 to 1 sends, so writing other control bytes while the bit stays set
      // does not repeat the command.
      if ((ctrl & WHEEL_CTRL_START) && !(old & WHEEL_CTRL_START)) transmit(icount, usec);
      return true;
    }
    case WHEEL_STATUS: {
      // Write-1-to-clear bits keep their value under a 0 and clear under a 1;
      // the others take the byte as written.
      uint8_t w1c = byte_of(WHEEL_STATUS_W1C, index);
      // With a mask of 0x0F and a status of 0x05, writing 0x01 leaves 0x04.
      uint8_t kept = byte_of(status, index) & w1c & uint8_t(~byte);
      status = with_byte(status, index, uint8_t(kept | (byte & ~w1c)));
      return true;
    }
    case WHEEL_TX: tx = with_byte(tx, index, byte); return true;
    case WHEEL_DATA: return true;
    default: return false;
  }
}

void ClickWheel::transmit(uint64_t icount, uint32_t usec) {
  // A second command must not swallow the first one's answer.
  if (reply) {
    post(reply->frame);
    reply.reset();
  }
  if ((tx & WHEEL_CMD_QUERY_MASK) == WHEEL_CMD_QUERY) {
    // The reply is built now, so buttons pressed during the delay do not show in it.
    reply = WheelReply{query_reply(), usec + OPTO_REPLY_USEC};
  } else if ((tx & WHEEL_CMD_SET_REPORTING_MASK) == WHEEL_CMD_SET_REPORTING) {
    uint8_t payload = uint8_t(tx >> WHEEL_CMD_PAYLOAD_SHIFT);
    reporting = payload != 0;
    ++set_commands;
    last_set = std::pair{icount, payload};
  }
}

uint32_t ClickWheel::streaming_frame() const {
  uint32_t frame = WHEEL_FRAME_STREAM;
  if (!hold) frame |= WHEEL_FRAME_HOLD_OFF;
  if (touched) frame |= WHEEL_FRAME_TOUCHED;
  frame |= uint32_t(buttons & WHEEL_BUTTONS_MASK) << WHEEL_FRAME_BUTTONS_SHIFT;
  frame |= uint32_t(position & WHEEL_FRAME_POSITION_MASK) << WHEEL_FRAME_POSITION_SHIFT;
  return frame;
}

uint32_t ClickWheel::query_reply() const {
  return WHEEL_FRAME_REPLY | uint32_t(buttons & WHEEL_BUTTONS_MASK) << WHEEL_FRAME_REPLY_BUTTONS_SHIFT;
}

void ClickWheel::apply(const WheelEvent& event) {
  switch (event.kind) {
    case WheelEvent::Kind::Touch: touched = true; break;
    case WheelEvent::Kind::Release: touched = false; break;
    case WheelEvent::Kind::Hold: hold = event.on; break;
    case WheelEvent::Kind::Step: {
      int clicks = int(WHEEL_CLICKS_PER_ROTATION);
      // The remainder keeps the sign of a negative sum: position 2 moved by -5 gives -3, which
      // wraps to clicks - 3.
      int moved = (int(position) + event.delta) % clicks;
      position = uint8_t(moved < 0 ? moved + clicks : moved);
      break;
    }
    case WheelEvent::Kind::Button:
      if (event.on) {
        buttons |= event.mask;
      } else {
        buttons &= uint8_t(~event.mask);
      }
      break;
  }
}

// There is room for one frame: a newer one overwrites an older one still marked ready, which
// counts as dropped.
void ClickWheel::post(uint32_t frame) {
  if (status & WHEEL_STATUS_RX_READY) ++frames_dropped;
  rx = frame;
  status |= WHEEL_STATUS_RX_READY;
  ++frames_posted;
}

std::optional<bool> ClickWheel::tick(uint64_t icount, uint32_t usec, uint32_t& int_pending_hi) {
  // The reply first, so a command and a scripted event landing in one tick
  // arrive in the order they were caused.
  if (reply && is_due(usec, reply->due)) {
    uint32_t frame = reply->frame;
    reply.reset();
    post(frame);
  }

  // Holds the last hold event of this tick, even if the switch was already there; empty means none
  // came.
  std::optional<bool> hold_moved;
  // Stops at the first event not yet due, so the script must be sorted by time. Events change the
  // wheel's state even while reporting is off.
  while (next < script.size() && script[next].at <= icount) {
    WheelEvent event = script[next].event;
    ++next;
    apply(event);
    if (event.kind == WheelEvent::Kind::Hold) hold_moved = event.on;
    if (reporting) {
      post(streaming_frame());
    } else {
      ++frames_suppressed;
    }
  }

  uint32_t line = 1u << OPTO_IRQ_HI;
  // The line is a level worked out afresh on each tick, so it falls once the guest clears the
  // ready bit. Only a rise counts as an interrupt.
  bool raised = irq_enabled && (status & WHEEL_STATUS_RX_READY) && (ctrl & WHEEL_CTRL_ARM);
  if (raised) {
    if (!(int_pending_hi & line)) ++irqs;
    int_pending_hi |= line;
  } else {
    int_pending_hi &= ~line;
  }
  return hold_moved;
}

}  // namespace dravenna
