// The gates the batch tests run the core with over the flat RAM, each a
// batch of its own that is compiled once, in fetching_gate.cpp and
// decoding_gate.cpp.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "code_cache.h"
#include "cpu.h"
#include "flat_bus.h"

namespace arm7tdmi::testing {

// Fetches every word itself and is asked before every instruction, as the
// machine's page gate is; admits everything until the refusal point (`done`
// equal to it) or the pc.
struct FetchingGate {
  FlatBus& bus;
  uint64_t refuse_at = ~uint64_t(0);
  uint32_t refuse_pc = 1;  // never a pc between steps
  uint64_t asked = 0;

  bool admit(uint32_t pc, uint64_t done) {
    EXPECT_EQ(done, asked) << "asked once per instruction, in order";
    ++asked;
    return done != refuse_at && pc != refuse_pc;
  }
  bool admit_after_store(uint32_t pc, uint64_t done) { return admit(pc, done); }
  void storing(uint64_t done) { EXPECT_EQ(done + 1, asked) << "after the instruction's own admission"; }
  uint32_t fetch_arm(uint32_t address) { return bus.read32(address); }
  uint16_t fetch_thumb(uint32_t address) { return bus.fetch_thumb(address); }

  // What a run may return: exactly up to the refusal point.
  bool may_run(uint64_t ran, uint64_t limit) const { return ran == std::min(limit, refuse_at); }
};

// Hands out decoded code and is asked only where control arrives other than
// in sequence; refuses from `refuse_at` on, or at the pc. The code is the
// RAM's own; or, with a cache, that cache's, which the RAM's stores do not
// reach (what changes the code must be said to it); or, without code, none.
struct DecodingGate {
  FlatBus& bus;
  uint64_t refuse_at = ~uint64_t(0);
  uint32_t refuse_pc = 1;
  uint64_t asked = 0;  // the last `done` asked, which never goes back
  CodeCache* cache = nullptr;
  bool without_code = false;

  bool admit(uint32_t pc, uint64_t done) {
    EXPECT_GE(done, asked) << "asked in order";
    asked = done;
    return done < refuse_at && pc != refuse_pc;
  }
  bool admit_after_store(uint32_t pc, uint64_t done) { return admit(pc, done); }
  void accessing(uint32_t, uint64_t done) { EXPECT_GE(done, asked) << "after the instruction's admission"; }
  CodePage* code(uint32_t address, bool thumb) {
    if (without_code) return nullptr;
    if (!cache) return bus.code(address, thumb);
    const uint32_t page = address & uint32_t(bus.bytes().size() - 1) & ~(CODE_PAGE - 1);
    return &cache->page(page, thumb, bus.bytes().data() + page);
  }

  // The refusal comes at the first instruction asked about from the refusal
  // point on, if any.
  bool may_run(uint64_t ran, uint64_t limit) const { return ran == limit || (ran >= refuse_at && ran < limit); }
};

}  // namespace arm7tdmi::testing

namespace arm7tdmi {
extern template uint64_t Cpu::run(testing::FlatBus&, testing::FetchingGate&, uint64_t);
extern template uint64_t Cpu::run(testing::FlatBus&, testing::DecodingGate&, uint64_t);
}  // namespace arm7tdmi

namespace arm7tdmi::testing {

// The chain lengths the branch tests run their code in: single steps, short
// chains that end between a branch and its target, and whole runs.
inline constexpr uint64_t CHAIN_LENGTHS[] = {1, 2, 3, 5, 1000};

// Runs `batched` through a decoding gate in chains of at most `slice`
// instructions until it reaches `stop`, stepping `stepped` as far after
// each, and compares the two cores and their RAM. With `irq_every`, every
// so many chains end with an IRQ offered to both cores, as the machine's
// tick offers it between batches: taken where the CPSR lets it in, and
// counted in `taken`.
inline void run_in_slices(Cpu& batched, FlatBus& batched_bus, Cpu& stepped, FlatBus& stepped_bus, uint64_t slice,
                          uint32_t stop, int irq_every = 0, int* taken = nullptr) {
  DecodingGate gate{batched_bus};
  gate.refuse_pc = stop;
  for (int chains = 0; batched.regs[15] != stop; ++chains) {
    ASSERT_LT(chains, 1000) << "never reached the stop";
    gate.asked = 0;
    const uint64_t ran = batched.run(batched_bus, gate, slice);
    for (uint64_t i = 0; i < ran; ++i) stepped.step(stepped_bus);
    ASSERT_EQ(batched, stepped) << "after a chain of " << ran;
    if (irq_every && chains % irq_every == irq_every - 1) {
      const bool irq = stepped.irq();
      ASSERT_EQ(batched.irq(), irq);
      if (taken) *taken += irq;
    }
  }
  EXPECT_TRUE(std::equal(batched_bus.bytes().begin(), batched_bus.bytes().end(), stepped_bus.bytes().begin()));
}

}  // namespace arm7tdmi::testing
