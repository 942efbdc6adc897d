/*
 * Drives a ClickWheel directly, with no machine around it: byte accesses to its registers, events
 * scripted at an instruction count, and ticks. A transmit opens or closes the reporting gate or
 * queues a query reply; a fired event changes the wheel's state and, with the gate open, posts a
 * frame that can be read from DATA and sets RX_READY in STATUS. Only a tick turns that status into
 * the interrupt level, so the tests store first, tick next and then look at the pending word.
 * Several tests set the wheel's fields directly to start from a state without posting frames.
 */
#include "clickwheel.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dravenna {
namespace {

constexpr uint32_t LINE = 1u << OPTO_IRQ_HI;

// A wheel driven the way the bus and the interrupt tick drive it: word
// accesses as four byte accesses, lower address first, with a running
// instruction count and clock.
struct Wheel {
  ClickWheel wheel{WHEEL_BASE};
  uint64_t icount = 0;
  uint32_t usec = 0;
  // Passed to each tick, which changes only the wheel's own bit in it; the wheel never sees this
  // word during a register store.
  uint32_t int_pending_hi = 0;

  void store(uint32_t off, uint32_t value) {
    // The byte with START and ARM goes last, so a word store to CTRL makes at most one rising
    // edge. A refused byte ends this helper but not the calling test.
    for (uint32_t i = 0; i < 4; ++i) ASSERT_TRUE(wheel.write8(off + i, uint8_t(value >> (8 * i)), icount, usec));
  }
  uint32_t load(uint32_t off) {
    uint32_t value = 0;
    // value() throws if the wheel doesn't answer the offset, so a wrong offset can't pass as a
    // zero register.
    for (uint32_t i = 0; i < 4; ++i) value |= uint32_t(wheel.read8(off + i).value()) << (8 * i);
    return value;
  }
  std::optional<bool> tick() { return wheel.tick(icount, usec, int_pending_hi); }

  // The firmware's sequence: command word in TX, then START (and ARM) in CTRL,
  // then START cleared again after its busy wait.
  void transmit(uint32_t command) {
    // TX has to be complete before CTRL is written, because the rising edge of START acts on
    // whatever TX holds at that moment.
    store(WHEEL_TX, command);
    store(WHEEL_CTRL, WHEEL_CTRL_START | WHEEL_CTRL_ARM);
    // Without this store START would stay set and the next transmit would have no rising edge. ARM
    // stays set so that a later frame can raise the line.
    store(WHEEL_CTRL, WHEEL_CTRL_ARM);
  }
  void reporting_on() { transmit(0x8001052A); }

