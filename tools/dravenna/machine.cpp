#include "machine.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "interrupts.h"

namespace dravenna {

std::string Stop::fmt() const {
  switch (kind) {
    case Kind::BudgetExhausted: return "BudgetExhausted";
    case Kind::Returned: return "Returned";
    case Kind::Lost: return fmt::format("Lost({})", address);
    case Kind::Idle: return "Idle";
    case Kind::Exited: return "Exited";
  }
  return {};
}

Machine::Machine(const EApp& app, uint32_t ram_base, uint32_t ram_size) {
  Bytes image(std::max<size_t>(app.image.size(), IMAGE_SPAN));
  std::copy(app.image.begin(), app.image.end(), image.begin());
  mem.add_region({"image", app.load_base, std::move(image)});
  mem.add_region({"stack", ram_base, Bytes(ram_size)});
  mem.add_region({"heap", HEAP_BASE, Bytes(HEAP_SIZE)});
  exit_addr = ram_base + ram_size - 4;
  cpu.set_mode(arm7tdmi::Mode::System);
  cpu.regs[13] = ram_base + ram_size - 0x100;
  cpu.regs[14] = exit_addr;
  cpu.regs[15] = app.entry;
}

void map_hardware(Machine& m) {
  Memory& mem = m.mem;
  struct Plain {
    const char* name;
    uint32_t base;
    uint32_t size;
  };
  static constexpr Plain PLAIN[] = {
      {"sdram", 0x10000000, 0x04000000}, {"iram", 0x40000000, 0x00020000}, {"mmio-7", 0x70000000, 0x00100000},
      {"mmio-6", 0x60000000, 0x00100000}, {"mmio-c", 0xC0000000, 0x00100000}, {"ide", 0xC3000000, 0x00010000},
      {"cache", 0xF0000000, 0x00010000},
  };
  for (const Plain& p : PLAIN)
    if (!mem.find_region(p.name)) mem.add_region({p.name, p.base, Bytes(p.size)});
  // A panel controller's ready bits read as set.
  if (!mem.find_region("lcd")) mem.add_region({"lcd", 0x30000000, Bytes(0x80000, 0xFF)});

  // A bare iPod: hold off, no headphones, not charging, no charger.
  mem.write32(GPIOA_INPUT_VAL, 0x00000020);
  mem.write32(0x6000D034, 0x00000001);
  mem.write32(0x6000D13C, 0x00000008);
  mem.write32(PROC_ID, 0x00000055);  // this is the CPU, not the second core

  // The second core is always asleep; the PLL has always locked.
  if (mem.read_overrides.empty()) mem.read_overrides = {{COP_STATUS, 0x80000000}, {PLL_STATUS, 0x80000000}};
  mem.usec_timer = USEC_TIMER;
  if (!mem.xmb) {
    mem.xmb.emplace(Xmb::BASE);
    mem.write8(Xmb::BASE + Xmb::CTRL_HI, Xmb::ctrl_hi_at_reset());
  }
  if (mem.int_ack_on_read.empty()) mem.int_ack_on_read = {{TIMER1_VAL, 1u << TIMER1_IRQ}, {TIMER2_VAL, 1u << TIMER2_IRQ}};
  if (mem.aliases.empty()) {
    // The uncached view of SDRAM, and the view the drive's DMA engine is
    // pointed at: the same storage, never a copy.
    mem.aliases = {{0x14000000, 0x04000000, 0x10000000}, {0x90000000, 0x04000000, 0x10000000}};
    mem.mmap_alias_floor = 2;
    mem.mmap_base = 0xF000F000;
  }
  mem.invalidate_fast();
}

void Machine::arm_novelty() { seen_bits.assign(NOVELTY_WORDS, 0); }

void Machine::watch(uint32_t address) {
  enter_pcs.push_back(address);
  enter_bloom |= uint64_t(1) << ((address >> 2) & 63);
}

Stop Machine::call_with(uint32_t address, std::span<const uint32_t> args, uint64_t budget) {
  for (size_t i = 0; i < std::min<size_t>(args.size(), 4); ++i) cpu.regs[i] = args[i];
  cpu.regs[14] = exit_addr;
  cpu.regs[15] = address;
  return run(budget);
}

namespace {

// Admits the instructions of one code page that the run loop has vetted:
// mapped through the page cache, holding neither the exit address, the
// semihosting vector nor a watched address, so that of the loop's checks only
// those that can change from one instruction to the next remain: the page,
// and after a store a sleep request or a change of the cache's layout. It
// publishes pc as the loop does, and icount before each instruction that may
// store (only a store reaches a device that reads it; the run loop publishes
// the last one after the batch), and moves the clock when the instruction
// count crosses into the next microsecond.
struct PageGate {
  Memory& mem;
  const uint8_t* code;
  uint32_t page;
  uint64_t generation;
  uint64_t first;       // `executed` before the batch
  uint64_t next_tick;   // the `done` at which the clock moves on, or never
  uint64_t divisor;
  uint32_t usec;        // the clock while done is below next_tick

