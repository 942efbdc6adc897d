// The run loop passes over an interrupt tick that would change nothing, or
// nothing but a timer's next deadline. One
// ROM that keeps every source of the tick busy, run on a machine that passes
// over idle ticks and on one that runs every tick whole, must leave the same
// snapshot, byte for byte, at every checkpoint, the same click wheel, and
// must take its IRQs on the same instructions.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "drive_image.h"
#include "machine.h"
#include "rom_machine.h"

namespace dravenna {
namespace {

constexpr uint32_t COUNTS = 0x10200000;  // what the ROM's IRQ handler counted, by source
constexpr uint64_t INSTRUCTIONS = 1'200'000;
constexpr uint64_t CHECKPOINT = 300'000;

struct Form {
  const char* name;
  uint64_t slice;  // instructions per call of run
  uint64_t instr_per_usec;
  // Halfway each machine is carried over to a new one through its snapshot,
  // and at three quarters that image is read back over it.
  bool restore;
};

class IdleTicks : public ::testing::TestWithParam<Form> {
 protected:
  drive_image::Folder folder;
  std::string drive = folder.make_filled("drive.img", 64);

  std::unique_ptr<Machine> build(bool full) {
    auto m = rom_machine::build("machine_ticks", rom_machine::Boot::Page, drive);
    Memory& mem = m->mem;
    const WheelEvent events[] = {WheelEvent::touch(),
                                 WheelEvent::step(1),
                                 WheelEvent::step(-1),
                                 WheelEvent::button(WHEEL_MENU, true),
                                 WheelEvent::button(WHEEL_MENU, false),
                                 WheelEvent::release(),
                                 WheelEvent::hold(true),
                                 WheelEvent::hold(false)};
    for (uint64_t at = 5'000, k = 0; at < INSTRUCTIONS; at += 9'973, ++k)
      mem.clickwheel->script.push_back({at, events[k % std::size(events)]});
    m->instr_per_usec = GetParam().instr_per_usec;
    m->watch(0x18);  // the IRQ vector: each arrival logged with its instruction count
    m->full_ticks = full;
    return m;
  }

  static void run_to(Machine& m, uint64_t instructions) {
    const uint64_t slice = GetParam().slice;
    if (m.executed == 0) m.call_with(0, {}, std::min(slice, instructions));
    while (m.executed != instructions)
      ASSERT_EQ(m.run(std::min(slice, instructions - m.executed)), Stop::budget_exhausted());
  }

