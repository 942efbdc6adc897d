// Speed of the whole machine: the core through `Memory` and `Machine::run`
// in slices of 250 000, with TIMER1 interrupting at 10 kHz of simulated time,
// beside the bare core's figure on a flat RAM and the workload's native time,
// with how many times slower than native each runs (a program, not a test).
#include <fmt/format.h>

#include <chrono>
#include <exception>
#include <string>

#include "arm_fixture.h"
#include "interrupts.h"
#include "machine.h"
#include "workload_runner.h"

namespace {

using namespace dravenna;

using Workload = arm7tdmi::testing::BenchWorkload;
constexpr auto& WORKLOADS = arm7tdmi::testing::BENCH_WORKLOADS;
// Serves both as the address the image is copied to and as the entry point of the call, so the
// image must begin with its entry code.
constexpr uint32_t LOAD_AT = 0x10008000;
constexpr uint64_t SLICE = 250'000;

// The measurements of one run, or the sums of several. The rate is derived on demand, so a total
// gives all instructions over all seconds: 100 M in 1 s and 100 M in 4 s make 40 MIPS, not the
// mean of 100 and 25.
struct Figures {
  uint64_t instructions = 0;
  double seconds = 0;
  uint32_t irqs = 0;
  double mips() const { return double(instructions) / seconds / 1e6; }
};

// Builds a new machine for each workload, so no memory contents, timer state or instruction count
// carry over from the one before.
Figures on_machine(const char* image, const Workload& w) {
  Machine m(EApp{0x18000000, 0, {}}, 0x11000000, 0x00800000);
  map_hardware(m);
  auto rom = arm_fixture::image("machine_rom");
  // Brings the image to exactly one page, whatever its own length.
  rom.resize(PAGE);
  m.mem.insert_region(0, {"rom", 0, std::move(rom)});
  m.mem.mark_readonly("rom");
  const auto bytes = arm_fixture::image(image);
  for (size_t i = 0; i < bytes.size(); ++i) m.mem.write8(LOAD_AT + uint32_t(i), bytes[i]);
  // The timer and its interrupt enable bit are set while the core still masks IRQs; clearing
  // CPSR_I comes last.
  m.mem.write32(TIMER1_CFG, TIMER_ENABLE | TIMER_REPEAT | 99);
  m.mem.write32(CPU_INT_EN, 1u << TIMER1_IRQ);
  m.cpu.cpsr &= ~arm7tdmi::CPSR_I;

  // Mapping and loading are done by now, so the time covers execution alone.
  const auto start = std::chrono::steady_clock::now();
  const uint32_t args[] = {w.id, w.n};
  // The call runs the first slice itself; the loop resumes it for as long as the budget is the
  // reason for stopping.
  Stop stop = m.call_with(LOAD_AT, args, SLICE);
  while (stop == Stop::budget_exhausted()) stop = m.run(SLICE);
  Figures f;
  f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  f.instructions = m.executed;
  // The interrupt count is read out of the simulated memory, after the clock has been read.
  f.irqs = m.mem.read32(0x10F00000);
  // Any other end throws, which stops the whole benchmark in main, so an unfinished run never
  // appears as a row.
  if (stop != Stop::returned()) throw std::runtime_error(fmt::format("{} {}: {}", image, w.name, stop.fmt()));
  return f;
}

Figures on_flat_bus(const char* image, const Workload& w) {
  // Constructed before the clock starts, so setting up the runner is not timed.
  arm7tdmi::testing::WorkloadRunner runner(image, ARM7TDMI_WORKLOAD_ADDRESS);
  const auto start = std::chrono::steady_clock::now();
  const auto result = runner.run(w.id, w.n, 4'000'000'000);
  Figures f;
  f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  f.instructions = result ? result->steps : 0;
  return f;
}

}  // namespace

int main() {
  try {
    // Pairs the two images of one instruction set: one for the machine, one for the flat bus.
    const struct {
      const char* state;
      const char* machine_image;
      const char* flat_image;
    } forms[] = {{"ARM", "machine_workloads_arm", "workloads_arm"},
                 {"Thumb", "machine_workloads_thumb", "workloads_thumb"}};
    fmt::print("{:<6} {:<20} {:>12} {:>10} {:>8} {:>12} {:>7} {:>11} {:>15} {:>12}\n", "state", "workload",
               "instructions", "machine", "irqs", "flat bus", "loss", "native", "machine/native", "flat/native");
    // Takes irqs as text so that the totals row can leave the column blank. Loss compares rates:
    // 60 MIPS against 80 is 25%. The last two columns compare times: 2 s against 10 ms native is
    // 200x.
    const auto print = [](const char* state, const char* name, const Figures& m, const std::string& irqs,
                          const Figures& f, double native) {
      fmt::print("{:<6} {:<20} {:>12} {:>8.1f} M {:>8} {:>10.1f} M {:>6.1f}% {:>8.3f} ms {:>14.1f}x {:>11.1f}x\n", state,
                 name, m.instructions, m.mips(), irqs, f.mips(), 100.0 * (1 - m.mips() / f.mips()), native * 1e3,
                 m.seconds / native, f.seconds / native);
    };
    for (const auto& form : forms) {
      // Declared inside the loop, so ARM and Thumb are totalled separately.
      Figures machine_total, flat_total;
      double native_total = 0;
      for (const Workload& w : WORKLOADS) {
        const Figures m = on_machine(form.machine_image, w);
        const Figures f = on_flat_bus(form.flat_image, w);
        const double native = arm7tdmi::testing::native_seconds(w);
        machine_total.instructions += m.instructions;
        machine_total.seconds += m.seconds;
        flat_total.instructions += f.instructions;
        flat_total.seconds += f.seconds;
        native_total += native;
        print(form.state, w.name, m, fmt::format("{}", m.irqs), f, native);
      }
      print(form.state, "all", machine_total, "", flat_total, native_total);
      fmt::print("\n");
    }
  } catch (const std::exception& e) {
    fmt::print(stderr, "dravenna_machine_bench: {}\n", e.what());
    return 1;
  }
  return 0;
}
