// The gate through which the run loop hands the core its batches. The core
// over the machine's memory is compiled once, in page_gate.cpp: the batch
// through this gate and one step.
#pragma once

#include <cstdint>

#include "cpu.h"
#include "machine.h"
#include "memory.h"

namespace dravenna {

// Hands the core the decoded code pages that the run loop would run without
// a check of its own: mapped through the page cache, and only the buckets
// where none of the loop's checks can act (batch_page). Where control
// arrives, the batch is told how far it may fall through: to the end of the
// run of such buckets. Of the loop's checks only those that can change from
// one instruction to the next remain, asked after each instruction that
// accessed memory: a sleep request, a change of the cache's layout, and,
// when the batch runs through ticks that would change nothing, a mark that
// makes the next one matter. Before each such instruction (only an access
// reaches a device) it notes the instruction, and the memory's paths that
// read icount or the clock have it publish icount and move the clock on to
// that instruction (Memory::clock_sync); the run loop publishes pc, since
// its own iteration executes the last instruction of every run.
struct Machine::PageGate {
  Machine& machine;
  Memory& mem;
  BatchPage* runs = nullptr;  // the current page
  uint32_t page = 0;
  uint64_t generation;
  uint64_t first;          // `executed` before the batch
  uint64_t next_tick;      // the `done` at which the clock moves on, or never
  uint64_t divisor;
  uint32_t usec;           // the clock while done is below next_tick
  bool passing = false;    // the batch runs through interrupt ticks
  uint64_t accessing_at = 0;  // the `done` of the instruction accessing memory

