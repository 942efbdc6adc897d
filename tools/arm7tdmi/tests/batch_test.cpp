// The batch runner against one step at a time: the same instructions must
// leave the same core and the same memory, whatever the gate or the limit.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <utility>
#include <vector>

#include "arm_fixture.h"
#include "batch_gates.h"
#include "cpu.h"
#include "flat_bus.h"
#include "workload_runner.h"
#include "workloads.h"

namespace arm7tdmi {
namespace {

using testing::DecodingGate;
using testing::FetchingGate;

template <class Gate>
void random_code_runs_as_it_steps() {
  std::mt19937 random(11);
  testing::FlatBus stepped_bus(1u << 16);
  for (uint32_t a = 0; a < (1u << 16); a += 4) stepped_bus.write32(a, uint32_t(random()));
  testing::FlatBus batched_bus = stepped_bus;
  Cpu stepped;
  for (int round = 0; round < 2000; ++round) {
    // Any CPSR (invalid modes included), registers anywhere.
    stepped.cpsr = uint32_t(random());
    for (uint32_t& r : stepped.regs) r = uint32_t(random());
    Cpu batched = stepped;
    const uint64_t limit = 1 + random() % 700;
    Gate gate{batched_bus};
    if (round % 3 == 1) gate.refuse_at = random() % limit;
    const uint64_t ran = batched.run(batched_bus, gate, limit);
    EXPECT_TRUE(gate.may_run(ran, limit)) << "round " << round << ": ran " << ran << " of " << limit;
    for (uint64_t i = 0; i < ran; ++i) stepped.step(stepped_bus);
    ASSERT_EQ(batched, stepped) << "round " << round;
    ASSERT_TRUE(std::equal(batched_bus.bytes().begin(), batched_bus.bytes().end(), stepped_bus.bytes().begin()))
        << "round " << round;
    if (round % 2 == 0) stepped.irq();
  }
}

// Random words write all over the RAM, the code among it: decoded code that
// outlived a store would run differently.
TEST(Batch, RandomCodeRunsAsItSteps) {
  random_code_runs_as_it_steps<FetchingGate>();
  random_code_runs_as_it_steps<DecodingGate>();
}

template <class Gate>
void workloads_run_as_they_step() {
  constexpr uint32_t RETURN = testing::WORKLOAD_RETURN;
  for (const char* form : {"workloads_arm", "workloads_thumb"}) {
    for (uint32_t id : {WORKLOAD_SORT, WORKLOAD_CALLS, WORKLOAD_DIVIDE}) {
      testing::FlatBus stepped_bus(testing::WORKLOAD_RAM_BYTES);
      stepped_bus.load(ARM7TDMI_WORKLOAD_ADDRESS, arm_fixture::image(form));
      testing::FlatBus batched_bus = stepped_bus;
      Cpu stepped =
          testing::workload_core(arm_fixture::symbol(form, "_start").value(), id, id == WORKLOAD_SORT ? 1 : 40);
      Cpu batched = stepped;

      uint64_t steps = 0;
      for (; stepped.regs[15] != RETURN; ++steps) stepped.step(stepped_bus);
      // Refused at the return address, in slices that end inside chains.
      Gate gate{batched_bus};
      gate.refuse_pc = RETURN;
      uint64_t ran = 0;
      for (uint64_t slice = 1; batched.regs[15] != RETURN && ran <= steps; slice = slice * 3 % 1000 + 1) {
        gate.asked = 0;
        ran += batched.run(batched_bus, gate, slice);
      }
      EXPECT_EQ(ran, steps) << form << " workload " << id;
      EXPECT_EQ(batched, stepped) << form << " workload " << id;
      EXPECT_TRUE(std::equal(batched_bus.bytes().begin(), batched_bus.bytes().end(), stepped_bus.bytes().begin()));
    }
  }
}

TEST(Batch, WorkloadsRunAsTheyStep) {
  workloads_run_as_they_step<FetchingGate>();
  workloads_run_as_they_step<DecodingGate>();
}

constexpr uint32_t STOP = 0x3000;  // lr of the fixtures below; never code

// A core in System mode in either state with r0-r1 set and lr at STOP.
Cpu fixture_core(bool thumb, uint32_t entry, uint32_t r0, uint32_t r1) {
  Cpu cpu;
  cpu.set_mode(Mode::System);
  if (thumb) cpu.cpsr |= CPSR_T;
  cpu.regs[0] = r0;
  cpu.regs[1] = r1;
  cpu.regs[14] = STOP;
  cpu.regs[15] = entry;
  return cpu;
}

void put(testing::FlatBus& bus, bool thumb, uint32_t address, uint32_t instruction) {
  if (thumb)
    bus.write16(address, uint16_t(instruction));
  else
    bus.write32(address, instruction);
}

// Code that stores r1 at r0 is run twice over the same RAM: once storing the
// instruction already there, which decodes everything, then storing a new
// one, which must run as one step at a time over a copy runs it: from the
// very next instruction, or from another decoded page branched to.
TEST(Batch, AStoreIntoDecodedCodeRunsTheNewCode) {
  struct Case {
    const char* name;
    bool thumb;
    std::vector<std::pair<uint32_t, uint32_t>> code;  // address, instruction
    uint32_t target;                                  // r0
    uint32_t old_instruction, new_instruction;        // r1: "r2 = 1", "r2 = 2"
  };
  const Case cases[] = {
      {"ARM, the next instruction", false,
       {{0x1000, 0xE5801000} /* str r1, [r0] */, {0x1004, 0xE3A02001} /* mov r2, #1 */, {0x1008, 0xE12FFF1E} /* bx lr */},
       0x1004, 0xE3A02001, 0xE3A02002},
      {"Thumb, the next instruction", true,
       {{0x1000, 0x8001} /* strh r1, [r0] */, {0x1002, 0x2201} /* movs r2, #1 */, {0x1004, 0x4770} /* bx lr */},
       0x1002, 0x2201, 0x2202},
      {"ARM, another page", false,
       {{0x1F00, 0xE5801000}, {0x1F04, 0xEA00003D} /* b 0x2000 */, {0x2000, 0xE3A02001}, {0x2004, 0xE12FFF1E}},
       0x2000, 0xE3A02001, 0xE3A02002},
      {"Thumb, another page", true,
       {{0x1F00, 0x8001}, {0x1F02, 0xE07D} /* b 0x2000 */, {0x2000, 0x2201}, {0x2002, 0x4770}},
       0x2000, 0x2201, 0x2202},
  };
  for (const Case& c : cases) {
    testing::FlatBus batched_bus(1u << 16);
    for (auto [address, instruction] : c.code) put(batched_bus, c.thumb, address, instruction);
    testing::FlatBus stepped_bus = batched_bus;
    const uint32_t entry = c.code.front().first;
    uint32_t r2 = 1;
    for (uint32_t stored : {c.old_instruction, c.new_instruction}) {
      Cpu batched = fixture_core(c.thumb, entry, c.target, stored), stepped = batched;
      DecodingGate gate{batched_bus};
      gate.refuse_pc = STOP;
      batched.run(batched_bus, gate, 100);
      while (stepped.regs[15] != STOP) stepped.step(stepped_bus);
      EXPECT_EQ(batched, stepped) << c.name;
      EXPECT_EQ(batched.regs[2], r2++) << c.name;
      EXPECT_TRUE(std::equal(batched_bus.bytes().begin(), batched_bus.bytes().end(), stepped_bus.bytes().begin()));
    }
  }
}

// Runs the core on code from a cache of the gate's own, which the RAM's
// stores do not reach, until it returns to STOP.
void run_from_cache(Cpu& cpu, testing::FlatBus& bus, CodeCache& cache) {
  DecodingGate gate{bus};
  gate.cache = &cache;
  gate.refuse_pc = STOP;
  cpu.run(bus, gate, 100);
}

// Runs `start` from the cache and, on a copy of the memory, one step at a
// time: both must end alike. Returns the core the cache's run left.
Cpu run_from_cache_as_stepped(const Cpu& start, testing::FlatBus& bus, CodeCache& cache) {
  Cpu batched = start, stepped = start;
  run_from_cache(batched, bus, cache);
  testing::FlatBus stepped_bus = bus;
  while (stepped.regs[15] != STOP) stepped.step(stepped_bus);
  EXPECT_EQ(batched, stepped);
  return batched;
}

// Code across a page boundary, decoded, then rewritten behind the cache's
// back: until the cache is told, the old code runs; once told by a drop of
// everything or by the range written, the new code runs as it steps.
TEST(Batch, ACacheToldOfAChangeRunsTheNewCode) {
  const std::pair<uint32_t, uint32_t> old_code[] = {
      {0x1FF8, 0xE3A02001} /* mov r2, #1 */, {0x1FFC, 0xE3A03001} /* mov r3, #1 */, {0x2000, 0xE12FFF1E} /* bx lr */};
  const std::pair<uint32_t, uint32_t> new_code[] = {
      {0x1FFC, 0xE3A03002} /* mov r3, #2 */, {0x2000, 0xE3A02002} /* mov r2, #2 */, {0x2004, 0xE12FFF1E}};
  const std::function<void(CodeCache&)> tellings[] = {
      [](CodeCache& cache) { cache.drop(); },
      [](CodeCache& cache) { cache.invalidate(0x1FFC, 12); },
  };
  for (const auto& tell : tellings) {
    testing::FlatBus bus(1u << 16);
    for (auto [address, word] : old_code) bus.write32(address, word);
    CodeCache cache(2);
    Cpu first = fixture_core(false, 0x1FF8, 0, 0);
    run_from_cache(first, bus, cache);
    ASSERT_EQ(first.regs[15], STOP);

    for (auto [address, word] : new_code) bus.write32(address, word);
    Cpu stale = fixture_core(false, 0x1FF8, 0, 0);
    run_from_cache(stale, bus, cache);
    EXPECT_EQ(stale.regs[3], 1u) << "the decoded code ran";

    tell(cache);
    const Cpu batched = run_from_cache_as_stepped(fixture_core(false, 0x1FF8, 0, 0), bus, cache);
    EXPECT_EQ(batched.regs[2], 2u);
    EXPECT_EQ(batched.regs[3], 2u);
  }
}

// Two pages that share the cache's one slot and branch to each other: each
// entry takes the slot over, and must not run what the other left there.
TEST(Batch, PagesThatShareASlotRunAsTheyStep) {
  testing::FlatBus bus(1u << 16);
  const std::pair<uint32_t, uint32_t> code[] = {
      {0x1000, 0xE2822001} /* add r2, r2, #1 */, {0x1004, 0xEA0003FD} /* b 0x2000 */,
      {0x2000, 0xE2833001} /* add r3, r3, #1 */, {0x2004, 0xE2544001} /* subs r4, r4, #1 */,
      {0x2008, 0x1AFFFBFC} /* bne 0x1000 */,     {0x200C, 0xE12FFF1E} /* bx lr */};
  for (auto [address, word] : code) bus.write32(address, word);
  CodeCache cache(1);
  Cpu start = fixture_core(false, 0x1000, 0, 0);
  start.regs[4] = 5;
  const Cpu batched = run_from_cache_as_stepped(start, bus, cache);
  EXPECT_EQ(batched.regs[2], 5u);
  EXPECT_EQ(batched.regs[3], 5u);
}

template <class Gate>
void zero_limit_or_refusal_executes_nothing() {
  testing::FlatBus bus(1u << 12);
  bus.write32(0, 0xE3A00007);  // mov r0, #7
  Cpu cpu;
  cpu.pc_written = true;
  const Cpu before = cpu;
  Gate gate{bus};
  EXPECT_EQ(cpu.run(bus, gate, 0), 0u);
  EXPECT_EQ(gate.asked, 0u);
  gate.refuse_at = 0;
  EXPECT_EQ(cpu.run(bus, gate, 5), 0u);
  EXPECT_EQ(cpu, before);
  Gate admitting{bus};
  EXPECT_EQ(cpu.run(bus, admitting, 1), 1u);
  EXPECT_EQ(cpu.regs[0], 7u);
  EXPECT_EQ(cpu.regs[15], 4u);
  EXPECT_FALSE(cpu.pc_written);
}

TEST(Batch, ZeroLimitOrRefusalExecutesNothing) {
  zero_limit_or_refusal_executes_nothing<FetchingGate>();
  zero_limit_or_refusal_executes_nothing<DecodingGate>();
  testing::FlatBus bus(1u << 12);
  Cpu cpu;
  cpu.pc_written = true;
  const Cpu before = cpu;
  DecodingGate gate{bus};  // admits everything but hands out no code
  gate.without_code = true;
  EXPECT_EQ(cpu.run(bus, gate, 5), 0u);
  EXPECT_EQ(cpu, before);
}

}  // namespace
}  // namespace arm7tdmi
