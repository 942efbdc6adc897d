#include "workload_runner.h"

namespace arm7tdmi::testing {

// Admits instructions until the program returns, from the RAM's decoded code.
struct WorkloadRunner::ReturnGate {
  FlatBus& bus;

  bool admit(uint32_t pc, uint64_t) const { return pc != WORKLOAD_RETURN; }
  CodePage* code(uint32_t address, bool thumb) { return bus.code(address, thumb); }
};

std::optional<WorkloadResult> WorkloadRunner::run(uint32_t id, uint32_t n, uint64_t budget) {
  Cpu cpu = workload_core(entry_, id, n);
  ReturnGate gate{bus_};
  const uint64_t steps = cpu.run(bus_, gate, budget);
  if (cpu.regs[15] != WORKLOAD_RETURN) return std::nullopt;
  return WorkloadResult{cpu.regs[0], steps};
}

}  // namespace arm7tdmi::testing

// One step over the flat RAM, here beside the batch whose rare words run
// through it.
namespace arm7tdmi::detail {
template void execute_arm<testing::FlatBus>(Cpu&, testing::FlatBus&, uint32_t);
template void execute_thumb<testing::FlatBus>(Cpu&, testing::FlatBus&, uint32_t);
}  // namespace arm7tdmi::detail
