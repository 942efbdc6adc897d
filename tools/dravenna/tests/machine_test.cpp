// The run loop (stops, clock, sleep skip, semihosting, instruments) and the
// interrupt tick (controller, timers, PP DMA), driven by our own programs and
// by register stores.
#include "machine.h"

#include <gtest/gtest.h>

#include <vector>

#include "arm_fixture.h"
#include "interrupts.h"

namespace dravenna {
namespace {

constexpr uint32_t RAM_BASE = 0x11000000;
constexpr uint32_t RAM_SIZE = 0x00800000;
constexpr uint32_t CODE = 0x10000000;  // SDRAM
// Words in SDRAM that the handlers in the `machine_rom` fixture count in: index 0 for timer
// interrupts, index 1 for SWIs.
constexpr uint32_t COUNTERS = 0x10F00000;

// ARM encodings used to place tiny programs directly.
constexpr uint32_t B_SELF = 0xEAFFFFFE;  // b .
constexpr uint32_t NOP = 0xE1A00000;     // mov r0, r0
constexpr uint32_t BX_LR = 0xE12FFF1E;
// 0x123456 is the SWI number ARM semihosting uses in ARM state. Other numbers go to the firmware's
// own handler.
constexpr uint32_t SWI_SEMIHOST = 0xEF123456;
constexpr uint32_t SWI_OTHER = 0xEF000011;
// The immediate fills the low eight bits with no rotation, so the value is loaded as it stands.
uint32_t mov_r0(uint8_t imm) { return 0xE3A00000 | imm; }

// A machine with its hardware mapped but no program loaded. Tests place code with put() or
// install_rom(), point the core at it and run it. `mem` is a reference into `m`, so it must stay
// declared after it.
struct Running : ::testing::Test {
  Machine m{EApp{0x18000000, 0, {}}, RAM_BASE, RAM_SIZE};
  Memory& mem = m.mem;

  void SetUp() override { map_hardware(m); }

