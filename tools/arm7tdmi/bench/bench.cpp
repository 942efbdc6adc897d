// Prints the core's speed in millions of instructions per second on each
// workload, in ARM and in Thumb-interworking form, over a flat RAM, beside
// the workload's native time and how many times slower the emulated run is.
#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <string>

#include "workload_runner.h"

namespace {

using Workload = arm7tdmi::testing::BenchWorkload;
constexpr auto& WORKLOADS = arm7tdmi::testing::BENCH_WORKLOADS;

constexpr uint64_t BUDGET = 4'000'000'000;

}  // namespace

int main() {
  using clock = std::chrono::steady_clock;
  try {
    for (const char* form : {"workloads_arm", "workloads_thumb"}) {
      arm7tdmi::testing::WorkloadRunner runner(form, ARM7TDMI_WORKLOAD_ADDRESS);
      uint64_t total_steps = 0;
      double total_seconds = 0, total_native = 0;
      const auto print = [&](const char* name, uint64_t steps, double seconds, double native) {
        fmt::print("{:<16} {:<20} {:>12} instructions {:>8.3f} s {:>8.1f} M instructions/s {:>9.3f} ms native {:>6.1f}x\n",
                   form, name, steps, seconds, double(steps) / seconds / 1e6, native * 1e3, seconds / native);
      };
      for (const Workload& w : WORKLOADS) {
        auto start = clock::now();
        auto result = runner.run(w.id, w.n, BUDGET);
        double seconds = std::chrono::duration<double>(clock::now() - start).count();
        if (!result) {
          fmt::print(stderr, "{} {}: did not return within {} instructions\n", form, w.name, BUDGET);
          return 1;
        }
        const double native = arm7tdmi::testing::native_seconds(w);
        total_steps += result->steps;
        total_seconds += seconds;
        total_native += native;
        print(w.name, result->steps, seconds, native);
      }
      print("all", total_steps, total_seconds, total_native);
      fmt::print("\n");
    }
  } catch (const std::exception& e) {
    fmt::print(stderr, "arm7tdmi_bench: {}\n", e.what());
    return 1;
  }
  return 0;
}
