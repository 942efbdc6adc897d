// The batch runner against one step at a time: the same instructions must
// leave the same core and the same memory, whatever the gate or the limit.
#include <gtest/gtest.h>

#include <random>

#include "arm_fixture.h"
#include "cpu.h"
#include "flat_bus.h"
#include "workload_runner.h"
#include "workloads.h"

namespace arm7tdmi {
namespace {

// Admits everything until the refusal point (`done` equal to it) or the pc.
struct CountingGate {
  testing::FlatBus& bus;
  uint64_t refuse_at = ~uint64_t(0);
  uint32_t refuse_pc = 1;  // never a pc between steps
  uint64_t asked = 0;

  bool admit(uint32_t pc, uint64_t done) {
    EXPECT_EQ(done, asked) << "asked once per instruction, in order";
    ++asked;
    return done != refuse_at && pc != refuse_pc;
  }
  bool admit_after_store(uint32_t pc, uint64_t done) { return admit(pc, done); }
  void storing(uint64_t done) { EXPECT_EQ(done + 1, asked) << "after the instruction's own admission"; }
  uint32_t fetch_arm(uint32_t address) { return bus.read32(address); }
  uint16_t fetch_thumb(uint32_t address) { return bus.fetch_thumb(address); }
};

TEST(Batch, RandomCodeRunsAsItSteps) {
  std::mt19937 random(11);
  testing::FlatBus stepped_bus(1u << 16);
  for (uint32_t a = 0; a < (1u << 16); a += 4) stepped_bus.write32(a, uint32_t(random()));
  testing::FlatBus batched_bus = stepped_bus;
  Cpu stepped;
  for (int round = 0; round < 2000; ++round) {
    // Any CPSR (invalid modes included), registers anywhere.
    stepped.cpsr = uint32_t(random());
    for (uint32_t& r : stepped.regs) r = uint32_t(random());
    Cpu batched = stepped;
    const uint64_t limit = 1 + random() % 700;
    CountingGate gate{batched_bus};
    if (round % 3 == 1) gate.refuse_at = random() % limit;
    const uint64_t ran = batched.run(batched_bus, gate, limit);
    EXPECT_EQ(ran, std::min(limit, gate.refuse_at)) << "round " << round;
    for (uint64_t i = 0; i < ran; ++i) stepped.step(stepped_bus);
    ASSERT_EQ(batched, stepped) << "round " << round;
    ASSERT_TRUE(std::equal(batched_bus.bytes().begin(), batched_bus.bytes().end(), stepped_bus.bytes().begin()))
        << "round " << round;
    if (round % 2 == 0) stepped.irq();
  }
}

TEST(Batch, WorkloadsRunAsTheyStep) {
  constexpr uint32_t RETURN = testing::WORKLOAD_RETURN;
  for (const char* form : {"workloads_arm", "workloads_thumb"}) {
    for (uint32_t id : {WORKLOAD_SORT, WORKLOAD_CALLS, WORKLOAD_DIVIDE}) {
      testing::FlatBus stepped_bus(testing::WORKLOAD_RAM_BYTES);
      stepped_bus.load(ARM7TDMI_WORKLOAD_ADDRESS, arm_fixture::image(form));
      testing::FlatBus batched_bus = stepped_bus;
      Cpu stepped =
          testing::workload_core(arm_fixture::symbol(form, "_start").value(), id, id == WORKLOAD_SORT ? 1 : 40);
      Cpu batched = stepped;

      uint64_t steps = 0;
      for (; stepped.regs[15] != RETURN; ++steps) stepped.step(stepped_bus);
      // Refused at the return address, in slices that end inside chains.
      CountingGate gate{batched_bus};
      gate.refuse_pc = RETURN;
      uint64_t ran = 0;
      for (uint64_t slice = 1; batched.regs[15] != RETURN && ran <= steps; slice = slice * 3 % 1000 + 1) {
        gate.asked = 0;
        ran += batched.run(batched_bus, gate, slice);
      }
      EXPECT_EQ(ran, steps) << form << " workload " << id;
      EXPECT_EQ(batched, stepped) << form << " workload " << id;
      EXPECT_TRUE(std::equal(batched_bus.bytes().begin(), batched_bus.bytes().end(), stepped_bus.bytes().begin()));
    }
  }
}

TEST(Batch, ZeroLimitOrRefusalExecutesNothing) {
  testing::FlatBus bus(1u << 12);
  bus.write32(0, 0xE3A00007);  // mov r0, #7
  Cpu cpu;
  const Cpu before = cpu;
  CountingGate gate{bus};
  EXPECT_EQ(cpu.run(bus, gate, 0), 0u);
  EXPECT_EQ(gate.asked, 0u);
  gate.refuse_at = 0;
  EXPECT_EQ(cpu.run(bus, gate, 5), 0u);
  EXPECT_EQ(cpu, before);
  CountingGate admitting{bus};
  EXPECT_EQ(cpu.run(bus, admitting, 1), 1u);
  EXPECT_EQ(cpu.regs[0], 7u);
  EXPECT_EQ(cpu.regs[15], 4u);
}

}  // namespace
}  // namespace arm7tdmi