  // A new cache generation always marks the tick dirty, so a clean tick
  // needs no look at the generation.
  [[gnu::always_inline]] bool admit_after_access(uint32_t, uint64_t done) {
    if (mem.cpu_sleep && !sleep(done)) [[unlikely]]
      return false;
    return !(mem.tick_dirty && (passing || mem.cache_generation() != generation));
  }
  // The loop's sleep skip for instruction `done`, after the store that asked
  // for it: false, leaving it to the loop, where a tick may come first.
  [[gnu::noinline]] bool sleep(uint64_t done);
  // Whether `at` lies in the current page, for which reach answers.
  [[gnu::always_inline]] bool holds(uint32_t at) const { return at - page < PAGE; }
  // The bytes from `at` (in the current page) to the end of its run of
  // runnable buckets; none (0 or less) when at's bucket is left to the loop.
  [[gnu::always_inline]] int64_t reach(uint32_t at, uint64_t) const {
    const uint32_t offset = at & (PAGE - 1);
    return int64_t(runs->run_ends[offset >> 4]) - int64_t(offset);
  }
  // Moves the batch to pc's page when a turn to it in the state is
  // remembered and still true, without a call; else nullptr, nothing moved.
  [[gnu::always_inline]] arm7tdmi::CodePage* turn_known(uint32_t pc, bool thumb) {
    const uint32_t to = pc & ~(PAGE - 1);
    const Machine::Turn& turn = machine.turn_slot(pc);
    if (turn.key != (to | uint32_t(thumb)) || turn.stamp != machine.turn_stamp_ || turn.code->base != turn.base)
      [[unlikely]]
      return nullptr;
    runs = &machine.batch_pages_[turn.slot];
    page = to;
    return turn.code;
  }
  // The same where that page and its decoded page in the state are known
  // already; the turn is remembered.
  [[gnu::always_inline]] arm7tdmi::CodePage* turn_found(uint32_t pc, bool thumb) {
    BatchPage* p = machine.known_batch_page(pc);
    if (!p) return nullptr;
    arm7tdmi::CodePage* c = p->decoded[thumb];
    if (!c || c->base != p->decoded_base[thumb]) return nullptr;
    machine.turn_slot(pc) = {p->page | uint32_t(thumb), c->base, machine.turn_stamp_, c,
                             uint32_t(p - machine.batch_pages_.data())};
    runs = p;
    page = p->page;
    return c;
  }
  // Moves the batch to pc's page, when batches may run there.
  bool turn_to(uint32_t pc) {
    machine.check_turns();
    BatchPage* p = machine.batch_page(pc);
    if (!p) return false;
    runs = p;
    page = p->page;
    return true;
  }
  // The decoded page is asked for where the gate stands, and kept with the
  // batch page.
  [[gnu::always_inline]] arm7tdmi::CodePage* code(uint32_t address, bool thumb) {
    if (!holds(address)) [[unlikely]]
      return handed_out(address, thumb);
    arm7tdmi::CodePage* c = runs->decoded[thumb];
    if (c && c->base == runs->decoded_base[thumb]) [[likely]]
      return c;
    c = handed_out(address, thumb);
    runs->decoded[thumb] = c;
    if (c) runs->decoded_base[thumb] = c->base;
    return c;
  }
  // Handing out a page may empty the page cache, which no access refused.
  arm7tdmi::CodePage* handed_out(uint32_t address, bool thumb) {
    arm7tdmi::CodePage* c = mem.code(address, thumb);
    machine.check_turns();
    return c;
  }
  [[gnu::always_inline]] void accessing(uint32_t, uint64_t done) { accessing_at = done; }
  // icount and the clock as the loop leaves them for the instruction accessing memory.
  static void sync(void* gate) {
    PageGate& g = *static_cast<PageGate*>(gate);
    g.mem.icount = g.first + g.accessing_at;
    g.clock_to(g.accessing_at);
  }
  // The clock as the loop leaves it for instruction `done` of the batch.
  [[gnu::always_inline]] void clock_to(uint64_t done) {
    if (done < next_tick) [[likely]]
      return;
    // The microseconds that instructions next_tick to done complete.
    const uint64_t passed = (done - next_tick) / divisor + 1;
    usec += uint32_t(passed);
    next_tick += passed * divisor;
    mem.usec = usec;
  }
};

static_assert(PAGE == arm7tdmi::CODE_PAGE, "the gate holds whole code pages");

[[gnu::always_inline]] inline Machine::BatchPage& Machine::batch_slot(uint32_t pc) {
  return batch_pages_[((pc >> 12) * 0x9E3779B1u) >> (32 - BATCH_PAGE_BITS)];
}

[[gnu::always_inline]] inline const uint64_t* Machine::seen_words(uint32_t pc) const {
  return novelty ? &seen_bits[(pc >> 10) & 0xFFFC] : nullptr;
}

// Known: its entry holds the page in this generation, made or found still
// true since the loop last recorded a bucket.
[[gnu::always_inline]] inline Machine::BatchPage* Machine::known_batch_page(uint32_t pc) {
  BatchPage& p = batch_slot(pc);
  if (p.page == (pc & ~(PAGE - 1)) && p.generation == mem.cache_generation() && p.recorded == last_novel) [[likely]]
    return &p;
  return nullptr;
}

inline Machine::BatchPage* Machine::batch_page(uint32_t pc) {
  if (BatchPage* p = known_batch_page(pc)) [[likely]]
    return p;
  BatchPage& p = batch_slot(pc);
  const uint64_t* seen = seen_words(pc);
  if (p.page == (pc & ~(PAGE - 1)) && p.generation == mem.cache_generation() &&
      (!seen || (p.seen[0] == seen[0] && p.seen[1] == seen[1] && p.seen[2] == seen[2] && p.seen[3] == seen[3]))) {
    p.recorded = last_novel;
    return &p;
  }
  return make_batch_page(p, pc, seen);
}

}  // namespace dravenna

extern template uint64_t arm7tdmi::Cpu::run(dravenna::Memory&, dravenna::Machine::PageGate&, uint64_t);
extern template void arm7tdmi::detail::execute_arm(arm7tdmi::Cpu&, dravenna::Memory&, uint32_t);
extern template void arm7tdmi::detail::execute_thumb(arm7tdmi::Cpu&, dravenna::Memory&, uint32_t);
