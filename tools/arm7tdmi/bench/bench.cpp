// Prints the core's speed in millions of instructions per second on each
// workload, in ARM and in Thumb-interworking form, over a flat RAM.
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
      double total_seconds = 0;
      for (const Workload& w : WORKLOADS) {
        auto start = clock::now();
        auto result = runner.run(w.id, w.n, BUDGET);
        double seconds = std::chrono::duration<double>(clock::now() - start).count();
        if (!result) {
          fmt::print(stderr, "{} {}: did not return within {} instructions\n", form, w.name, BUDGET);
          return 1;
        }
        total_steps += result->steps;
        total_seconds += seconds;
        fmt::print("{:<16} {:<20} {:>12} instructions {:>8.3f} s {:>8.1f} M instructions/s\n", form, w.name,
                   result->steps, seconds, double(result->steps) / seconds / 1e6);
      }
      fmt::print("{:<16} {:<20} {:>12} instructions {:>8.3f} s {:>8.1f} M instructions/s\n\n", form, "all",
                 total_steps, total_seconds, double(total_steps) / total_seconds / 1e6);
    }
  } catch (const std::exception& e) {
    fmt::print(stderr, "arm7tdmi_bench: {}\n", e.what());
    return 1;
  }
  return 0;
}
