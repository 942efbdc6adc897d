// The click wheel in the assembled machine: the firmware's byte, halfword and
// word accesses through the bus, the interrupt tick firing the script, the
// level of interrupt 40 and the hold switch in GPIOA; and a program of ours
// whose interrupt handler reads the frames.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "arm_fixture.h"
#include "clickwheel.h"
#include "interrupts.h"
#include "machine.h"

namespace dravenna {
namespace {

constexpr uint32_t RAM_BASE = 0x11000000;
constexpr uint32_t RAM_SIZE = 0x00800000;

constexpr uint32_t CTRL = WHEEL_BASE + WHEEL_CTRL;
constexpr uint32_t STATUS = WHEEL_BASE + WHEEL_STATUS;
constexpr uint32_t TX = WHEEL_BASE + WHEEL_TX;
constexpr uint32_t DATA = WHEEL_BASE + WHEEL_DATA;
constexpr uint32_t LINE_40 = 1u << OPTO_IRQ_HI;

struct WheelBus : ::testing::Test {
  Machine m{EApp{0x18000000, 0, {}}, RAM_BASE, RAM_SIZE};
  Memory& mem = m.mem;

  void SetUp() override {
    map_hardware(m);
    mem.clickwheel.emplace(WHEEL_BASE);
    mem.invalidate_fast();
  }
  ClickWheel& wheel() { return *mem.clickwheel; }

