#include "machine.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "interrupts.h"
#include "page_gate.h"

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

constexpr uint64_t NEVER = ~uint64_t(0);

using Buckets = std::array<uint64_t, 4>;  // one bit per 16-byte bucket of a page, in address order

// The first bucket at or after `from` whose bit is `value`, or 256.
uint32_t next_bucket(const Buckets& b, uint32_t from, bool value) {
  while (from < 256) {
    const uint64_t w = (value ? b[from >> 6] : ~b[from >> 6]) >> (from & 63);
    if (w) return from + uint32_t(std::countr_zero(w));
    from = (from | 63) + 1;
  }
  return 256;
}

// Bit j of a word moved to bit j XOR x (x below 64): each set bit of x swaps
// the neighbouring blocks of its size.
uint64_t permute_bits(uint64_t w, uint32_t x) {
  constexpr uint64_t LOWER_HALVES[6] = {0x5555555555555555, 0x3333333333333333, 0x0F0F0F0F0F0F0F0F,
                                        0x00FF00FF00FF00FF, 0x0000FFFF0000FFFF, 0x00000000FFFFFFFF};
  for (uint32_t k = 0; k < 6; ++k) {
    if (!((x >> k) & 1)) continue;
    const uint32_t s = 1u << k;
    w = ((w & LOWER_HALVES[k]) << s) | ((w >> s) & LOWER_HALVES[k]);
  }
  return w;
}

}  // namespace

// Whether the tick due now would change nothing (what the last whole tick
// left, TickLeft). `icount` is the count the tick would see; `irq_masked`
// whether the core would refuse an IRQ now.
[[gnu::always_inline]] inline bool Machine::tick_idle(uint64_t icount, bool irq_masked) const {
  const TickLeft& left = tick_left_;
  return !mem.tick_dirty && !is_due(mem.usec, left.usec_due) && icount < left.icount_due && (irq_masked || !left.irq);
}

// The same judgement for the ticks of a batch from `executed` on, as a count:
// the tick that comes after that many more instructions or later is not
// idle, one before it is unless something marks it dirty. None is while an
// IRQ is on offer, since whether the core takes it is the loop's to see.
uint64_t Machine::idle_span(uint64_t quotient, uint64_t divisor) const {
  const TickLeft& left = tick_left_;
  if (left.irq) return 0;
  uint64_t span = NEVER;
  // The clock reaches the deadline with the instruction that takes
  // `executed` to (quotient + ahead) * divisor.
  const uint32_t ahead = left.batch_due - mem.usec;
  if (ahead == 0 || ahead > 0x80000000u) return 0;
  const unsigned __int128 reach = (static_cast<unsigned __int128>(quotient) + ahead) * divisor;
  if (reach < NEVER) span = uint64_t(reach) - executed;
  // The tick after k more instructions sees the count executed + k - 1.
  if (left.icount_due != NEVER) span = std::min(span, left.icount_due >= executed ? left.icount_due - executed + 1 : 0);
  return span;
}

// The first-execution bitset keeps the 256 buckets of a page in four words,
// each word's bits in the order of the bucket index XOR bits 31..26 of the
// address (the fold); the loop must see the first instruction of a bucket
// not yet recorded. A bucket that holds an address the loop checks for
// exactly (the exit address, the semihosting vector, a watched address) is
// left to the loop as well. Those addresses and the record's presence change
// only between runs, which note the change in the epoch. A page made in
// another generation of the same epoch, from the same words of the bitset,
// keeps its buckets: only its host bytes and decoded pages are taken again.
Machine::BatchPage* Machine::make_batch_page(BatchPage& p, uint32_t pc, const uint64_t* seen) {
  const uint32_t page = pc & ~(PAGE - 1);
  const uint8_t* code = mem.code_page(pc);
  if (!code) return nullptr;
  if (p.code && p.page == page && p.epoch == batch_epoch_ && (!seen || std::equal(seen, seen + 4, p.seen.begin()))) {
    ++turn_stamp_;  // the slot's turns are no longer true
    p.generation = mem.cache_generation();
    p.recorded = last_novel;
    p.code = code;
    p.decoded.fill(nullptr);
    return &p;
  }

  Buckets runnable;
  runnable.fill(~uint64_t(0));
  if (seen)
    for (size_t i = 0; i < 4; ++i) runnable[i] = permute_bits(seen[i], page >> 26);
  const auto exclude = [&](uint32_t address) {
    const uint32_t bucket = (address - page) >> 4;
    if (bucket < 256) runnable[bucket >> 6] &= ~(uint64_t(1) << (bucket & 63));
  };
  exclude(exit_addr);
  exclude(SEMIHOSTING_VECTOR);
  for (uint32_t address : enter_pcs) exclude(address);

  ++turn_stamp_;  // the slot's turns are no longer true
  p.page = page;
  p.generation = mem.cache_generation();
  p.epoch = batch_epoch_;
  if (seen) std::copy_n(seen, 4, p.seen.begin());
  p.recorded = last_novel;
  p.code = code;
  p.decoded.fill(nullptr);
  constexpr auto BUCKET_STARTS = [] {
    std::array<uint16_t, 256> starts{};
    for (uint32_t bucket = 0; bucket < 256; ++bucket) starts[bucket] = uint16_t(bucket * 16);
    return starts;
  }();
  p.run_ends = BUCKET_STARTS;
  for (uint32_t start = next_bucket(runnable, 0, true); start < 256;) {
    const uint32_t end = next_bucket(runnable, start, false);
    std::fill(p.run_ends.begin() + start, p.run_ends.begin() + end, uint16_t(end * 16));
    start = next_bucket(runnable, end, true);
  }
  return &p;
}