  // Schedules the events at the current count and runs one tick.
  std::optional<bool> fire(std::vector<WheelEvent> events) {
    // A step stamped with the current count is already due, so the tick fires it, provided no
    // earlier step in the script is still waiting.
    for (const WheelEvent& e : events) wheel.script.push_back({icount, e});
    return tick();
  }
  bool rx_ready() const { return wheel.status & WHEEL_STATUS_RX_READY; }
};

TEST(WheelEvent, EqualityComparesOnlyTheKindsPayload) {
  EXPECT_EQ(WheelEvent::touch(), WheelEvent::touch());
  EXPECT_NE(WheelEvent::touch(), WheelEvent::release());
  EXPECT_NE(WheelEvent::hold(true), WheelEvent::hold(false));
  EXPECT_NE(WheelEvent::step(1), WheelEvent::step(-1));
  EXPECT_NE(WheelEvent::button(WHEEL_MENU, true), WheelEvent::button(WHEEL_MENU, false));
  EXPECT_NE(WheelEvent::button(WHEEL_MENU, true), WheelEvent::button(WHEEL_PLAY, true));
  // A release uses neither delta nor on, so leftovers in those fields must not make two releases
  // differ.
  WheelEvent stray = WheelEvent::release();
  stray.delta = 5;
  stray.on = true;
  EXPECT_EQ(stray, WheelEvent::release());
}

TEST(ClickWheel, NewWheelIsReleasedAtRestWithInterruptsEnabled) {
  ClickWheel wheel(WHEEL_BASE);
  EXPECT_EQ(wheel.base, WHEEL_BASE);
  EXPECT_FALSE(wheel.hold);
  EXPECT_FALSE(wheel.touched);
  EXPECT_EQ(wheel.position, 0);
  EXPECT_EQ(wheel.buttons, 0);
  // The OR is zero only if all four registers are zero.
  EXPECT_EQ(wheel.ctrl | wheel.status | wheel.tx | wheel.rx, 0u);
  EXPECT_FALSE(wheel.reply);
  EXPECT_TRUE(wheel.script.empty());
  EXPECT_TRUE(wheel.irq_enabled);
  EXPECT_FALSE(wheel.reporting);
  EXPECT_FALSE(wheel.last_set);
}

TEST(ClickWheel, AnswersOnlyItsFourRegisters) {
  ClickWheel wheel(WHEEL_BASE);
  for (uint32_t off : {0x0u, 0xFFu, 0x108u, 0x11Cu, 0x124u, 0x13Cu, 0x144u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(off);
    EXPECT_FALSE(wheel.read8(off));
    EXPECT_FALSE(wheel.write8(off, 0xFF, 0, 0));
  }
  for (uint32_t reg : {WHEEL_CTRL, WHEEL_STATUS, WHEEL_TX, WHEEL_DATA}) {
    for (uint32_t i = 0; i < 4; ++i) EXPECT_TRUE(wheel.read8(reg + i)) << reg + i;
  }
}

TEST(ClickWheel, RegistersKeepEachByteAsStoredAndDataAbsorbsStores) {
  Wheel w;
  w.store(WHEEL_TX, 0x12345678);
  EXPECT_EQ(w.load(WHEEL_TX), 0x12345678u);
  // Byte 2 is bits 16 to 23, lowest byte first: 0x34 becomes 0xAB and its neighbours stay.
  ASSERT_TRUE(w.wheel.write8(WHEEL_TX + 2, 0xAB, 0, 0));
  EXPECT_EQ(w.load(WHEEL_TX), 0x12AB5678u);
  // The value leaves START (bit 31) and ARM (bit 30) clear, so this store transmits nothing.
  w.store(WHEEL_CTRL, 0x0000BEEF);
  EXPECT_EQ(w.load(WHEEL_CTRL), 0x0000BEEFu);

  w.wheel.rx = 0xC00A001A;
  w.store(WHEEL_DATA, 0xFFFFFFFF);
  EXPECT_EQ(w.load(WHEEL_DATA), 0xC00A001Au);
}

TEST(ClickWheel, StatusClearsBits26And27OnOneAndTakesEveryOtherBit) {
  struct Case {
    std::string name;
    uint32_t before;
    uint32_t stored;
    uint32_t after;
  };
  // Bits 26 and 27 keep their old value unless a one is stored to them; the rest are overwritten.
  // With 0x04000000 before and 0x80000001 stored, bit 26 survives beside the new bits, which gives
  // 0x84000001.
  const Case cases[] = {
      {"both clear bits and every other bit", 0x0C00FF00 | WHEEL_STATUS_RX_READY, 0x0C000000, 0},
      {"acknowledge RX_READY", WHEEL_STATUS_RX_READY, 0x04000000, 0},
      {"zero keeps RX_READY", WHEEL_STATUS_RX_READY, 0, WHEEL_STATUS_RX_READY},
      {"clearing 27 keeps 26", 0x0C000000, 0x08000000, WHEEL_STATUS_RX_READY},
      {"other bits take the value", WHEEL_STATUS_RX_READY, 0x80000001, 0x84000001},
      {"a one cannot set RX_READY", 0, 0x04000000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Wheel w;
    w.wheel.status = c.before;
    w.store(WHEEL_STATUS, c.stored);
    EXPECT_EQ(w.load(WHEEL_STATUS), c.after);
  }
}

TEST(ClickWheel, StartTransmitsOnlyOnItsRisingEdge) {
  Wheel w;
  w.store(WHEEL_TX, 0x8001052A);
  w.store(WHEEL_CTRL, 0xC0000000);
  EXPECT_EQ(w.wheel.set_commands, 1u);
  w.store(WHEEL_CTRL, 0xC0000000);
  EXPECT_EQ(w.wheel.set_commands, 1u) << "START already set";
  // Drops ARM while START stays set, which is no edge for START.
  ASSERT_TRUE(w.wheel.write8(WHEEL_CTRL + 3, 0x80, 0, 0));
  EXPECT_EQ(w.wheel.set_commands, 1u);
  w.store(WHEEL_CTRL, 0x40000000);
  EXPECT_EQ(w.wheel.set_commands, 1u) << "clearing START sends nothing";
  // START rises here with ARM clear and still transmits: ARM gates the interrupt line, not the
  // sending.
  w.store(WHEEL_CTRL, 0x80000000);
  EXPECT_EQ(w.wheel.set_commands, 2u);
  EXPECT_EQ(w.wheel.ctrl, 0x80000000u);
}

TEST(ClickWheel, CommandsAreRecognisedByTheirMaskedTxWord) {
  struct Case {
    uint32_t command;
    bool reporting;  // starting from reporting on
    uint64_t set_commands;
    bool query;
  };
  // The set command is matched by its low half 0x052A whatever bit 31 holds, and bits 16 to 23 are
  // its argument: 0x01 and 0xFF open the gate, 0x00 closes it. The query needs bit 31 and the low
  // half 0x023A, and ignores bits 16 to 23, so 0x80FF023A is a query and 0x0000023A is not.
  const Case cases[] = {
      {0x8001052A, true, 1, false},  {0x8000052A, false, 1, false}, {0x0001052A, true, 1, false},
      {0x0000052A, false, 1, false}, {0x80FF052A, true, 1, false},  {0x8000023A, true, 0, true},
      {0x80FF023A, true, 0, true},   {0x0000023A, true, 0, false},  {0x8000023B, true, 0, false},
      {0x12345678, true, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.command);
    Wheel w;
    // Starting with the gate open shows that queries and unknown words leave it alone, since a
    // closed gate can then only come from a set command.
    w.wheel.reporting = true;
    w.icount = 777;
    w.transmit(c.command);
    EXPECT_EQ(w.wheel.reporting, c.reporting);
    EXPECT_EQ(w.wheel.set_commands, c.set_commands);
    EXPECT_EQ(w.wheel.reply.has_value(), c.query);
    EXPECT_FALSE(w.rx_ready()) << "no command answers at once";
    if (c.set_commands) {
      EXPECT_EQ(w.wheel.last_set, std::pair(uint64_t(777), uint8_t(c.command >> 16)));
    } else {
      EXPECT_FALSE(w.wheel.last_set);
    }
  }
}

TEST(ClickWheel, QueryReplyArrivesAHundredMicrosecondsLaterWithTheButtonsOfTheTransmit) {
  Wheel w;
  w.wheel.hold = true;
  w.wheel.buttons = WHEEL_MENU;
  w.usec = 5000;
  w.transmit(0x8000023A);
  // The reply was built at the transmit, so MENU (0x10) still appears in it at bit 20: 0x8000023A
  // becomes 0x8010023A.
  w.wheel.buttons = 0;  // released before the reply arrives

  w.usec = 5000 + OPTO_REPLY_USEC - 1;
  w.tick();
  EXPECT_FALSE(w.rx_ready());
  EXPECT_EQ(w.wheel.rx, 0u);

  w.usec = 5000 + OPTO_REPLY_USEC;
  w.tick();
  EXPECT_TRUE(w.rx_ready());
  EXPECT_EQ(w.load(WHEEL_DATA), 0x8010023Au) << "bit 31 set although hold is on";
  EXPECT_FALSE(w.wheel.reply);
  EXPECT_EQ(w.wheel.frames_posted, 1u);
  EXPECT_EQ(w.int_pending_hi, LINE);
}

TEST(ClickWheel, QueryReplyIsDueAcrossTheClockWrap) {
  Wheel w;
  w.usec = 0xFFFFFFC0;
  w.transmit(0x8000023A);
  // 0xFFFFFFC0 + 100 wraps to 0x24. At 0xFFFFFFFF a plain "now >= due" would already hold and post
  // the reply too early, so the comparison has to allow for the wrap.
  ASSERT_EQ(w.wheel.reply->due, 0x24u);
  w.usec = 0xFFFFFFFF;
  w.tick();
  EXPECT_FALSE(w.rx_ready());
  w.usec = 0x30;
  w.tick();
  EXPECT_TRUE(w.rx_ready());
}

TEST(ClickWheel, SecondTransmitPostsThePendingReplyAtOnce) {
  Wheel w;
  w.wheel.buttons = WHEEL_PLAY;
  w.transmit(0x8000023A);
  w.wheel.buttons = WHEEL_SELECT;
  w.usec = 10;
  w.transmit(0x8000023A);
  EXPECT_TRUE(w.rx_ready());
  EXPECT_EQ(w.wheel.rx, 0x8008023Au);
  ASSERT_TRUE(w.wheel.reply);
  // The first reply, with PLAY, has gone to rx; the new one carries SELECT and is due 100
  // microseconds after its own transmit, at 110.
  EXPECT_EQ(*w.wheel.reply, (WheelReply{0x8001023A, 10 + OPTO_REPLY_USEC}));

  // Any command flushes it, not only another query.
  w.transmit(0x8001052A);
  EXPECT_EQ(w.wheel.rx, 0x8001023Au);
  EXPECT_EQ(w.wheel.frames_posted, 2u);
  EXPECT_EQ(w.wheel.frames_dropped, 1u);
  EXPECT_FALSE(w.wheel.reply);
}

TEST(ClickWheel, EventsMoveTheStateAndPostStreamingFrames) {
  struct Case {
    std::string name;
    bool hold;
    bool touched;
    uint8_t position;
    uint8_t buttons;
    WheelEvent event;
    uint8_t position_after;
    uint32_t frame;
  };
  // Bit 31 is set while hold is off, bit 30 while touched, bits 16 to 23 are the position, the
  // buttons start at bit 8 and the low byte is 0x1A. Touched at 10 with hold off gives 0xC00A001A.
  // The frame is built after the event is applied: the hold event's own frame already has bit 31
  // clear.
  const Case cases[] = {
      {"touch at 10, hold off", false, false, 10, 0, WheelEvent::touch(), 10, 0xC00A001A},
      {"touch at 10, hold on", true, false, 10, 0, WheelEvent::touch(), 10, 0x400A001A},
      {"release", false, true, 10, 0, WheelEvent::release(), 10, 0x800A001A},
      {"MENU down", false, false, 0, 0, WheelEvent::button(WHEEL_MENU, true), 0, 0x8000101A},
      {"PLAY up keeps MENU", false, false, 0, WHEEL_MENU | WHEEL_PLAY, WheelEvent::button(WHEEL_PLAY, false), 0,
       0x8000101A},
      {"step -1 from 0", false, true, 0, 0, WheelEvent::step(-1), 95, 0xC05F001A},
      {"step +1 from 95", false, true, 95, 0, WheelEvent::step(1), 0, 0xC000001A},
      {"step +1 from 10", false, true, 10, 0, WheelEvent::step(1), 11, 0xC00B001A},
      {"hold on", false, false, 3, 0, WheelEvent::hold(true), 3, 0x0003001A},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Wheel w;
    w.reporting_on();
    // The state is set after the gate is opened and without events, so the tested event's frame is
    // the only one posted.
    w.wheel.hold = c.hold;
    w.wheel.touched = c.touched;
    w.wheel.position = c.position;
    w.wheel.buttons = c.buttons;
    w.fire({c.event});
    EXPECT_EQ(w.wheel.position, c.position_after);
    EXPECT_EQ(w.load(WHEEL_DATA), c.frame);
    EXPECT_TRUE(w.rx_ready());
    EXPECT_EQ(w.wheel.frames_posted, 1u);
    EXPECT_EQ(w.int_pending_hi, LINE);
  }
}

TEST(ClickWheel, StepsWrapAnyDistanceIntoTheRotation) {
  ClickWheel wheel(WHEEL_BASE);
  // A rotation has 96 positions. From 0, -128 needs two turns added: -128 + 192 = 64. Then 64 +
  // 127 = 191, and 191 - 96 = 95.
  wheel.apply(WheelEvent::step(-128));
  EXPECT_EQ(wheel.position, 64);
  wheel.apply(WheelEvent::step(127));
  EXPECT_EQ(wheel.position, 95);
}

TEST(ClickWheel, EveryFiredEventPostsItsOwnFrameAndOverrunsAreCounted) {
  Wheel w;
  w.reporting_on();
  // A frame posted while RX_READY is set counts as dropping the one before it. The first step
  // finds the flag clear and the second finds it set, hence one drop.
  w.fire({WheelEvent::step(1), WheelEvent::step(1)});
  EXPECT_EQ(w.wheel.position, 2);
  EXPECT_EQ(w.wheel.frames_posted, 2u);
  EXPECT_EQ(w.wheel.frames_dropped, 1u);
  EXPECT_EQ(w.wheel.rx, 0x8002001Au) << "the last frame wins";

  // With a frame already waiting, both of the next two overwrite one.
  w.fire({WheelEvent::step(1), WheelEvent::step(1)});
  EXPECT_EQ(w.wheel.frames_posted, 4u);
  EXPECT_EQ(w.wheel.frames_dropped, 3u);

  w.store(WHEEL_STATUS, WHEEL_STATUS_RX_READY);
  w.fire({WheelEvent::release()});
  EXPECT_EQ(w.wheel.frames_posted, 5u);
  EXPECT_EQ(w.wheel.frames_dropped, 3u) << "acknowledged before the release";
}

TEST(ClickWheel, ReportingOffMovesTheStateButPostsNothing) {
  Wheel w;
  // With ARM set, the line stays low below because no frame was posted, not because the receiver
  // is disarmed.
  w.store(WHEEL_CTRL, WHEEL_CTRL_ARM);
  w.wheel.rx = 0x12345678;
  w.fire({WheelEvent::touch(), WheelEvent::step(1), WheelEvent::button(WHEEL_SELECT, true)});
  EXPECT_TRUE(w.wheel.touched);
  EXPECT_EQ(w.wheel.position, 1);
  EXPECT_EQ(w.wheel.buttons, WHEEL_SELECT);
  EXPECT_EQ(w.wheel.frames_suppressed, 3u);
  EXPECT_EQ(w.wheel.frames_posted, 0u);
  EXPECT_EQ(w.load(WHEEL_DATA), 0x12345678u);
  EXPECT_FALSE(w.rx_ready());
  EXPECT_EQ(w.int_pending_hi, 0u);
  EXPECT_EQ(w.wheel.irqs, 0u);

  // Switched off again after being on: refused once more.
  w.reporting_on();
  w.transmit(0x8000052A);
  w.fire({WheelEvent::step(1)});
  EXPECT_EQ(w.wheel.frames_suppressed, 4u);
  EXPECT_EQ(w.wheel.position, 2);
}

TEST(ClickWheel, ScriptFiresInOrderUpToTheInstructionCount) {
  Wheel w;
  w.reporting_on();
  // The list is out of order on purpose. At count 160 the step for 150 is due but waits behind the
  // one for 200; at 200 both fire in the same tick.
  w.wheel.script = {{100, WheelEvent::step(1)}, {200, WheelEvent::step(1)}, {150, WheelEvent::step(1)}};
  w.icount = 99;
  w.tick();
  EXPECT_EQ(w.wheel.next, 0u);
  w.icount = 160;
  w.tick();
  EXPECT_EQ(w.wheel.next, 1u) << "stops at the first step not yet due";
  EXPECT_EQ(w.wheel.position, 1);
  w.icount = 200;
  w.tick();
  EXPECT_EQ(w.wheel.next, 3u);
  EXPECT_EQ(w.wheel.position, 3);

  // Appended behind the count already reached: fires at the next tick.
  w.wheel.script.push_back({50, WheelEvent::step(-1)});
  w.icount = 201;
  w.tick();
  EXPECT_EQ(w.wheel.next, 4u);
  EXPECT_EQ(w.wheel.position, 2);
}

TEST(ClickWheel, PendingReplyIsPostedBeforeTheScriptInOneTick) {
  Wheel w;
  w.reporting_on();
  w.transmit(0x8000023A);
  // Makes the reply due in the same tick as the touch. In the reverse order rx would end as the
  // reply, 0x8000023A.
  w.usec = OPTO_REPLY_USEC;
  w.fire({WheelEvent::touch()});
  EXPECT_EQ(w.wheel.rx, 0xC000001Au) << "the scripted frame came second";
  EXPECT_EQ(w.wheel.frames_dropped, 1u);
}

TEST(ClickWheel, InterruptLineIsALevelGatedByArm) {
  Wheel w;
  w.reporting_on();
  // Clears ARM but leaves the reporting gate open, so the touch posts a frame and sets RX_READY
  // while the line stays low.
  w.store(WHEEL_CTRL, 0);
  w.int_pending_hi = 1u << 23;  // another source shares the word
  w.fire({WheelEvent::touch()});
  EXPECT_TRUE(w.rx_ready());
  EXPECT_EQ(w.int_pending_hi, 1u << 23) << "ARM clear keeps the line low";

  w.store(WHEEL_CTRL, WHEEL_CTRL_ARM);
  EXPECT_EQ(w.int_pending_hi & LINE, 0u) << "a store takes effect at the next tick";
  w.tick();
  EXPECT_EQ(w.int_pending_hi, LINE | 1u << 23);
  w.tick();
  w.tick();
  EXPECT_EQ(w.wheel.irqs, 1u) << "counted on the rising edge only";

  w.store(WHEEL_STATUS, 0x04000000);
  EXPECT_TRUE(w.int_pending_hi & LINE);
  w.tick();
  EXPECT_EQ(w.int_pending_hi, 1u << 23);

  // The line was low after the acknowledgement, so this frame makes a second rising edge.
  w.fire({WheelEvent::release()});
  EXPECT_EQ(w.wheel.irqs, 2u);

  // RX_READY and ARM are both still set, so irq_enabled alone pulls the line low.
  w.wheel.irq_enabled = false;
  w.tick();
  EXPECT_EQ(w.int_pending_hi, 1u << 23);
}

TEST(ClickWheel, DataReadsAreCountedOnByteThreeAndDoNotAcknowledge) {
  Wheel w;
  w.load(WHEEL_DATA);
  EXPECT_EQ(w.wheel.data_reads, 1u);
  EXPECT_EQ(w.wheel.data_reads_ready, 0u);
  w.reporting_on();
  w.fire({WheelEvent::touch()});
  w.load(WHEEL_DATA);
  // Counting only byte 3 makes a word load count once; these two single-byte reads add nothing,
  // and the total stays at 2.
  w.wheel.read8(WHEEL_DATA);
  w.wheel.read8(WHEEL_DATA + 2);
  EXPECT_EQ(w.wheel.data_reads, 2u);
  EXPECT_EQ(w.wheel.data_reads_ready, 1u);
  EXPECT_TRUE(w.rx_ready());
}

TEST(ClickWheel, TickReportsTheLastHoldStateItFired) {
  Wheel w;
  // An empty result means that no hold event fired in the tick, which differs from false, where
  // the switch was moved to off.
  EXPECT_EQ(w.fire({}), std::nullopt);
  EXPECT_EQ(w.fire({WheelEvent::touch()}), std::nullopt);
  EXPECT_EQ(w.fire({WheelEvent::hold(true)}), std::optional(true)) << "with reporting off";
  EXPECT_TRUE(w.wheel.hold);
  EXPECT_EQ(w.fire({WheelEvent::hold(false), WheelEvent::step(1), WheelEvent::hold(true)}), std::optional(true));
  EXPECT_EQ(w.fire({WheelEvent::hold(true), WheelEvent::hold(false)}), std::optional(false));
  EXPECT_FALSE(w.wheel.hold);
  w.reporting_on();
  EXPECT_EQ(w.fire({WheelEvent::hold(false)}), std::optional(false)) << "a repeated position still moves";
}

}  // namespace
}  // namespace dravenna
