// Random CPSRs (invalid modes included), registers and instruction words:
// the core must never misbehave, and save/load must be the identity.
#include <gtest/gtest.h>

#include <random>

#include "cpu.h"
#include "flat_bus.h"

namespace arm7tdmi {
namespace {

TEST(Robustness, MillionRandomSteps) {
  std::mt19937 random(7);
  testing::FlatBus bus(1u << 16);
  for (uint32_t a = 0; a < (1u << 16); a += 4) bus.write32(a, uint32_t(random()));
  Cpu cpu;
  for (int round = 0; round < 1000; ++round) {
    // Any CPSR at all, registers anywhere; banks keep what earlier rounds left.
    cpu.cpsr = uint32_t(random());
    for (uint32_t& r : cpu.regs) r = uint32_t(random());
    for (int step = 0; step < 1000; ++step) {
      if (step % 97 == 0) bus.write32(cpu.regs[15], uint32_t(random()));
      cpu.step(bus);
      if (step % 64 == 0) cpu.irq();
    }
    Cpu copy;
    StateVector saved = cpu.save();
    ASSERT_TRUE(copy.load(saved));
    ASSERT_EQ(copy, cpu);
    ASSERT_EQ(copy.save(), saved);
  }
}

}  // namespace
}  // namespace arm7tdmi