  // The machine a restore of this one's snapshot makes, the emulator
  // thread's way: built anew, then the image read over it.
  std::unique_ptr<Machine> carried_over(const Machine& m, bool full) {
    auto next = build(full);
    EXPECT_TRUE(next->restore(m.snapshot()));
    return next;
  }
};

TEST_P(IdleTicks, LeaveTheMachineThatWholeTicksLeave) {
  auto skipping = build(false);
  auto whole = build(true);
  std::vector<uint8_t> halfway;
  for (uint64_t at = CHECKPOINT; at <= INSTRUCTIONS; at += CHECKPOINT) {
    run_to(*skipping, at);
    run_to(*whole, at);
    ASSERT_TRUE(skipping->snapshot() == whole->snapshot()) << "at " << at;
    const auto irqs = [](const Machine& m) {
      return std::vector<Arrival>(m.enter_log.sample().begin(), m.enter_log.sample().end());
    };
    ASSERT_EQ(irqs(*skipping), irqs(*whole)) << "IRQs taken by " << at;
    const ClickWheel& a = *skipping->mem.clickwheel;
    const ClickWheel& b = *whole->mem.clickwheel;
    EXPECT_EQ(a.next, b.next);
    EXPECT_EQ(a.rx, b.rx);
    EXPECT_EQ(a.status, b.status);
    EXPECT_EQ(a.reply, b.reply);
    EXPECT_EQ(a.frames_posted, b.frames_posted);
    EXPECT_EQ(a.frames_dropped, b.frames_dropped);
    EXPECT_EQ(a.frames_suppressed, b.frames_suppressed);
    EXPECT_EQ(a.irqs, b.irqs);
    EXPECT_EQ(skipping->mem.sleeps, whole->mem.sleeps);
    EXPECT_EQ(skipping->mem.ata->drive.commands.seen(), whole->mem.ata->drive.commands.seen());

    if (GetParam().restore && at == INSTRUCTIONS / 2) {
      // The ROM did reach every source before the machines are carried over.
      Memory& mem = skipping->mem;
      for (uint32_t off : {0, 4, 8, 12, 16, 20}) EXPECT_GT(mem.read32(COUNTS + off), 0u) << "source at +" << off;
      halfway = skipping->snapshot();
      skipping = carried_over(*skipping, false);
      whole = carried_over(*whole, true);
    }
    if (GetParam().restore && at == INSTRUCTIONS / 4 * 3) {
      // Back to the halfway state over machines that have run on since.
      ASSERT_TRUE(skipping->restore(halfway));
      ASSERT_TRUE(whole->restore(halfway));
    }
  }

  Memory& mem = skipping->mem;
  const char* sources[] = {"TIMER1", "TIMER2", "the drive", "PP DMA", "the wheel", "forced lines"};
  for (uint32_t k = 0; k < std::size(sources); ++k)
    EXPECT_GT(mem.read32(COUNTS + 4 * k), GetParam().restore ? 0u : 5u) << sources[k];
  EXPECT_GT(skipping->enter_log.seen(), 100u);
  if (!GetParam().restore) {
    EXPECT_GT(mem.sleeps, 10u);
    EXPECT_GT(mem.clickwheel->frames_posted, 50u);
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, IdleTicks,
                         ::testing::Values(Form{"WholeRun", INSTRUCTIONS, 10, false},
                                           Form{"OddSlices", 99'991, 10, false}, Form{"ShortSlices", 997, 5, false},
                                           Form{"SlowClock", 99'991, 75, false}, Form{"Restored", 99'991, 3, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Timers that repeat faster than the ticks come, with their lines already
// raised: a tick passed over only re-arms them, from its own clock. Passed
// over in batches or one iteration at a time, they must leave what every
// tick run whole leaves: the same deadlines whenever a run returns, and the
// same snapshot.
constexpr uint32_t CHECK = 0x10200000;  // +0 the folded reads, +4 IRQs taken
constexpr uint64_t TIMER_INSTRUCTIONS = 600'000;

struct Pace {
  const char* name;
  uint64_t slice;
  uint64_t instr_per_usec;
  bool fast;            // batches and the fast paths on
  uint32_t slept_usec;  // where the clock starts
  bool restore;         // halfway each machine is carried over to a new one through its snapshot
};

class FastTimers : public ::testing::TestWithParam<Pace> {
 protected:
  drive_image::Folder folder;
  std::string drive = folder.make_filled("drive.img", 64);

  std::unique_ptr<Machine> build(bool full, bool fast) {
    auto m = rom_machine::build("machine_fast_timers", rom_machine::Boot::Page, drive);
    m->instr_per_usec = GetParam().instr_per_usec;
    m->mem.slept_usec = GetParam().slept_usec;
    m->mem.fast_paths = fast;
    m->full_ticks = full;
    m->watch(0x18);  // the IRQ vector
    return m;
  }
};

TEST_P(FastTimers, ReArmAsWholeTicksDo) {
  const Pace& pace = GetParam();
  auto passing = build(false, pace.fast);
  auto whole = build(true, false);
  const auto run = [&](Machine& m) {
    const uint64_t budget = std::min(pace.slice, TIMER_INSTRUCTIONS - m.executed);
    return m.executed == 0 ? m.call_with(0, {}, budget) : m.run(budget);
  };
  while (whole->executed < TIMER_INSTRUCTIONS) {
    ASSERT_EQ(run(*passing), Stop::budget_exhausted());
    ASSERT_EQ(run(*whole), Stop::budget_exhausted());
    const uint64_t at = whole->executed;
    ASSERT_EQ(passing->timer_next, whole->timer_next) << "at " << at;
    ASSERT_EQ(passing->mem.usec, whole->mem.usec) << "at " << at;
    ASSERT_EQ(passing->mem.slept_usec, whole->mem.slept_usec) << "at " << at;
    ASSERT_EQ(passing->mem.int_pending, whole->mem.int_pending) << "at " << at;
    if (at % 150'000 == 0 || at == TIMER_INSTRUCTIONS) {
      ASSERT_TRUE(passing->snapshot() == whole->snapshot()) << "at " << at;
    }
    if (pace.restore && at == TIMER_INSTRUCTIONS / 2) {
      for (auto* m : {&passing, &whole}) {
        auto next = build(m == &whole, m == &passing && pace.fast);
        ASSERT_TRUE(next->restore((*m)->snapshot()));
        *m = std::move(next);
      }
    }
  }
  // The ROM did reach what it drives.
  EXPECT_GT(passing->mem.read32(CHECK + 4), 20u) << "TIMER1 interrupts taken";
  EXPECT_GT(passing->mem.sleeps, pace.restore ? 5u : 20u) << "since the last restore";
  EXPECT_EQ(passing->mem.sleeps, whole->mem.sleeps);
  const auto irqs = [](const Machine& m) {
    return std::vector<Arrival>(m.enter_log.sample().begin(), m.enter_log.sample().end());
  };
  EXPECT_EQ(irqs(*passing), irqs(*whole)) << "IRQs taken on other instructions";
}

INSTANTIATE_TEST_SUITE_P(Runs, FastTimers,
                         ::testing::Values(Pace{"Batches", 99'991, 5, true, 0, false},
                                           Pace{"ShortSlices", 997, 5, true, 0, false},
                                           Pace{"OnlyTimer1Fast", 99'991, 10, true, 0, false},
                                           Pace{"OneIterationAtATime", 9'973, 5, false, 0, false},
                                           Pace{"ClockWraps", 4'099, 3, true, 0xFFFF0000, false},
                                           Pace{"SlowerTicks", 99'991, 75, true, 0, false},
                                           Pace{"Restored", 10'000, 5, true, 0, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace dravenna
