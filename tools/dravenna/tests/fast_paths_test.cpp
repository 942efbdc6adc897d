// The bus's whole-word device paths and the run loop's batches against the
// plain forms they must match: one ROM that drives every device page with
// every access width, run to the same instruction count on a machine with
// the fast paths and on one with them forced off, must leave the same
// snapshot, byte for byte, and the same instruments.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "arm_fixture.h"
#include "drive_image.h"
#include "machine.h"
#include "rom_machine.h"

namespace dravenna {
namespace {

constexpr uint32_t CHECKSUM = 0x10200000;  // +0 the folded reads, +4 IRQs, +8 and +12 the patched immediates
constexpr uint64_t SLICE = 99'991;

struct Arm {
  const char* name;
  bool record;                      // the first-execution record armed
  std::optional<uint64_t> idle;     // and its idle stop
  uint64_t instructions;
};

class FastPaths : public ::testing::TestWithParam<Arm> {
 protected:
  drive_image::Folder folder;
  std::string drive = folder.make_filled("drive.img", 64);

  // The ROM in the boot flash, and the co-processor and the power chip
  // besides the drive and the wheel.
  std::unique_ptr<Machine> build(bool fast) {
    auto m = rom_machine::build("machine_devices", rom_machine::Boot::Flash, drive);
    Memory& mem = m->mem;
    mem.bcm.emplace(Bcm::HOST_PORT_BASE);
    mem.bcm->registry = true;
    mem.i2c_base = 0x7000C000;
    mem.pmu.emplace();
    m->instr_per_usec = 5;
    m->watch(*arm_fixture::symbol("machine_devices", "main"));  // a watched address in the busiest page
    const Arm& arm = GetParam();
    if (arm.record) {
      m->novelty.emplace();
      m->arm_novelty();
      m->stop_when_idle = arm.idle;
    }
    mem.fast_paths = fast;
    mem.invalidate_fast();
    return m;
  }

  static Stop run(Machine& m, uint64_t instructions) {
    Stop stop = m.call_with(0, {}, SLICE);
    while (stop == Stop::budget_exhausted() && m.executed < instructions)
      stop = m.run(std::min(SLICE, instructions - m.executed));
    return stop;
  }
};

TEST_P(FastPaths, LeaveTheMachineTheByteDispatchLeaves) {
  const Arm& arm = GetParam();
  auto fast = build(true);
  auto plain = build(false);
  const Stop stop = run(*fast, arm.instructions);
  EXPECT_EQ(run(*plain, arm.instructions), stop);
  EXPECT_EQ(fast->executed, plain->executed);
  if (arm.idle) {
    EXPECT_EQ(stop, Stop::idle());
  }

  // The ROM did reach what it drives.
  Memory& mem = fast->mem;
  EXPECT_GT(mem.read32(CHECKSUM + 4), 20u) << "TIMER1 interrupts";
  EXPECT_NE(mem.read32(CHECKSUM + 8), 0u) << "the rewritten instruction ran";
  EXPECT_NE(mem.read32(CHECKSUM + 12), 0u) << "the instructions an STM rewrote ran";
  EXPECT_GT(mem.bcm->halfwords_written, 1000u);
  EXPECT_GT(mem.bcm->halfwords_read, 100u);
  EXPECT_GT(mem.ata->drive.commands.seen(), 5u);
  EXPECT_GT(mem.sleeps, 0u);
  EXPECT_GT(fast->enter_callers.size(), 0u);

  EXPECT_TRUE(fast->snapshot() == plain->snapshot());
  EXPECT_EQ(fast->novelty, plain->novelty);
  EXPECT_EQ(fast->last_novel, plain->last_novel);
  EXPECT_EQ(fast->enter_callers, plain->enter_callers);
  EXPECT_EQ(fast->mem.icount, plain->mem.icount);
  EXPECT_EQ(fast->mem.pc, plain->mem.pc);
  EXPECT_EQ(fast->mem.sleeps, plain->mem.sleeps);
  EXPECT_EQ(fast->mem.unmapped.size(), plain->mem.unmapped.size());
  const Bcm& a = *fast->mem.bcm;
  const Bcm& b = *plain->mem.bcm;
  EXPECT_EQ(a.halfwords_written, b.halfwords_written);
  EXPECT_EQ(a.halfwords_read, b.halfwords_read);
  EXPECT_EQ(a.pending, b.pending);
  EXPECT_EQ(a.rd_pending, b.rd_pending);
  EXPECT_EQ(fast->mem.ata->drive.commands.seen(), plain->mem.ata->drive.commands.seen());
  EXPECT_GT(fast->mem.clickwheel->set_commands, 5u);
  EXPECT_EQ(fast->mem.clickwheel->last_set, plain->mem.clickwheel->last_set) << "dated with the instruction count";
}

INSTANTIATE_TEST_SUITE_P(Runs, FastPaths,
                         ::testing::Values(Arm{"RecordOff", false, std::nullopt, 1'500'000},
                                           Arm{"RecordOn", true, std::nullopt, 1'500'000},
                                           Arm{"IdleStop", true, 40'000, 1'500'000}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace dravenna
