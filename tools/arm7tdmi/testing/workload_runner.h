// Runs the workload image on a core over a flat RAM: enters `_start` in ARM
// state with r0 = workload id, r1 = parameter and lr at a sentinel address,
// and steps until the program returns there.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "arm_fixture.h"
#include "cpu.h"
#include "flat_bus.h"
#include "workloads.h"

namespace arm7tdmi::testing {

inline constexpr uint32_t WORKLOAD_RAM_BYTES = 1u << 20;
inline constexpr uint32_t WORKLOAD_STACK_TOP = WORKLOAD_RAM_BYTES;
inline constexpr uint32_t WORKLOAD_RETURN = 0x100;

// The benchmark's workloads: the id of workloads.h and its parameter, sized
// for a few hundred million instructions each.
struct BenchWorkload {
  const char* name;
  uint32_t id;
  uint32_t n;
};
inline constexpr BenchWorkload BENCH_WORKLOADS[] = {
    {"integer loop", 0, 20'000'000}, {"memcpy/memset", 1, 4'000}, {"sort", 2, 150},
    {"crc32", 3, 600},              {"64-bit division", 4, 100'000}, {"interworking calls", 5, 4'000'000},
};

// How long the workload takes natively, built for the host from the same C:
// the best of a few runs, which takes out the noise of a busy machine.
inline double native_seconds(const BenchWorkload& w) {
  double best = 0;
  for (int run = 0; run < 5; ++run) {
    const auto start = std::chrono::steady_clock::now();
    static_cast<void>(workload_run(w.id, w.n));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    best = run == 0 ? seconds : std::min(best, seconds);
  }
  return best;
}

// The core as a workload starts: System mode, r0 = id, r1 = n, sp at the
// top of the RAM, lr at the return sentinel and r15 at `entry`.
inline Cpu workload_core(uint32_t entry, uint32_t id, uint32_t n) {
  Cpu cpu;
  cpu.set_mode(Mode::System);
  cpu.regs[0] = id;
  cpu.regs[1] = n;
  cpu.regs[13] = WORKLOAD_STACK_TOP;
  cpu.regs[14] = WORKLOAD_RETURN;
  cpu.regs[15] = entry;
  return cpu;
}

struct WorkloadResult {
  uint32_t value;
  uint64_t steps;
};

class WorkloadRunner {
 public:
  // `image` is the fixture name; `address` its link address.
  WorkloadRunner(const std::string& image, uint32_t address) : bus_(WORKLOAD_RAM_BYTES) {
    bus_.load(address, arm_fixture::image(image));
    entry_ = arm_fixture::symbol(image, "_start").value_or(address);
  }

  // Runs to the return, or gives up after `budget` steps (no value then).
  // The batch over the flat RAM is compiled once, in workload_runner.cpp.
  std::optional<WorkloadResult> run(uint32_t id, uint32_t n, uint64_t budget);

 private:
  struct ReturnGate;  // admits until the return (workload_runner.cpp)

  FlatBus bus_;
  uint32_t entry_ = 0;
};

}  // namespace arm7tdmi::testing