  // The firmware's transmit: the command in TX, START with ARM, and START
  // cleared again after the busy wait.
  void transmit(uint32_t command) {
    mem.write32(TX, command);
    mem.write32(CTRL, WHEEL_CTRL_START | WHEEL_CTRL_ARM);
    mem.write32(CTRL, WHEEL_CTRL_ARM);
  }
  // Schedules the events at the current count and runs one interrupt tick.
  void fire(std::vector<WheelEvent> events) {
    for (const WheelEvent& e : events) wheel().script.push_back({mem.icount, e});
    m.service_interrupts();
  }
  bool rx_ready() { return mem.read32(STATUS) & WHEEL_STATUS_RX_READY; }
  // Interrupt 40 as the firmware's handler sees it, and as the bus holds it.
  bool line_40() {
    const bool status_word = mem.read32(HI_INT_STAT) & LINE_40;
    EXPECT_EQ(status_word, bool(mem.int_pending_hi & LINE_40));
    return status_word;
  }
};

TEST_F(WheelBus, WordStoresOpenTheReportingGate) {
  mem.write32(TX, 0x8001052A);
  EXPECT_FALSE(wheel().reporting) << "TX alone sends nothing";
  mem.icount = 4242;
  mem.write32(CTRL, 0xC0000000);
  EXPECT_TRUE(wheel().reporting);
  EXPECT_EQ(wheel().set_commands, 1u);
  EXPECT_EQ(wheel().last_set, std::pair(uint64_t(4242), uint8_t(0x01)));
  EXPECT_EQ(mem.read32(CTRL), 0xC0000000u);
  EXPECT_EQ(mem.read32(TX), 0x8001052Au);

  // A byte store of START alone, after clearing it with a halfword store.
  mem.write32(TX, 0x8000052A);
  mem.write16(CTRL + 2, 0x4000);
  mem.write8(CTRL + 3, 0xC0);
  EXPECT_FALSE(wheel().reporting);
  EXPECT_EQ(wheel().set_commands, 2u);
}

TEST_F(WheelBus, FramesReachDataWithRxReadyAndInterrupt40) {
  struct Case {
    std::string name;
    bool hold;
    uint8_t position;
    WheelEvent event;
    uint32_t frame;
  };
  const Case cases[] = {
      {"touch at 10, hold off", false, 10, WheelEvent::touch(), 0xC00A001A},
      {"touch at 10, hold on", true, 10, WheelEvent::touch(), 0x400A001A},
      {"MENU down", false, 0, WheelEvent::button(WHEEL_MENU, true), 0x8000101A},
      {"step -1 at 0", false, 0, WheelEvent::step(-1), 0x805F001A},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mem.clickwheel.emplace(WHEEL_BASE);
    m.service_interrupts();  // the new wheel's level: low
    mem.write32(TX, 0x8001052A);
    mem.write32(CTRL, 0xC0000000);
    wheel().hold = c.hold;
    wheel().position = c.position;
    EXPECT_FALSE(line_40());

    mem.icount = 1000;
    fire({c.event});
    EXPECT_EQ(mem.read32(DATA), c.frame);
    EXPECT_TRUE(rx_ready());
    EXPECT_TRUE(line_40());
    EXPECT_EQ(wheel().irqs, 1u);
    EXPECT_EQ(wheel().data_reads, 1u);
    EXPECT_EQ(wheel().data_reads_ready, 1u);
  }
}

TEST_F(WheelBus, TwoStepsInOneTickPostTwoFramesAndDropOne) {
  transmit(0x8001052A);
  fire({WheelEvent::step(1), WheelEvent::step(1)});
  EXPECT_EQ(wheel().frames_posted, 2u);
  EXPECT_EQ(wheel().frames_dropped, 1u);
  EXPECT_EQ(mem.read32(DATA), 0x8002001Au);
  EXPECT_EQ(wheel().irqs, 1u);
}

TEST_F(WheelBus, AcknowledgingDropsTheLineAtTheNextTick) {
  transmit(0x8001052A);
  fire({WheelEvent::touch()});
  ASSERT_TRUE(line_40());

  mem.write16(STATUS + 2, 0x0400);  // the upper half of 0x04000000
  EXPECT_FALSE(rx_ready());
  EXPECT_TRUE(mem.int_pending_hi & LINE_40) << "the level follows at the next tick";
  m.service_interrupts();
  EXPECT_FALSE(line_40());

  // Disarming the receiver also holds the line low while a frame waits.
  fire({WheelEvent::release()});
  ASSERT_TRUE(line_40());
  mem.write32(CTRL, 0);
  m.service_interrupts();
  EXPECT_FALSE(line_40());
  EXPECT_TRUE(rx_ready());
  EXPECT_EQ(wheel().irqs, 2u);
}

TEST_F(WheelBus, QueryIsAnsweredAHundredMicrosecondsLater) {
  wheel().buttons = WHEEL_MENU;
  mem.usec = 20'000;
  transmit(0x8000023A);
  mem.usec = 20'000 + OPTO_REPLY_USEC - 1;
  m.service_interrupts();
  EXPECT_FALSE(rx_ready());
  EXPECT_EQ(mem.read32(DATA), 0u);
  EXPECT_FALSE(line_40());

  mem.usec = 20'000 + OPTO_REPLY_USEC;
  m.service_interrupts();
  EXPECT_TRUE(rx_ready());
  EXPECT_EQ(mem.read32(DATA), 0x8010023Au);
  EXPECT_TRUE(line_40());
}

TEST_F(WheelBus, SecondTransmitFlushesTheFirstReply) {
  wheel().buttons = WHEEL_PLAY;
  mem.usec = 500;
  transmit(0x8000023A);
  mem.usec = 550;
  transmit(0x8001052A);
  EXPECT_TRUE(rx_ready()) << "posted by the second transmit, before any tick";
  EXPECT_EQ(mem.read32(DATA), 0x8008023Au);
  EXPECT_FALSE(wheel().reply);
  mem.usec = 700;
  m.service_interrupts();
  EXPECT_EQ(wheel().frames_posted, 1u) << "the reply is not delivered twice";
}

TEST_F(WheelBus, ReportingOffCountsSuppressedFramesWithoutAnInterrupt) {
  mem.write32(CTRL, WHEEL_CTRL_ARM);
  fire({WheelEvent::touch(), WheelEvent::step(1)});
  EXPECT_EQ(wheel().frames_suppressed, 2u);
  EXPECT_EQ(wheel().frames_posted, 0u);
  EXPECT_EQ(wheel().position, 1);
  EXPECT_EQ(mem.read32(DATA), 0u);
  EXPECT_FALSE(rx_ready());
  EXPECT_FALSE(line_40());
  EXPECT_EQ(wheel().irqs, 0u);
}

TEST_F(WheelBus, HoldSwitchClearsAndSetsGpioaBit5) {
  ASSERT_EQ(mem.read32(GPIOA_INPUT_VAL), GPIOA_HOLD) << "seeded: hold off";
  mem.write32(GPIOA_INPUT_VAL, GPIOA_HOLD | 0x81);  // other inputs survive the update
  fire({WheelEvent::hold(true)});
  EXPECT_EQ(mem.read32(GPIOA_INPUT_VAL), 0x81u);
  fire({WheelEvent::touch()});
  EXPECT_EQ(mem.read32(GPIOA_INPUT_VAL), 0x81u) << "only a hold event writes the port";
  fire({WheelEvent::hold(false)});
  EXPECT_EQ(mem.read32(GPIOA_INPUT_VAL), 0xA1u);
  fire({WheelEvent::hold(true), WheelEvent::hold(false)});
  EXPECT_EQ(mem.read32(GPIOA_INPUT_VAL), 0xA1u) << "the tick's last hold event wins";
  EXPECT_EQ(wheel().frames_suppressed, 5u) << "with the gate shut the switch still moves";
}

TEST_F(WheelBus, OtherOffsetsOfTheWindowAreOrdinaryMemory) {
  mem.write32(WHEEL_BASE + 0x108, 0x12345678);
  EXPECT_EQ(mem.read32(WHEEL_BASE + 0x108), 0x12345678u);
  mem.write32(DATA, 0xFFFFFFFF);
  EXPECT_EQ(mem.read32(DATA), 0u) << "DATA absorbs stores";
}

// Our own wheel driver in the boot ROM: every scripted event reaches its
// interrupt handler once, in order, as the run loop reaches its count.
TEST_F(WheelBus, ProgramsInterruptHandlerReadsEveryFrame) {
  constexpr uint32_t FRAMES = 0x10F00000;
  auto rom = arm_fixture::image("clickwheel_driver");
  rom.resize((rom.size() + PAGE - 1) / PAGE * PAGE);
  mem.insert_region(0, {"rom", 0, std::move(rom)});
  mem.mark_readonly("rom");
  m.cpu.regs[15] = 0;

  const std::vector<WheelStep> script = {
      {3000, WheelEvent::touch()},
      {4000, WheelEvent::step(1)},
      {5000, WheelEvent::step(1)},
      {6000, WheelEvent::step(-1)},
      {7000, WheelEvent::button(WHEEL_SELECT, true)},
      {8000, WheelEvent::release()},
  };
  wheel().script = script;
  m.run(2900);
  EXPECT_TRUE(wheel().reporting);
  EXPECT_EQ(mem.read32(FRAMES), 0u);
  m.run(10'000);

  const std::vector<uint32_t> expected = {0xC000001A, 0xC001001A, 0xC002001A,
                                          0xC001001A, 0xC001011A, 0x8001011A};
  ASSERT_EQ(mem.read32(FRAMES), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(mem.read32(FRAMES + 4 * (i + 1)), expected[i]) << i;
  EXPECT_EQ(wheel().next, script.size());
  EXPECT_EQ(wheel().irqs, expected.size());
  EXPECT_EQ(wheel().frames_dropped, 0u);
  EXPECT_EQ(wheel().data_reads_ready, expected.size());
  EXPECT_FALSE(mem.int_pending_hi & LINE_40);
  EXPECT_GT(m.cpu.regs[4], 1000u) << "the main loop ran between interrupts";
}

}  // namespace
}  // namespace dravenna
