// Whole programs of ours on the core: the workloads against the same C run
// natively, and an exception round trip through a vector table.
#include <gtest/gtest.h>

#include "arm_fixture.h"
#include "flat_bus.h"
#include "workload_runner.h"
#include "workloads.h"

namespace arm7tdmi::testing {
namespace {

TEST(Programs, WorkloadsMatchNativeInArmAndThumb) {
  struct Case {
    uint32_t id;
    uint32_t n;
  };
  const Case cases[] = {{WORKLOAD_INTEGER_LOOP, 1000}, {WORKLOAD_COPY_FILL, 20}, {WORKLOAD_SORT, 3},
                        {WORKLOAD_CRC, 2},             {WORKLOAD_DIVIDE, 300},  {WORKLOAD_CALLS, 500}};
  for (const char* form : {"workloads_arm", "workloads_thumb"}) {
    WorkloadRunner runner(form, ARM7TDMI_WORKLOAD_ADDRESS);
    for (const Case& c : cases) {
      auto result = runner.run(c.id, c.n, 200'000'000);
      ASSERT_TRUE(result) << form << " workload " << c.id << " did not return";
      EXPECT_EQ(result->value, workload_run(c.id, c.n)) << form << " workload " << c.id;
    }
    auto unknown = runner.run(99, 0, 1'000'000);
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->value, 0xFFFFFFFFu);
  }
}

constexpr uint32_t SENTINEL = 0xF000;

TEST(Programs, ExceptionsRoundTripWithIrqInsideThumbBl) {
  const std::string name = "exception_program";
  FlatBus bus(1u << 16);
  bus.load(0, arm_fixture::image(name));
  const uint32_t thumb_part = arm_fixture::symbol(name, "thumb_part").value();
  const uint32_t undefined_at = arm_fixture::symbol(name, "undefined_instruction").value();
  const uint32_t results = arm_fixture::symbol(name, "results").value();

  Cpu cpu;
  cpu.set_mode(Mode::Supervisor);
  cpu.regs[14] = SENTINEL;
  cpu.regs[15] = 0;
  int irqs_offered = 0;
  for (int steps = 0; cpu.regs[15] != SENTINEL; ++steps) {
    ASSERT_LT(steps, 10'000) << "program did not return";
    if (cpu.thumb() && cpu.regs[15] == thumb_part + 2 && irqs_offered == 0) {
      ++irqs_offered;
      ASSERT_TRUE(cpu.irq());
    }
    cpu.step(bus);
  }
  auto result = [&](int i) { return bus.read32(results + 4 * i); };
  EXPECT_EQ(result(0), 0x42u + 0x11u) << "both SWI comments seen";
  EXPECT_EQ(result(1) & (CPSR_T | CPSR_MODE_MASK), CPSR_T | 0x1Fu) << "last SWI came from Thumb System mode";
  EXPECT_EQ(result(2), 1u);
  EXPECT_EQ(result(3), undefined_at + 4);
  EXPECT_EQ(result(4), 1u);
  EXPECT_EQ(result(5), thumb_part + 2 + 4);
  EXPECT_EQ(result(6) & (CPSR_T | CPSR_I | CPSR_MODE_MASK), CPSR_T | 0x1Fu);
  EXPECT_EQ(result(7), 0x44u + 1 + 2 + 0x70) << "every path resumed where it left off";
  EXPECT_EQ(cpu.cpsr & CPSR_MODE_MASK, 0x1Fu);
  EXPECT_FALSE(cpu.thumb());
}

}  // namespace
}  // namespace arm7tdmi::testing