  [[gnu::always_inline]] bool admit_after_store(uint32_t pc, uint64_t done) {
    if (mem.cpu_sleep || mem.cache_generation() != generation) [[unlikely]]
      return false;
    return admit(pc, done);
  }
  [[gnu::always_inline]] bool admit(uint32_t pc, uint64_t done) {
    if (pc - page >= PAGE) [[unlikely]]
      return false;
    mem.pc = pc;
    if (done == next_tick) [[unlikely]] {
      mem.usec = ++usec;
      next_tick += divisor;
    }
    return true;
  }
  [[gnu::always_inline]] void storing(uint64_t done) { mem.icount = first + done; }
  [[gnu::always_inline]] uint32_t fetch_arm(uint32_t address) const {
    uint32_t w;
    std::memcpy(&w, code + (address & (PAGE - 1)), 4);
    return w;
  }
  [[gnu::always_inline]] uint16_t fetch_thumb(uint32_t address) const {
    uint16_t h;
    std::memcpy(&h, code + (address & (PAGE - 1)), 2);
    return h;
  }
};

constexpr uint64_t NEVER = ~uint64_t(0);

}  // namespace

// The loop's iterations, in the order they must keep: the tick before the
// fetch when `executed` is a multiple of 64, then for the instruction at pc
// the exit address, semihosting, Lost, the count, the sleep skip, the clock,
// the first-execution record, the arrival log and the step. Between two ticks
// the instructions of a vetted page run as one batch of the core (PageGate);
// the rest run one iteration at a time.
Stop Machine::run(uint64_t budget) {
  mem.invalidate_fast();
  const bool ticking = mem.usec_timer.has_value();
  // The clock is executed / divisor + slept time; the quotient is kept
  // incrementally, since the divisor cannot change during a run.
  const uint64_t divisor = std::max<uint64_t>(instr_per_usec, 1);
  uint64_t quotient = executed / divisor;
  uint64_t remainder = executed % divisor;

  uint64_t n = 0;
  while (n < budget) {
    if (ticking && (executed & (TICK_INSTRUCTIONS - 1)) == 0) service_interrupts();
    if (const uint64_t ran = run_page(budget - n, ticking, quotient, remainder, divisor)) {
      n += ran;
      executed += ran;
      remainder += ran;
      while (remainder >= divisor) {
        remainder -= divisor;
        ++quotient;
      }
      continue;
    }
    ++n;
    const uint32_t pc = cpu.regs[15];
    mem.pc = pc;
    mem.icount = executed;
    if (pc == exit_addr) [[unlikely]]
      return Stop::returned();
    if (pc == SEMIHOSTING_VECTOR) [[unlikely]] {
      if ((mem.read32(cpu.regs[14] - 4) & 0xFFFFFF) == SEMIHOSTING_SWI) {
        if (semihost()) return Stop::exited();
        continue;
      }
    }
    if (!mem.is_mapped(pc)) [[unlikely]]
      return Stop::lost(pc);
    ++executed;
    if (++remainder == divisor) {
      remainder = 0;
      ++quotient;
    }
    if (mem.cpu_sleep) [[unlikely]]
      sleep_skip();
    if (ticking) mem.usec = uint32_t(quotient) + mem.slept_usec;
    if (novelty) [[unlikely]] {
      const uint32_t bucket = ((pc >> 4) ^ (pc >> 26)) & 0x3FFFFF;
      uint64_t& word = seen_bits[bucket >> 6];
      const uint64_t bit = uint64_t(1) << (bucket & 63);
      if ((word & bit) == 0) {
        word |= bit;
        last_novel = executed;
        novelty->emplace(pc & ~15u, executed);
      }
      if (stop_when_idle && executed - last_novel >= *stop_when_idle) return Stop::idle();
    }
    if ((enter_bloom >> ((pc >> 2) & 63)) & 1) [[unlikely]]
      note_arrival(pc);
    cpu.step(mem);
  }
  return Stop::budget_exhausted();
}

uint64_t Machine::run_page(uint64_t budget, bool ticking, uint64_t quotient, uint64_t remainder, uint64_t divisor) {
  // The first-execution record looks at every instruction; a pending sleep
  // request is for the next iteration to act on.
  if (novelty || mem.cpu_sleep) return 0;
  const uint32_t pc = cpu.regs[15];
  const uint8_t* code = mem.code_page(pc);
  if (!code) return 0;
  const uint32_t page = pc & ~(PAGE - 1);
  const auto in_page = [&](uint32_t address) { return address - page < PAGE; };
  if (in_page(exit_addr) || in_page(SEMIHOSTING_VECTOR)) return 0;
  if (std::any_of(enter_pcs.begin(), enter_pcs.end(), in_page)) return 0;

  uint64_t limit = budget;
  if (ticking) limit = std::min<uint64_t>(limit, TICK_INSTRUCTIONS - (executed & (TICK_INSTRUCTIONS - 1)));
  PageGate gate{mem, code, page, mem.cache_generation(), executed, NEVER, divisor, 0};
  if (ticking) {
    // Instruction k of the batch leaves executed + k; the clock moves on
    // with the one that reaches the next multiple of the divisor.
    gate.usec = uint32_t(quotient) + mem.slept_usec;
    gate.next_tick = divisor - remainder - 1;
    mem.usec = gate.usec;
  }
  const uint64_t ran = cpu.run(mem, gate, limit);
  if (ran) mem.icount = executed + ran - 1;
  return ran;
}

void Machine::note_arrival(uint32_t pc) {
  if (std::find(enter_pcs.begin(), enter_pcs.end(), pc) == enter_pcs.end()) return;
  const auto& r = cpu.regs;
  ++enter_callers[{pc, r[14]}];
  enter_log.push({pc, r[14], {r[0], r[1], r[2], r[3]}, executed});
}

void Machine::sleep_skip() {
  mem.cpu_sleep = false;
  const uint32_t now = mem.usec;
  std::optional<uint32_t> nearest;
  const auto consider = [&](uint32_t deadline) {
    if (deadline == TIMER_IDLE || deadline == TIMER_SPENT) return;
    const uint32_t delta = deadline - now;
    if (delta >= 0x80000000u) return;  // already passed, or absurdly far
    if (!nearest || delta < *nearest) nearest = delta;
  };
  consider(timer_next[0]);
  consider(timer_next[1]);
  if (mem.ide_irq_due) consider(*mem.ide_irq_due);
  if (!nearest) return;  // nothing modelled would wake the core
  mem.slept_usec += *nearest;
  ++mem.sleeps;
}

bool Machine::semihost() {
  auto& r = cpu.regs;
  const auto print = [&](uint32_t address) { console.push(mem.read8(address)); };
  uint32_t result = 0;
  switch (Semihosting(r[0])) {
    case Semihosting::WriteC: print(r[1]); break;
    case Semihosting::Write0:
      for (uint32_t i = 0; i < SEMIHOSTING_MAX_TEXT; ++i) {
        const uint8_t c = mem.read8(r[1] + i);
        if (c == 0) break;
        console.push(c);
      }
      break;
    case Semihosting::Write: {
      const uint32_t buffer = mem.read32(r[1] + 4);
      const uint32_t length = std::min<uint32_t>(mem.read32(r[1] + 8), SEMIHOSTING_MAX_TEXT);
      for (uint32_t i = 0; i < length; ++i) print(buffer + i);
      break;
    }
    case Semihosting::Exit: return true;
    default: result = SEMIHOSTING_FAILED;
  }
  const uint32_t ret = r[14];
  cpu.restore_cpsr();
  r[0] = result;
  r[15] = ret;
  return false;
}

}  // namespace dravenna