  void put(uint32_t address, std::initializer_list<uint32_t> words) {
    for (uint32_t w : words) {
      mem.write32(address, w);
      address += 4;
    }
  }
  // The vector ROM at 0, read-only like the boot ROM.
  void install_rom() {
    auto bytes = arm_fixture::image("machine_rom");
    // Rounds the image up to whole pages, padding with zeros, before it becomes a region.
    bytes.resize((bytes.size() + PAGE - 1) / PAGE * PAGE);
    // The region has to be inserted first, because mark_readonly finds it by name.
    mem.insert_region(0, {"rom", 0, std::move(bytes)});
    mem.mark_readonly("rom");
  }
  uint32_t rom_symbol(const char* name) { return *arm_fixture::symbol("machine_rom", name); }
  uint32_t counter(int which) { return mem.read32(COUNTERS + 4 * which); }
  // Sets r15 alone; the processor state stays as it was, so Thumb code needs the T bit set
  // separately.
  void start_at(uint32_t pc) { m.cpu.regs[15] = pc; }
};

// --- stops ------------------------------------------------------------------

TEST(StopText, NamesTheVariantWithTheAddressInDecimal) {
  EXPECT_EQ(Stop::lost(0x10).fmt(), "Lost(16)");
  EXPECT_EQ(Stop::budget_exhausted().fmt(), "BudgetExhausted");
  EXPECT_EQ(Stop::returned().fmt(), "Returned");
  EXPECT_EQ(Stop::idle().fmt(), "Idle");
  EXPECT_EQ(Stop::exited().fmt(), "Exited");
}

TEST_F(Running, RunZeroEmptiesTheCacheAndExecutesNothing) {
  put(CODE, {B_SELF});
  start_at(CODE);
  // This read fills the fast slot for the page. The assertion after it keeps the test from passing
  // on a slot that was empty all along.
  mem.read32(CODE);
  ASSERT_NE(mem.fast_slot(CODE), FastPage::empty());
  EXPECT_EQ(m.run(0), Stop::budget_exhausted());
  EXPECT_EQ(mem.fast_slot(CODE), FastPage::empty());
  EXPECT_EQ(m.executed, 0u);
}

TEST_F(Running, ProgramsReturnToTheExitAddress) {
  struct Case {
    const char* fixture;
    bool thumb;
  } cases[] = {{"machine_sum_arm", false}, {"machine_sum_thumb", true}};
  std::vector<uint32_t> words;
  for (uint32_t i = 0; i < 100; ++i) words.push_back(i * 0x01010101u + 7);
  // Works out on the host what the fixture programs should return: xor in the word, rotate left by
  // 5, add the index times a constant, all modulo 2^32. The start value 0x1234 must match the
  // third argument passed below.
  uint32_t host = 0x1234;
  for (uint32_t i = 0; i < words.size(); ++i) {
    host ^= words[i];
    host = (host << 5) | (host >> 27);
    host += i * 0x9E3779B9u;
  }
  for (const auto& c : cases) {
    // A new machine per case, so the Thumb run cannot pass on memory or registers left by the ARM
    // run.
    Machine fresh{EApp{0x18000000, 0, {}}, RAM_BASE, RAM_SIZE};
    map_hardware(fresh);
    const auto image = arm_fixture::image(c.fixture);
    for (size_t i = 0; i < image.size(); ++i) fresh.mem.write8(CODE + uint32_t(i), image[i]);
    for (uint32_t i = 0; i < words.size(); ++i) fresh.mem.write32(0x10100000 + 4 * i, words[i]);
    const uint32_t args[] = {0x10100000, uint32_t(words.size()), 0x1234};
    if (c.thumb) fresh.cpu.cpsr |= arm7tdmi::CPSR_T;  // the entry sets r15 only
    EXPECT_EQ(fresh.call_with(CODE, args, 1'000'000), Stop::returned()) << c.fixture;
    EXPECT_EQ(fresh.cpu.regs[0], host) << c.fixture;
    // More than three instructions for each of the 100 words, so the loop really ran.
    EXPECT_GT(fresh.executed, 300u);
  }
}

// The exit address is tested before an instruction is fetched, so starting there executes nothing.
// The second half gets there through the link register that call_with sets up, at the cost of the
// one `bx lr`.
TEST_F(Running, ReturnedAtOnceWhenStartingAtTheExit) {
  start_at(m.exit_addr);
  EXPECT_EQ(m.run(10), Stop::returned());
  EXPECT_EQ(m.executed, 0u);
  put(CODE, {BX_LR});
  EXPECT_EQ(m.call_with(CODE, {}, 10), Stop::returned());
  EXPECT_EQ(m.executed, 1u);
}

TEST_F(Running, LostLeavesTheCoreAtTheUnexecutedInstruction) {
  start_at(0x50000000);
  // The complete core state is compared, so a failed fetch must not have changed any register or
  // flag.
  const auto before = m.cpu.save();
  EXPECT_EQ(m.run(10), Stop::lost(0x50000000));
  EXPECT_EQ(m.cpu.save(), before);
  EXPECT_EQ(m.executed, 0u);
  EXPECT_TRUE(m.is_mapped(0x14000000)) << "an alias of SDRAM";
  EXPECT_FALSE(m.is_mapped(0x50000000));
}

// --- the clock -------------------------------------------------------------------

TEST_F(Running, ClockIsDerivedFromTheCountAndTheSleptTime) {
  put(CODE, {B_SELF});
  start_at(CODE);
  // The clock is `executed / instr_per_usec` rounded down, plus the slept time: 20 instructions at
  // 7 per µs give 2, and the 3 slept make 5. A divisor of 0 behaves like 1.
  struct Case {
    uint64_t divisor, run, expected;
  } cases[] = {{75, 750, 10}, {1, 10, 10}, {0, 10, 10}, {7, 20, 2}};
  for (const auto& c : cases) {
    m.executed = 0;
    mem.slept_usec = 3;
    m.instr_per_usec = c.divisor;
    m.run(c.run);
    EXPECT_EQ(mem.usec, c.expected + 3) << "divisor " << c.divisor;
  }
  // The quotient is 2^32 + 5, of which the low word 5 is kept. Adding the slept 0xFFFFFFFF wraps
  // to 4. The one instruction run below is too little to reach the next microsecond.
  m.executed = (uint64_t(1) << 32) * 75 + 75 * 5;
  m.instr_per_usec = 75;
  mem.slept_usec = 0xFFFFFFFF;
  m.run(1);
  EXPECT_EQ(mem.usec, 4u) << "32-bit arithmetic wraps";
}

TEST_F(Running, SlicingNeverChangesTheOutcome) {
  const auto build = [] {
    auto m = std::make_unique<Machine>(EApp{0x18000000, 0, {}}, RAM_BASE, RAM_SIZE);
    map_hardware(*m);
    auto bytes = arm_fixture::image("machine_rom");
    bytes.resize(PAGE);
    m->mem.insert_region(0, {"rom", 0, std::move(bytes)});
    m->mem.mark_readonly("rom");
    m->cpu.regs[0] = 99;  // TIMER1 every 100 µs
    m->cpu.regs[15] = *arm_fixture::symbol("machine_rom", "timer_main");
    return m;
  };
  // Everything a run can change that matters here: core, counters, clock, timer deadlines, pending
  // lines, and the contents of SDRAM and one register block.
  const auto state = [](Machine& m) {
    return std::tuple(m.cpu.save(), m.executed, m.mem.usec, m.timer_next, m.mem.int_pending,
                      m.mem.find_region("sdram")->data, m.mem.find_region("mmio-6")->data);
  };
  auto whole = build();
  auto sliced = build();
  EXPECT_EQ(whole->run(100'003), Stop::budget_exhausted());
  // The three slices add up to the 100003 of the single run. 12345 is not a multiple of 64, so the
  // cuts fall between interrupt ticks; a tick tied to the start of a run instead of the
  // instruction count would shift every later interrupt.
  sliced->run(12'345);
  sliced->run(1);
  sliced->run(100'003 - 12'346);
  EXPECT_GT(whole->mem.read32(COUNTERS), 10u) << "the timer interrupted the loop";
  EXPECT_TRUE(state(*whole) == state(*sliced));
  // A second identical run must match too; otherwise a difference above could come from the
  // machine not being deterministic rather than from slicing.
  auto again = build();
  again->run(100'003);
  EXPECT_TRUE(state(*whole) == state(*again));
}

// The batch ROM at CODE over the interrupt ROM, TIMER1 interrupting it, the
// record armed or not, the fast paths on or off; and what its runs leave.
std::unique_ptr<Machine> batch_machine(bool record, bool fast) {
  auto m = std::make_unique<Machine>(EApp{0x18000000, 0, {}}, RAM_BASE, RAM_SIZE);
  map_hardware(*m);
  auto rom = arm_fixture::image("machine_rom");
  rom.resize(PAGE);
  m->mem.insert_region(0, {"rom", 0, std::move(rom)});
  m->mem.mark_readonly("rom");
  const auto code = arm_fixture::image("machine_batch");
  for (size_t i = 0; i < code.size(); ++i) m->mem.write8(CODE + uint32_t(i), code[i]);
  // A period field of 99 means 100 µs, which at 7 instructions per µs is an interrupt about every
  // 700 instructions.
  m->mem.write32(TIMER1_CFG, TIMER_ENABLE | TIMER_REPEAT | 99);
  m->mem.write32(CPU_INT_EN, 1u << TIMER1_IRQ);
  m->mem.clickwheel.emplace(WHEEL_BASE);
  m->cpu.cpsr &= ~arm7tdmi::CPSR_I;
  m->instr_per_usec = 7;  // the clock moves inside every batch
  if (record) {
    m->novelty.emplace();
    m->arm_novelty();
  }
  m->mem.fast_paths = fast;
  return m;
}

// The first-execution record is left out because it exists on some of the compared machines only;
// tests compare it separately.
auto batch_state(Machine& m) {
  return std::tuple(m.cpu.save(), m.executed, m.mem.usec, m.mem.slept_usec, m.mem.sleeps, m.mem.pc, m.mem.icount,
                    m.timer_next, m.mem.int_pending, m.mem.clickwheel->last_set, m.mem.clickwheel->set_commands,
                    m.mem.find_region("sdram")->data, m.mem.find_region("mmio-6")->data);
}

// Code outside the pages that need per-instruction checks runs in batches
// between ticks, with the first-execution record on or off; with the record on
// and the fast paths off, every instruction takes one iteration of its own.
// All must leave the same machine, in any slicing.
TEST_F(Running, BatchedPagesRunAsSingleIterations) {
  const auto build = batch_machine;
  const auto state = batch_state;
  const uint32_t args[] = {3000};
  // The reference: record armed and fast paths off, so it runs without batches. The checks on it
  // make sure that timer interrupts, sleeps and wheel commands all occurred, since without them
  // the comparisons below would prove little.
  auto single = build(true, false);
  ASSERT_EQ(single->call_with(CODE, args, 10'000'000), Stop::returned());
  EXPECT_GT(single->mem.read32(COUNTERS), 50u) << "the timer interrupted the loop";
  EXPECT_GT(single->mem.sleeps, 100u);
  // Counts 8, 24, 40 and so on up to 3000 qualify: (3000 - 8) / 16 + 1 = 188.
  EXPECT_EQ(single->mem.clickwheel->set_commands, 188u) << "a wheel command when the count is 8 modulo 16";
  for (bool record : {false, true}) {
    // One run for the whole program, then single instructions, then 63, which is one short of the
    // tick interval so the cuts drift against it, then a slice that spans many ticks.
    for (uint64_t slice : {uint64_t(10'000'000), uint64_t(1), uint64_t(63), uint64_t(1000)}) {
      auto batched = build(record, true);
      Stop stop = batched->call_with(CODE, args, slice);
      while (stop == Stop::budget_exhausted()) stop = batched->run(slice);
      EXPECT_EQ(stop, Stop::returned()) << "slices of " << slice << ", record " << record;
      EXPECT_TRUE(state(*batched) == state(*single)) << "slices of " << slice << ", record " << record;
      if (record) {
        EXPECT_EQ(batched->novelty, single->novelty) << "slices of " << slice;
      }
    }
  }
}

// What the batch pages leave to the loop may change between runs: an
// address watched, the exit address moved into the loop, the record armed.
// The next runs see it as single iterations do, although the pages were made
// several runs (page-cache generations) before.
TEST_F(Running, BatchPagesFollowWhatChangesBetweenRuns) {
  const uint32_t straddle = *arm_fixture::symbol("machine_batch", "arm_straddle");
  enum class Change { Watch, Exit, Record };
  const std::pair<const char*, Change> cases[] = {
      {"a watched address on the next page", Change::Watch},
      {"the exit address within the routine", Change::Exit},
      {"the record armed", Change::Record},
  };
  const uint32_t args[] = {3000};
  for (const auto& [name, change] : cases) {
    SCOPED_TRACE(name);
    // Both machines start without the record and differ in the fast paths alone, so any difference
    // at the end comes from batching.
    auto batched = batch_machine(false, true);
    auto single = batch_machine(false, false);
    std::array<Stop, 2> stops;
    for (int k = 0; k < 2; ++k) {
      Machine& m = k == 0 ? *batched : *single;
      Stop& stop = stops[k];
      stop = m.call_with(CODE, args, 5000);
      // With the call above, up to five runs of 5000 instructions, so the batch pages are well
      // established before the change is made.
      for (int run = 0; run < 4 && stop == Stop::budget_exhausted(); ++run) stop = m.run(5000);
      switch (change) {
        // Each change is made between runs, on both machines after the same number of
        // instructions.
        case Change::Watch: m.watch(straddle + 12); break;
        case Change::Exit: m.exit_addr = straddle + 4; break;
        case Change::Record:
          m.novelty.emplace();
          m.arm_novelty();
          break;
      }
      while (stop == Stop::budget_exhausted() && m.executed < 200'000) stop = m.run(5000);
    }
    EXPECT_EQ(stops[0], stops[1]);
    EXPECT_TRUE(batch_state(*batched) == batch_state(*single));
    EXPECT_EQ(batched->enter_callers, single->enter_callers);
    EXPECT_EQ(batched->novelty, single->novelty);
    // Reaching the new exit address must end the run right there, with r15 on an instruction
    // inside the loop that earlier runs had passed straight through.
    if (change == Change::Exit) {
      EXPECT_EQ(stops[0], Stop::returned());
      EXPECT_EQ(batched->cpu.regs[15], straddle + 4);
    }
    if (change == Change::Watch) {
      // Guards against both machines agreeing merely because the watch recorded nothing.
      EXPECT_GT(batched->enter_log.seen(), 100u);
    }
  }
}

// --- sleep skip -------------------------------------------------------------------

TEST_F(Running, SleepSkipsToTheNearestDeadline) {
  put(CODE, {B_SELF});
  struct Case {
    const char* name;
    // Deadlines relative to the clock, which each case sets to 100 µs.
    std::optional<uint32_t> timer1, ide;
    uint32_t skipped;
  } cases[] = {
      {"TIMER1 ahead", 500, std::nullopt, 500},
      {"nothing armed", std::nullopt, std::nullopt, 0},
      {"the drive first", 500, 50, 50},
      {"passed deadline ignored", 0xFFFFFF00u, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    // 7500 instructions at 75 per µs are the 100 µs stored in `usec` below, so the clock derived
    // during the run agrees with it. The one instruction run adds less than a microsecond.
    m.executed = 7500;
    m.instr_per_usec = 75;
    mem.usec = 100;
    mem.slept_usec = 0;
    mem.sleeps = 0;
    // 0 means not armed and TIMER_SPENT a one-shot that has fired, so neither offers a deadline.
    // In the last case 100 + 0xFFFFFF00 is 0xFFFFFF64, which in wrapping arithmetic lies 256 µs in
    // the past and must not cause a skip of over an hour.
    m.timer_next = {c.timer1 ? 100 + *c.timer1 : 0, TIMER_SPENT};
    mem.ide_irq_due = c.ide ? std::optional(100 + *c.ide) : std::nullopt;
    start_at(CODE);
    mem.write32(CPU_CTRL, CPU_CTRL_SLEEP);
    m.run(1);
    EXPECT_EQ(mem.slept_usec, c.skipped) << c.name;
    // A sleep that skips no time is not counted, but the sleep flag is cleared either way so that
    // the core goes on.
    EXPECT_EQ(mem.sleeps, c.skipped ? 1u : 0u) << c.name;
    EXPECT_EQ(mem.usec, 100 + c.skipped) << c.name;
    EXPECT_FALSE(mem.cpu_sleep);
  }
}

// --- semihosting --------------------------------------------------------------------

TEST_F(Running, SemihostingExitStopsTheRun) {
  put(CODE, {mov_r0(0x18), SWI_SEMIHOST, B_SELF});
  start_at(CODE);
  EXPECT_EQ(m.run(100), Stop::exited());
  // The `mov` and the SWI. The branch behind them is not reached, although the budget would allow
  // it.
  EXPECT_EQ(m.executed, 2u);
  EXPECT_EQ(m.cpu.regs[15], SEMIHOSTING_VECTOR);
  EXPECT_EQ(m.cpu.cpsr & 0x1F, 0x13u) << "left in Supervisor mode at the vector";
}

TEST_F(Running, UnknownSemihostingCallFailsAndReturns) {
  put(CODE, {mov_r0(0x99), SWI_SEMIHOST, B_SELF});
  start_at(CODE);
  // Three iterations: the `mov`, the SWI, and the service at the vector, which returns to the
  // instruction after the SWI.
  m.run(3);
  EXPECT_EQ(m.cpu.regs[0], SEMIHOSTING_FAILED);
  EXPECT_EQ(m.cpu.regs[15], CODE + 8);
  EXPECT_EQ(m.cpu.cpsr, 0xDFu) << "mode and state restored";
  EXPECT_EQ(m.executed, 2u) << "the service took an iteration but no instruction";
}

TEST_F(Running, SemihostingOutputIsBounded) {
  // Twice the 4096-byte limit and without a terminator, so a string write that looks for the end
  // must be stopped by the limit.
  std::vector<uint8_t> text(8192, 'x');  // no zero byte
  for (size_t i = 0; i < text.size(); ++i) mem.write8(0x10200000 + uint32_t(i), text[i]);
  // The write call takes the address of this three-word block; its length of 10000 is above the
  // limit too. The single-character call takes the address of the character.
  put(0x10300000, {1, 0x10200000, 10'000});  // handle, buffer, length
  struct Case {
    uint8_t op;
    uint32_t param;
    uint64_t bytes;
  } cases[] = {{0x04, 0x10200000, 4096}, {0x05, 0x10300000, 4096}, {0x03, 0x10200000, 1}};
  for (const auto& c : cases) {
    // The machine is shared by the cases, so each one is measured as the growth of the console
    // count.
    const uint64_t before = m.console.seen();
    put(CODE, {mov_r0(c.op), SWI_SEMIHOST, B_SELF});
    m.cpu.regs[1] = c.param;
    start_at(CODE);
    m.run(3);
    EXPECT_EQ(m.console.seen() - before, c.bytes) << int(c.op);
    // r0 held the operation number going in, so 0 shows that the service set it, for shortened
    // output as well.
    EXPECT_EQ(m.cpu.regs[0], 0u);
  }
}

TEST_F(Running, OrdinarySwiRunsTheFirmwaresHandler) {
  install_rom();
  put(CODE, {SWI_OTHER, B_SELF});
  start_at(CODE);
  // Enough for the handler to run and return, after which the core spins on the branch behind the
  // SWI.
  m.run(50);
  EXPECT_EQ(counter(1), 1u);
  EXPECT_EQ(m.cpu.regs[15], CODE + 4);
  EXPECT_EQ(m.cpu.cpsr, 0xDFu);
}

// --- instruments ---------------------------------------------------------------------

TEST_F(Running, IdleStopsAfterTheWindowWithoutNewCode) {
  put(CODE, {NOP, NOP, B_SELF});
  start_at(CODE);
  m.novelty.emplace();
  m.arm_novelty();
  m.stop_when_idle = 1000;
  EXPECT_EQ(m.run(10'000), Stop::idle());
  EXPECT_EQ(m.last_novel, 1u) << "one 16-byte bucket holds all three instructions";
  // The last new code was seen at instruction 1, and the window of 1000 runs from there.
  EXPECT_EQ(m.executed, 1001u);
  EXPECT_EQ(m.novelty->size(), 1u);
  EXPECT_EQ(m.novelty->at(CODE), 1u);
}

TEST_F(Running, ArrivalsAreAllCountedButOnlyTheFirstAreKept) {
  put(CODE, {B_SELF});
  m.watch(CODE);
  m.watch(0x000C953C);
  start_at(CODE);
  m.cpu.regs[14] = 0xABC;
  // One more than 2^16, so a 16-bit count would come out as 1. The log's sample stays at its cap
  // while the totals go on counting.
  m.run(65'537);
  EXPECT_EQ(m.enter_log.seen(), 65'537u);
  EXPECT_EQ(m.enter_log.sample().size(), ENTER_LOG_CAP);
  // Callers are keyed by the watched address together with the link register on arrival, here the
  // 0xABC set above.
  EXPECT_EQ((m.enter_callers[{CODE, 0xABC}]), 65'537u);
  EXPECT_EQ(m.enter_log.sample()[0], (Arrival{CODE, 0xABC, {0, 0, 0, 0}, 1}));
}

// A loop in the back half of a page runs through a watched address there:
// the batch must leave every arrival to the loop, whether it falls through
// to the address or runs in chains that end before it.
TEST_F(Running, AWatchedAddressDeepInAPageSeesEveryPass) {
  // All three lie in one page, and the run of no-ops from LOOP leads straight through WATCHED to
  // the tail at END.
  constexpr uint32_t LOOP = CODE + 0x800, WATCHED = CODE + 0xC00, END = CODE + 0xFF0;
  struct Case {
    const char* name;
    bool thumb;
    uint32_t nop;
    std::vector<uint32_t> tail;  // at END: count down r0, back to LOOP, return
  } cases[] = {
      {"ARM", false, NOP, {0xE2500001, 0x1AFFFE01, BX_LR}},  // subs r0, #1; bne LOOP; bx lr
      {"Thumb", true, 0x46C0, {0x3801, 0xD000, 0xE404, 0x4770}},  // subs r0, #1; beq +0; b LOOP; bx lr
  };
  for (const Case& c : cases) {
    Machine machine{EApp{0x18000000, 0, {}}, RAM_BASE, RAM_SIZE};
    map_hardware(machine);
    const uint32_t width = c.thumb ? 2 : 4;
    // Stores go a word at a time, so a Thumb no-op is doubled to fill both halves.
    for (uint32_t a = CODE; a < END; a += 4) machine.mem.write32(a, c.thumb ? c.nop | c.nop << 16 : c.nop);
    for (size_t i = 0; i < c.tail.size(); ++i) {
      const uint32_t a = END + uint32_t(i) * width;
      if (c.thumb) {
        // Thumb instructions are two bytes wide; storing single bytes, low byte first, leaves the
        // neighbouring instruction alone.
        machine.mem.write8(a, uint8_t(c.tail[i]));
        machine.mem.write8(a + 1, uint8_t(c.tail[i] >> 8));
      } else {
        machine.mem.write32(a, c.tail[i]);
      }
    }
    machine.watch(WATCHED);
    if (c.thumb) machine.cpu.cpsr |= arm7tdmi::CPSR_T;
    const uint32_t passes[] = {3};
    EXPECT_EQ(machine.call_with(LOOP, passes, 100'000), Stop::returned()) << c.name;
    // One arrival for each of the three passes. The caller is the exit address, since call_with
    // put it in the link register and the loop makes no calls.
    EXPECT_EQ((machine.enter_callers[{WATCHED, machine.exit_addr}]), 3u) << c.name;
  }
}

// --- the interrupt tick ---------------------------------------------------------------

TEST_F(Running, TickRunsEvery64InstructionsBeforeTheFetch) {
  install_rom();
  put(CODE, {B_SELF});
  start_at(CODE);
  m.cpu.cpsr &= ~0x80u;
  mem.write32(INT_FORCED_SET, 1u << 5);
  mem.write32(CPU_INT_EN, 1u << 5);
  // Ticks fall where the instruction count is a multiple of 64. At 63 the interrupt is already
  // forced and enabled but has to wait one more instruction.
  m.executed = 63;
  m.run(1);
  EXPECT_EQ(m.cpu.regs[15], CODE) << "no tick at 63";
  EXPECT_EQ(m.executed, 64u);
  m.run(1);
  EXPECT_EQ(m.cpu.cpsr & 0x1F, 0x12u) << "the tick at 64 took the IRQ before the fetch";
  // The interrupt's return address is the unexecuted instruction plus 4, which the usual `subs pc,
  // lr, #4` return takes off again.
  EXPECT_EQ(m.cpu.regs[14], CODE + 4);
  EXPECT_EQ(m.cpu.regs[15], rom_symbol("irq_handler")) << "the vector's branch ran";
}

TEST_F(Running, TimerInterruptsReachTheHandler) {
  install_rom();
  m.cpu.regs[0] = 999;  // every 1000 µs
  start_at(rom_symbol("timer_main"));
  // The half period at the end leaves room for the time taken to start the timer, so the count is
  // 10 without depending on the exact instruction.
  m.run(75 * 10'500);  // 10.5 ms of simulated time
  EXPECT_EQ(counter(0), 10u);
  EXPECT_GT(m.cpu.regs[4], 100'000u) << "the loop went on between interrupts";
}

// Calls the interrupt tick directly instead of running code. No instructions execute, so time
// stands still unless a test sets `mem.usec`.
struct Tick : Running {
  uint32_t word(uint32_t a) { return mem.read32(a); }
  void tick() { m.service_interrupts(); }
};

TEST_F(Tick, EnablesAndForcedLines) {
  mem.write32(CPU_INT_EN, 0x1);
  mem.write32(CPU_INT_EN, 0x4);  // plain memory until the tick: only this one counts
  EXPECT_EQ(word(CPU_INT_EN_STAT), 0u);
  tick();
  EXPECT_EQ(word(CPU_INT_EN_STAT), 0x4u);
  EXPECT_EQ(word(CPU_INT_EN), 0u) << "consumed";
  mem.write32(CPU_INT_EN, 0x8);
  // Both stores wait for the same tick, and the disable is applied after the enable whichever was
  // written first.
  mem.write32(CPU_INT_DIS, 0x8 | 0x4);
  tick();
  EXPECT_EQ(word(CPU_INT_EN_STAT), 0u) << "a bit in both ends up clear";

  // Pending but not enabled: shown in INT_STAT only, and no IRQ.
  m.cpu.cpsr &= ~0x80u;
  mem.int_pending = 0x10;
  tick();
  EXPECT_EQ(word(INT_STAT), 0x10u);
  EXPECT_EQ(word(CPU_INT_STAT), 0u);
  EXPECT_EQ(m.cpu.cpsr & 0x1F, 0x1Fu);

  // The second bank alone.
  mem.int_pending = 0;
  mem.int_pending_hi = 1u << 8;
  mem.write32(CPU_INT_EN + INT_BANK_HI, 1u << 8);
  m.cpu.cpsr |= 0x80;
  tick();
  // Bit 30 of the first bank's status stands for anything pending in the second bank, so a handler
  // reading the first word knows to look further.
  EXPECT_EQ(word(CPU_INT_STAT), 0x40000000u);
  EXPECT_EQ(word(INT_STAT), 0u);
  EXPECT_EQ(word(CPU_HI_INT_STAT), 1u << 8);
  EXPECT_EQ(m.cpu.cpsr & 0x1F, 0x1Fu) << "the I bit masks the offer";
  m.cpu.cpsr &= ~0x80u;
  tick();
  EXPECT_EQ(m.cpu.cpsr & 0x1F, 0x12u) << "taken once I is clear";

  // A forced line lives in its status word only.
  mem.write32(INT_FORCED_SET, 1u << 3);
  tick();
  EXPECT_EQ(word(INT_FORCED_STAT), 1u << 3);
  EXPECT_EQ(word(INT_STAT), 1u << 3);
  // Forced lines are not mixed into `int_pending`, so clearing the force removes the line without
  // touching what a device has raised.
  EXPECT_EQ(mem.int_pending, 0u);
  mem.write32(INT_FORCED_CLR, 1u << 3);
  tick();
  EXPECT_EQ(word(INT_STAT), 0u);
}

TEST_F(Tick, Timers) {
  // Period field 0 is 1 µs; the first deadline counts from the first tick.
  mem.usec = 1000;
  mem.write32(TIMER1_CFG, TIMER_ENABLE | TIMER_REPEAT);
  tick();
  EXPECT_EQ(m.timer_next[0], 1001u);
  mem.usec = 1001;
  tick();
  EXPECT_EQ(mem.int_pending & 1, 1u);
  EXPECT_EQ(m.timer_next[0], 1002u) << "re-armed from the firing tick";

  // A repeating timer fired late re-arms from now, not from the deadline.
  mem.write32(TIMER1_CFG, TIMER_ENABLE | TIMER_REPEAT | 999);
  // The deadline was 1002, so the timer is 498 µs late. It fires once and the next deadline is
  // 1500 + 1000 = 2500; the missed periods are not made up.
  mem.usec = 1500;
  tick();
  EXPECT_EQ(m.timer_next[0], 2500u);

  // One-shot: fires once, stays silent until disabled and enabled again.
  mem.read32(TIMER1_VAL);
  mem.write32(TIMER1_CFG + TIMER_STRIDE, TIMER_ENABLE | 9);
  // The first tick that sees the timer enabled sets its deadline, 2000 + 10 = 2010.
  mem.usec = 2000;
  tick();
  mem.usec = 2010;
  tick();
  EXPECT_EQ(mem.int_pending & 2, 2u);
  EXPECT_EQ(m.timer_next[1], TIMER_SPENT);
  mem.read32(TIMER2_VAL);
  mem.usec = 5000;
  tick();
  EXPECT_EQ(mem.int_pending & 2, 0u);
  // A tick has to see the timer disabled. That turns TIMER_SPENT into TIMER_IDLE, from which the
  // next enable can arm it again.
  mem.write32(TIMER1_CFG + TIMER_STRIDE, 0);
  tick();
  EXPECT_EQ(m.timer_next[1], TIMER_IDLE);
  mem.write32(TIMER1_CFG + TIMER_STRIDE, TIMER_ENABLE | 9);
  tick();
  EXPECT_EQ(m.timer_next[1], 5010u);

  // A pending timer line outlives its timer until the value word is read.
  mem.usec = 5010;
  tick();
  mem.write32(TIMER1_CFG + TIMER_STRIDE, 0);
  tick();
  EXPECT_EQ(mem.int_pending & 2, 2u);
}

TEST_F(Tick, DeadlinesNeverLandOnTheSentinels) {
  mem.write32(TIMER1_CFG, TIMER_ENABLE | TIMER_REPEAT | 15);
  mem.usec = 0xFFFFFFF0;  // + 16 wraps to exactly 0, the "not armed" word
  tick();
  // Both sentinels are passed over: 0 becomes 1, and so does 0xFFFFFFFF further down. The timer
  // fires a microsecond or two late instead of counting as unarmed or spent.
  EXPECT_EQ(m.timer_next[0], 1u);
  mem.usec = 1;
  tick();
  EXPECT_EQ(mem.int_pending & 1, 1u) << "still armed, and due";
  mem.write32(TIMER1_CFG, TIMER_ENABLE | TIMER_REPEAT | 15);
  mem.usec = 0xFFFFFFEF;  // + 16 is 0xFFFFFFFF, the "spent" word
  // Makes the timer due at this very tick, so the new deadline is computed from 0xFFFFFFEF.
  m.timer_next[0] = 0xFFFFFFEF;
  tick();
  EXPECT_EQ(m.timer_next[0], 1u);
}

TEST_F(Tick, DriveCompletionAcrossTheClockWrap) {
  mem.usec = 0xFFFFFFF0;
  mem.arm_ide_irq();
  // The completion comes 50 µs after arming: 0xFFFFFFF0 + 0x32 wraps to 0x22. A plain comparison
  // would find that deadline long passed and fire at once.
  EXPECT_EQ(mem.ide_irq_due, 0x22u);
  mem.usec = 0x21;
  tick();
  EXPECT_EQ(mem.int_pending & IDE_IRQ, 0u);
  mem.usec = 0x22;
  tick();
  EXPECT_EQ(mem.int_pending & IDE_IRQ, IDE_IRQ);
  EXPECT_EQ(mem.int_pending_hi & IDE_DMA_IRQ_HI, IDE_DMA_IRQ_HI);
  // The deadline is dropped once it has fired, so one command raises the lines once.
  EXPECT_FALSE(mem.ide_irq_due);
}

// --- PP DMA ------------------------------------------------------------------

struct Dma : Tick {
  static constexpr uint32_t MASTER = 0x60008000;
  static constexpr uint32_t CH0 = 0x60009000;
  // Sets up the channel with the command, which holds the start bit, written last. Nothing moves
  // until the next tick().
  void channel(uint32_t cmd, uint32_t ram, uint32_t per) {
    mem.write32(CH0 + DMA_RAM_ADDR, ram);
    mem.write32(CH0 + DMA_PER_ADDR, per);
    mem.write32(CH0 + DMA_CMD, cmd);
  }
};

TEST_F(Dma, NothingMovesWhileTheMasterIsOff) {
  put(0x10000000, {0xAAAA5555});
  channel(DMA_CMD_START | DMA_CMD_INTR | 0, 0x10001000, 0x10000000);
  tick();
  EXPECT_EQ(word(0x10001000), 0u);
  // The channel is not programmed again: its start bit stayed set while the master was off, and
  // enabling the master is enough to run the transfer.
  mem.write32(MASTER, DMA_MASTER_CONTROL_EN);
  tick();
  EXPECT_EQ(word(0x10001000), 0xAAAA5555u);
}

TEST_F(Dma, PeripheralToRamAndTheLatch) {
  mem.write32(MASTER, DMA_MASTER_CONTROL_EN);
  put(0x10000000, {0x01020304});
  // The size field holds the byte count less 4, so 12 moves 16 bytes. The peripheral address stays
  // put, which is why one source word fills four RAM words.
  channel(DMA_CMD_START | DMA_CMD_INTR | 12, 0x10002000, 0x10000000);  // 16 bytes, one source word
  tick();
  for (uint32_t off = 0; off < 16; off += 4) EXPECT_EQ(word(0x10002000 + off), 0x01020304u);
  EXPECT_EQ(word(0x10002010), 0u);
  EXPECT_EQ(word(CH0 + DMA_CMD), DMA_CMD_INTR | 12u) << "start cleared, size kept";
  EXPECT_EQ(word(CH0 + DMA_RAM_ADDR), 0x10002000u) << "not written back";
  EXPECT_EQ(mem.int_pending, 1u << 27);
  EXPECT_EQ(word(MASTER + DMA_MASTER_STATUS), 1u << 24);
  tick();
  EXPECT_EQ(mem.int_pending, 1u << 27) << "held until byte 3 is read";
  // Reading this byte acknowledges the interrupt. The 0x40 it returns is bit 30 of the status
  // word, and the line and master status fall at the next tick.
  EXPECT_EQ(mem.read8(CH0 + DMA_STATUS + 3), 0x40);
  tick();
  EXPECT_EQ(mem.int_pending, 0u);
  EXPECT_EQ(word(MASTER + DMA_MASTER_STATUS), 0u);
}

TEST_F(Dma, WithdrawingTheInterruptDropsTheLatch) {
  mem.write32(MASTER, DMA_MASTER_CONTROL_EN);
  channel(DMA_CMD_START | DMA_CMD_INTR, 0x10002000, 0x10000000);
  tick();
  EXPECT_EQ(mem.int_pending, 1u << 27);
  // A command without the interrupt bit releases the line at the next tick, with no read of the
  // status byte.
  mem.write32(CH0 + DMA_CMD, 0);
  tick();
  EXPECT_EQ(mem.int_pending, 0u);
  EXPECT_EQ(word(CH0 + DMA_STATUS) & DMA_STATUS_INTR, 0u);
}

TEST_F(Dma, LargestTransferStoresToOnePeripheralAddress) {
  mem.bcm.emplace(0x30000000);
  mem.write32(MASTER, DMA_MASTER_CONTROL_EN);
  channel(DMA_CMD_START | DMA_CMD_RAM_TO_PER | DMA_SIZE_MASK, 0x10000000, 0x30000000);
  tick();
  // The full size field means 65536 bytes, which is two halfwords for each word store. All of them
  // go to the base address, so the peripheral side does not advance in this direction either.
  EXPECT_EQ(mem.bcm->halfwords_written, 32'768u) << "16 384 word stores to the data port";
}

}  // namespace
}  // namespace dravenna