void Machine::note_batch_exclusions() {
  const bool record = novelty.has_value();
  if (exit_addr == batch_exit_ && record == batch_record_ && enter_pcs == batch_watched_) [[likely]]
    return;
  ++batch_epoch_;
  batch_exit_ = exit_addr;
  batch_record_ = record;
  batch_watched_ = enter_pcs;
}

// The loop's iterations, in the order they must keep: the tick before the
// fetch when `executed` is a multiple of 64, then for the instruction at pc
// the exit address, semihosting, Lost, the count, the sleep skip, the clock,
// the first-execution record, the arrival log and the step. Between two ticks
// the instructions of vetted pages run as one batch of the core (PageGate);
// the rest run one iteration at a time.
Stop Machine::run(uint64_t budget) {
  mem.invalidate_fast();
  note_batch_exclusions();
  const bool ticking = mem.usec_timer.has_value();
  // The clock is executed / divisor + slept time; the quotient is kept
  // incrementally, since the divisor cannot change during a run.
  const uint64_t divisor = std::max<uint64_t>(instr_per_usec, 1);
  uint64_t quotient = executed / divisor;
  uint64_t remainder = executed % divisor;

  uint64_t n = 0;
  while (n < budget) {
    if (ticking && (executed & (TICK_INSTRUCTIONS - 1)) == 0) {
      if (!tick_idle(mem.icount, cpu.cpsr & arm7tdmi::CPSR_I))
        tick();
      else if (tick_left_.rearm)
        rearm_timers(mem.usec);
    }
    // The budget's last instruction is the loop's, which leaves pc published.
    if (const uint64_t ran = run_page(budget - n - 1, ticking, quotient, remainder, divisor)) {
      n += ran;
      executed += ran;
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

uint64_t Machine::run_page(uint64_t budget, bool ticking, uint64_t& quotient, uint64_t& remainder, uint64_t divisor) {
  // Off: every instruction is the loop's.
  if (!mem.fast_paths || budget == 0) return 0;

  uint64_t limit = budget;
  if (novelty && stop_when_idle) {
    // The loop stops, before executing it, at the instruction that takes
    // `executed` a whole window past the last new bucket.
    const uint64_t window = *stop_when_idle, since = executed - last_novel;
    if (window == 0 || since >= window - 1) return 0;
    limit = std::min(limit, window - 1 - since);
  }
  PageGate gate{*this, mem, nullptr, 0, mem.cache_generation(), executed, NEVER, divisor, 0};
  const uint32_t pc = cpu.regs[15];
  if (!gate.turn_to(pc) || gate.reach(pc & (cpu.thumb() ? ~1u : ~3u), 0) <= 0) return 0;
  // What the loop does for its first instruction, before moving the clock.
  if (mem.cpu_sleep) sleep_skip();
  if (ticking) {
    // Instruction k of the batch leaves executed + k; the clock moves on
    // with the one that reaches the next multiple of the divisor, and the
    // tick comes before the one that begins at the next multiple of 64. The
    // batch runs on to the first tick that is not idle (nothing marked it
    // dirty); a mark made meanwhile ends it after the access that made it.
    gate.usec = uint32_t(quotient) + mem.slept_usec;
    gate.next_tick = divisor - remainder - 1;
    mem.usec = gate.usec;
    const uint64_t boundary = TICK_INSTRUCTIONS - (executed & (TICK_INSTRUCTIONS - 1));
    const uint64_t idle = mem.tick_dirty ? 0 : idle_span(quotient, divisor);
    uint64_t through = boundary;
    if (idle > boundary) through = idle == NEVER ? NEVER : boundary + (idle - boundary + TICK_INSTRUCTIONS - 1) / TICK_INSTRUCTIONS * TICK_INSTRUCTIONS;
    gate.passing = through > boundary && limit > boundary;
    limit = std::min(limit, through);
  }
  mem.clock_sync = &PageGate::sync;
  mem.clock_sync_arg = &gate;
  const uint64_t ran = cpu.run(mem, gate, limit);
  mem.clock_sync = nullptr;
  if (ran == 0) return 0;
  mem.icount = executed + ran - 1;
  if (ticking) {
    // The gate kept the clock, from quotient + slept time on: instruction
    // next_tick of the batch is the next to reach a multiple of the divisor.
    gate.clock_to(ran - 1);
    quotient += uint32_t(gate.usec - uint32_t(quotient) - mem.slept_usec);
    remainder = divisor - (gate.next_tick - (ran - 1));
    // The ticks passed over come before instructions 1 to ran - 1.
    const uint64_t last_tick = (executed + ran - 1) & ~uint64_t(TICK_INSTRUCTIONS - 1);
    if (tick_left_.rearm && last_tick > executed) rearm_timers(uint32_t(last_tick / divisor) + mem.slept_usec);
  } else {
    remainder += ran;
    quotient += remainder / divisor;
    remainder %= divisor;
  }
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

// A batch that passes over no tick ends before the next one, so the skip
// comes where the loop makes it: after the clock of the instruction that
// stored, before that of the next. The clock jumps with it.
bool Machine::PageGate::sleep(uint64_t done) {
  if (passing || done == 0 || next_tick == NEVER) return false;
  clock_to(done - 1);
  const uint32_t slept = mem.slept_usec;
  machine.sleep_skip();
  usec += mem.slept_usec - slept;
  mem.usec = usec;
  return true;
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
