// The address space: translation, region lookup, the page cache against the
// slow path, unmapped accounting and the SoC registers of the byte dispatch.
#include "memory.h"

#include <gtest/gtest.h>

#include <random>

#include "interrupts.h"
#include "machine.h"

namespace dravenna {
namespace {

// The machine's RAM region, listed as "stack" in the tests. Its end, 0x11800000, fixes two
// addresses checked after construction: the exit address is the last word, 0x117FFFFC, and the
// stack pointer starts 0x100 bytes below the end, at 0x117FFF00.
constexpr uint32_t RAM_BASE = 0x11000000;
constexpr uint32_t RAM_SIZE = 0x00800000;

// An image with a base but no bytes and a start address of 0, which is why the program counter is
// expected to be 0 on a fresh board.
EApp placeholder() { return {0x18000000, 0, {}}; }

// GoogleTest builds a new fixture for each test, so stores, aliases and pending interrupts do not
// leak from one test to the next. mem refers into m and must stay declared after it.
struct Board : ::testing::Test {
  Machine m{placeholder(), RAM_BASE, RAM_SIZE};
  Memory& mem = m.mem;
  void SetUp() override { map_hardware(m); }
};

// --- construction ----------------------------------------------------------

TEST_F(Board, RegionsInBindingOrder) {
  // The order is part of the contract, because the first region that holds an address answers for
  // it. "stack" at 0x11000000 lies inside "sdram" (0x10000000 to 0x14000000) and would be hidden
  // if it came later.
  struct Expected {
    const char* name;
    uint32_t base;
    size_t size;
  } expected[] = {
      {"image", 0x18000000, 0x00800000},  {"stack", 0x11000000, 0x00800000},  {"heap", 0x19000000, 0x04000000},
      {"sdram", 0x10000000, 0x04000000},  {"iram", 0x40000000, 0x00020000},   {"mmio-7", 0x70000000, 0x00100000},
      {"mmio-6", 0x60000000, 0x00100000}, {"mmio-c", 0xC0000000, 0x00100000}, {"ide", 0xC3000000, 0x00010000},
      {"cache", 0xF0000000, 0x00010000},  {"lcd", 0x30000000, 0x00080000},
  };
  // This has to be an ASSERT: the loop indexes regions() by the expected count and would run past
  // the end of a shorter list.
  ASSERT_EQ(mem.regions().size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(mem.regions()[i].name, expected[i].name);
    EXPECT_EQ(mem.regions()[i].base, expected[i].base) << expected[i].name;
    EXPECT_EQ(mem.regions()[i].data.size(), expected[i].size) << expected[i].name;
  }
  EXPECT_TRUE(mem.readonly().empty());
  EXPECT_EQ(mem.find_region("lcd")->data[0x1234], 0xFF);
  // An alias reads as base, size, target: 0x14000010 is 0x10 into the first one and becomes
  // 0x10000010.
  EXPECT_EQ(mem.aliases,
            (std::vector<Alias>{{0x14000000, 0x04000000, 0x10000000}, {0x90000000, 0x04000000, 0x10000000}}));
  // Entries below this index are the fixed base aliases. Windows programmed through the MMAP
  // registers are added from here on, so tests cut the list back to this length to drop them.
  EXPECT_EQ(mem.mmap_alias_floor, 2u);
  EXPECT_EQ(mem.mmap_base, 0xF000F000u);
  EXPECT_EQ(mem.usec_timer, USEC_TIMER);
  EXPECT_EQ(mem.read_overrides, (std::vector<WordValue>{{0x60007004, 0x80000000}, {0x6000603C, 0x80000000}}));
  // Each pair is a register and the int_pending bits that reading it clears: bit 0 for the first
  // timer, bit 1 for the second.
  EXPECT_EQ(mem.int_ack_on_read, (std::vector<WordValue>{{0x60005004, 1}, {0x6000500C, 2}}));
}

TEST_F(Board, CoreAndSeedsAfterConstruction) {
  EXPECT_EQ(m.cpu.cpsr, 0xDFu);
  EXPECT_EQ(m.cpu.regs[13], 0x117FFF00u);
  EXPECT_EQ(m.cpu.regs[14], 0x117FFFFCu);
  EXPECT_EQ(m.cpu.regs[15], 0u);
  EXPECT_EQ(m.exit_addr, 0x117FFFFCu);
  EXPECT_EQ(m.instr_per_usec, 75u);
  for (int r = 0; r < 13; ++r) EXPECT_EQ(m.cpu.regs[r], 0u);

  EXPECT_EQ(mem.read8(0x60000000), 0x55);
  EXPECT_EQ(mem.read32(0x6000D030), 0x20u);
  EXPECT_EQ(mem.read32(0x6000D034), 0x01u);
  EXPECT_EQ(mem.read32(0x6000D13C), 0x08u);
  EXPECT_EQ(mem.read32(0x70000030), 0x08000000u);
}

TEST_F(Board, SecondMapHardwareChangesNothingButSeeds) {
  const auto names = [&] {
    std::vector<std::string> n;
    for (const auto& r : mem.regions()) n.push_back(r.name);
    return n;
  };
  const auto before = names();
  const auto aliases = mem.aliases;
  // Overwrites a seeded register and an ordinary SDRAM word, so that the second call can be seen
  // to restore the first and leave the second alone.
  mem.write32(0x6000D030, 0);
  mem.write32(0x10000000, 0xCAFEF00D);
  map_hardware(m);
  EXPECT_EQ(names(), before);
  EXPECT_EQ(mem.aliases, aliases);
  EXPECT_EQ(mem.read_overrides.size(), 2u);
  EXPECT_EQ(mem.int_ack_on_read.size(), 2u);
  EXPECT_EQ(mem.read32(0x6000D030), 0x20u) << "the seed stores repeat";
  EXPECT_EQ(mem.read32(0x10000000), 0xCAFEF00Du);
}

TEST(Construction, EmptyImageStillSpansItsRegion) {
  // No map_hardware here: the image region comes from the constructor alone. Three bytes are
  // supplied, yet the region has the full IMAGE_SPAN, and the second field becomes the program
  // counter.
  Machine m(EApp{0x18000000, 0x18000004, {1, 2, 3}}, RAM_BASE, RAM_SIZE);
  const Region* image = m.mem.find_region("image");
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->data.size(), IMAGE_SPAN);
  EXPECT_EQ(image->data[2], 3);
  EXPECT_EQ(m.cpu.regs[15], 0x18000004u);
}

// --- translation and lookup ---------------------------------------------------

TEST_F(Board, TranslationTakesMmapWindowsThenBaseAliases) {
  // Translation applies at most one MMAP window and then at most one base alias. For "both
  // levels", 0x04000010 goes through the window to 0x14000010 and through the base alias to
  // 0x10000010. For "no chaining", 0x10 becomes 0x04000010 and stays there, although the second
  // window covers that address.
  struct Case {
    std::vector<Alias> mmap;
    uint32_t address;
    uint32_t expected;
  } cases[] = {
      {{}, 0x14000010, 0x10000010},                                                             // base alias
      {{{0, 0x02000000, 0x10000000}}, 0x100, 0x10000100},                                       // MMAP window
      {{{0x04000000, 0x02000000, 0x14000000}}, 0x04000010, 0x10000010},                         // both levels
      {{{0, 0x02000000, 0x04000000}, {0x04000000, 0x02000000, 0x10000000}}, 0x10, 0x04000010},  // no chaining
      {{}, 0x00000100, 0x00000100},                                                             // nothing hits
  };
  for (const auto& c : cases) {
    // Drops the windows of the previous case but keeps the base aliases, which the first and third
    // cases depend on.
    mem.aliases.resize(mem.mmap_alias_floor);
    mem.aliases.insert(mem.aliases.end(), c.mmap.begin(), c.mmap.end());
    EXPECT_EQ(mem.translate(c.address), c.expected) << std::hex << c.address;
  }
}

TEST_F(Board, AliasesAreOneStorage) {
  mem.write32(0x10000000, 0x11223344);
  EXPECT_EQ(mem.read32(0x14000000), 0x11223344u);
  EXPECT_EQ(mem.read32(0x90000000), 0x11223344u);
  mem.write8(0x14000004, 0xAB);
  EXPECT_EQ(mem.read8(0x10000004), 0xAB);
  // "stack" lies in front of "sdram" and answers through every view.
  mem.write32(0x11000000, 0xDEADBEEF);
  EXPECT_EQ(mem.read32(0x15000000), 0xDEADBEEFu);
  EXPECT_EQ(mem.read32(0x91000000), 0xDEADBEEFu);
  // Offset 0x01000000 of "sdram" is the same address as the start of "stack". It stays 0 because a
  // store goes to one region only, not to each one that overlaps.
  EXPECT_EQ(mem.find_region("sdram")->data[0x01000000], 0);
  EXPECT_EQ(mem.read32(0x10000003), 0x11223344u) << "the word paths ignore the low bits";
}

TEST_F(Board, UnmappedAccessesAreTalliedPerPage) {
  // The tally is keyed by page, so accesses at 0x50001230 to 0x50001233 are all counted under
  // 0x50001000.
  const uint32_t hole = 0x50001230;
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(mem.read8(hole + i), 0);
  EXPECT_EQ(mem.unmapped[0x50001000].reads, 4u);
  EXPECT_EQ(mem.read32(hole), 0u);
  EXPECT_EQ(mem.unmapped[0x50001000].reads, 8u) << "a slow word read is four byte reads";
  mem.write8(hole, 0x77);
  EXPECT_EQ(mem.unmapped[0x50001000].writes, 1u);
  // The store was counted but kept nowhere, so the byte still reads 0. This read also brings the
  // count from 8 to 9, the value that must survive the internal read below.
  EXPECT_EQ(mem.read8(hole), 0);
  mem.internal = true;
  mem.read8(hole);
  mem.internal = false;
  EXPECT_EQ(mem.unmapped[0x50001000].reads, 9u) << "the machine's own accesses are not the firmware's";
  EXPECT_EQ(mem.unmapped.size(), 1u);
}

TEST_F(Board, ReadOnlyStoresFallThroughToTheNextWritableRegion) {
  // Index 0 puts the region in front of "sdram", so it is the first match for loads from its
  // range.
  mem.insert_region(0, {"rom", 0x10000000, std::vector<uint8_t>(0x2000, 0x5A)});
  mem.mark_readonly("rom");
  mem.write32(0x10000000, 0x01020304);
  EXPECT_EQ(mem.read32(0x10000000), 0x5A5A5A5Au) << "reads see the read-only region";
  // Words are little-endian, so the first byte of 0x01020304 is 0x04.
  EXPECT_EQ(mem.find_region("sdram")->data[0], 0x04) << "the store went behind it";
  mem.insert_region(0, {"rom2", 0x50000000, std::vector<uint8_t>(0x1000)});
  mem.mark_readonly("rom2");
  mem.write8(0x50000000, 1);
  EXPECT_EQ(mem.unmapped[0x50000000].writes, 1u) << "nothing writable behind it";
}

TEST(Capped, KeepsTheFirstRowsAndCountsAll) {
  Capped<int> log(256);
  for (int i = 0; i < 770; ++i) log.push(i);
  EXPECT_EQ(log.seen(), 770u);
  ASSERT_EQ(log.sample().size(), 256u);
  EXPECT_EQ(log.sample().front(), 0);
  EXPECT_EQ(log.sample().back(), 255);
}

// --- the page cache ----------------------------------------------------------

// Whenever the cache answers, it must agree with the slow path.
void expect_cache_agrees(Memory& mem, const std::vector<uint32_t>& addresses) {
  for (uint32_t a : addresses) {
    for (bool write : {false, true}) {
      const auto fast = mem.fast_region(a, write);
      // An empty answer is allowed, since the cache may decline a page. This helper therefore
      // proves that answers are right, not that there are any; the tests that expect a true
      // fast_region cover that.
      if (!fast) continue;
      EXPECT_EQ(fast, write ? mem.locate_write(a) : mem.locate(a)) << std::hex << a << " write " << write;
    }
  }
}

std::vector<uint32_t> edges(const Memory& mem) {
  std::vector<uint32_t> points;
  const auto around = [&](uint32_t a) {
    // The offsets reach both sides of a boundary by a byte, a word and a page, where a
    // page-grained cache is most likely to differ from a byte-exact lookup. The sum is 64-bit and
    // the cast wraps it, so -4 from address 0 gives 0xFFFFFFFC.
    for (int64_t d : {-4097, -4096, -4095, -5, -4, -1, 0, 1, 3, 4, 0xFFF, 0x1000, 0x1001})
      points.push_back(uint32_t(a + d));
  };
  for (const auto& r : mem.regions()) {
    around(r.base);
    around(r.base + uint32_t(r.data.size()));
  }
  for (const auto& a : mem.aliases) {
    around(a.base);
    around(a.base + a.size);
  }
  for (uint32_t device : {0x60004000u, 0x60005000u, 0x60007000u, 0x60006000u, 0x60009000u, 0x6000B000u, 0x70000000u,
                          0x7000C000u, 0xC3000000u, 0xF000F000u, 0x30000000u})
    around(device);
  // The fixed seed gives the same addresses on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (int i = 0; i < 2000; ++i) points.push_back(rng());
  return points;
}

TEST_F(Board, CacheAgreesWithTheSlowPathEverywhere) {
  expect_cache_agrees(mem, edges(mem));
  // The MMAP unit maps logical 0 to SDRAM (two windows) and the cache follows.
  mem.write32(0xF000F008, 0x00003A00);
  mem.write32(0xF000F00C, 0x10000F84);
  // The points are computed again because they are taken from mem.aliases, which now also holds
  // the MMAP windows.
  expect_cache_agrees(mem, edges(mem));
  map_hardware(m);
  expect_cache_agrees(mem, edges(mem));
}

TEST_F(Board, ShadowingRegionEndingInsideAPageLeavesItToTheSlowPath) {
  // An earlier region that ends 0x11C bytes into a page the later one covers.
  mem.insert_region(0, {"patch", 0x10100000, std::vector<uint8_t>(0x11C, 0xEE)});
  // 0x200 is past the patch's 0x11C bytes but in the same page, so one page is served by two
  // regions. A cached page has a single region, so it must decline here.
  mem.write8(0x10100200, 0x42);
  EXPECT_FALSE(mem.fast_region(0x10100000, false));
  EXPECT_EQ(mem.read32(0x10100000), 0xEEEEEEEEu);
  EXPECT_EQ(mem.read8(0x10100200), 0x42) << "the rest of the page comes from sdram";
  EXPECT_EQ(mem.find_region("sdram")->data[0x100200], 0x42);
  EXPECT_TRUE(mem.fast_region(0x10101000, false)) << "the next page is whole";
}

// Word stores in a region whose base is not a multiple of 4 land on their
// own bytes (the page cache keeps flags in a store pointer's low bits).
TEST_F(Board, UnalignedRegionBasesKeepWordStoresInPlace) {
  for (uint32_t skew : {1u, 2u, 3u}) {
    const uint32_t base = 0x50000000 + skew;
    // Three pages guarantee that the page at 0x50001000 lies wholly inside the region despite the
    // skew. With skew 1 the store begins at data offset 0xFFF, so an offset rounded down to a
    // multiple of 4 would hit the wrong bytes.
    mem.replace_regions({{"odd", base, std::vector<uint8_t>(3 * PAGE)}});
    mem.write32(0x50001000, 0x44332211);
    const Bytes& d = mem.find_region("odd")->data;
    const uint32_t at = 0x50001000 - base;
    EXPECT_EQ(d[at], 0x11) << skew;
    EXPECT_EQ(d[at + 3], 0x44) << skew;
    EXPECT_EQ(mem.read32(0x50001000), 0x44332211u) << skew;
  }
}

// A block store of n words (an STM) is n word stores: every length at the
// start and at the end of a page, with the words beside it untouched, and a
// block load gives the same words back.
TEST_F(Board, BlockTransfersMoveExactlyTheirWords) {
  constexpr uint32_t GUARD = 0xA5A5A5A5;
  for (uint32_t n = 1; n <= 16; ++n) {
    // The second start makes the block end with the last word of its page, so the guard words
    // after it are in the next page.
    for (uint32_t at : {0x10200040u, 0x10201000u - 4 * n}) {
      for (uint32_t a = at - 8; a < at + 4 * n + 8; a += 4) mem.write32(a, GUARD);
      uint32_t words[16];
      // Each word differs by index and by length: for n = 3 the third is 0x33333333 ^ 0x03000000 =
      // 0x30333333. The low byte is never 0xA5, so no word can pass for a guard. The sixteenth
      // product wraps, which is well defined for unsigned values.
      for (uint32_t i = 0; i < n; ++i) words[i] = 0x11111111u * (i + 1) ^ (n << 24);
      mem.write_block(at, words, n);
      for (uint32_t a = at - 8; a < at + 4 * n + 8; a += 4) {
        const bool inside = a >= at && a < at + 4 * n;
        ASSERT_EQ(mem.read32(a), inside ? words[(a - at) / 4] : GUARD) << n << " at " << std::hex << a;
      }
      uint32_t out[16];
      // The result is read through the returned pointer and not through out, so the test does not
      // require that out was filled.
      const void* got = mem.read_block(at, out, n);
      ASSERT_EQ(std::memcmp(got, words, 4 * n), 0) << n;
    }
  }
}

TEST_F(Board, RegionStartingInsideAPageLeavesItToTheSlowPath) {
  // An earlier region that begins 0x80 bytes into a page the later one covers.
  mem.insert_region(0, {"patch", 0x10300080, std::vector<uint8_t>(0x40)});
  mem.write8(0x10300090, 0x42);
  mem.write32(0x10300000, 0x01020304);
  // The page's first byte belongs to "sdram" and so does its last. Checking only the ends would
  // cache the whole page as "sdram" and send the store at 0x10300090 past the patch.
  EXPECT_FALSE(mem.fast_region(0x10300000, false));
  EXPECT_FALSE(mem.fast_region(0x10300000, true));
  EXPECT_EQ(mem.find_region("patch")->data[0x10], 0x42);
  EXPECT_EQ(mem.find_region("sdram")->data[0x300090], 0);
  EXPECT_EQ(mem.read32(0x10300000), 0x01020304u);
  EXPECT_EQ(mem.read8(0x10300090), 0x42);
}

TEST_F(Board, DevicePagesHaveNoFastPathAndPlainMmioDoes) {
  EXPECT_FALSE(mem.fast_region(0x60007004, false)) << "a read override";
  EXPECT_EQ(mem.read32(0x60007004), 0x80000000u);
  EXPECT_FALSE(mem.fast_region(0x60005010, false)) << "the microsecond counter";
  EXPECT_FALSE(mem.fast_region(0x60009000, false)) << "DMA status latches";
  EXPECT_TRUE(mem.fast_region(0x60004000, false)) << "the interrupt controller is plain memory";
  EXPECT_TRUE(mem.fast_region(0x10000000, true));
}

TEST_F(Board, PlainWordsBesideDeviceRegistersKeepTheirMeaning) {
  // 0x60005000 shares its page with the microsecond counter and the timers'
  // acknowledge words; the words around them are plain memory.
  mem.write32(0x60005000, 0xC00003E7);
  EXPECT_EQ(mem.read32(0x60005000), 0xC00003E7u);
  EXPECT_EQ(mem.read8(0x60005003), 0xC0);
  mem.usec = 1234;
  mem.int_pending = 1;
  EXPECT_EQ(mem.read32(USEC_TIMER), 1234u);
  EXPECT_EQ(mem.read32(TIMER1_VAL), 0u);
  EXPECT_EQ(mem.int_pending, 0u);
  // A layout change reaches the word cache too.
  mem.insert_region(0, {"over", 0x60005000, std::vector<uint8_t>(16, 0x11)});
  // The same word was read above through the old layout. A word cache that outlived the insertion
  // would still return 0xC00003E7.
  EXPECT_EQ(mem.read32(0x60005000), 0x11111111u);
  mem.write32(0x60005008, 0x22222222);
  EXPECT_EQ(mem.find_region("over")->data[8], 0x22);
}

TEST_F(Board, MmapReprogrammingIsSeenByTheVeryNextAccess) {
  mem.write32(0x10000100, 0xFEEDFACE);
  // Reading before the window exists gives the cache a chance to remember logical page 0 as
  // unmapped, which the register stores below must undo.
  EXPECT_EQ(mem.read32(0x100), 0u) << "nothing at logical 0 yet";
  mem.write32(0xF000F000, 0x00003C00);
  mem.write32(0xF000F004, 0x10000F84);
  EXPECT_EQ(mem.read32(0x100), 0xFEEDFACEu);
  mem.write32(0xF000F004, 0x00000F84);  // identity: the window is off
  EXPECT_EQ(mem.read32(0x100), 0u);
}

// --- SoC registers of the dispatch ---------------------------------------------------

TEST_F(Board, SocRegisters) {
  EXPECT_EQ(mem.read8(PROC_ID), 0x55);
  mem.write32(COP_STATUS, 0);
  // The stored 0 does not show: reads of this register give a fixed value.
  EXPECT_EQ(mem.read32(COP_STATUS), 0x80000000u);
  EXPECT_EQ(mem.read8(0x60007007), 0x80);
  EXPECT_EQ(mem.read32(PLL_STATUS), 0x80000000u);

  mem.usec = 0x12345678;
  EXPECT_EQ(mem.read32(USEC_TIMER), 0x12345678u);
  EXPECT_EQ(mem.read8(USEC_TIMER + 1), 0x56);

  mem.int_pending = 0x3;
  EXPECT_EQ(mem.read32(TIMER1_VAL), 0u);
  EXPECT_EQ(mem.int_pending, 0x2u) << "TIMER1's line dropped, TIMER2's kept";
  // A byte read anywhere in the word acknowledges the timer, here at offset 2.
  mem.read8(TIMER2_VAL + 2);
  EXPECT_EQ(mem.int_pending, 0u);

  // The memory-bus controller's two filtered bytes.
  mem.write8(0x70000033, 0x00);
  // Bit 3 of this byte reads as set whatever is stored: 0x00 gives 0x08, and 0x40 gives 0x48.
  EXPECT_EQ(mem.read8(0x70000033), 0x08);
  mem.write8(0x70000033, 0x40);
  EXPECT_EQ(mem.read8(0x70000033), 0x48);
  mem.write32(0x7000003C, 0x00000000);
  mem.write32(0x7000003C, 0x01000000);
  // Storing 0x01 in the top byte reads back as 0x81. The added bit goes away again when the next
  // store has a top byte of 0.
  EXPECT_EQ(mem.read32(0x7000003C), 0x81000000u);
  mem.write32(0x7000003C, 0x00123456);
  EXPECT_EQ(mem.read32(0x7000003C), 0x00123456u);
}

TEST_F(Board, DmaStatusLatchClearsOnlyOnAFirmwareReadOfByte3) {
  const uint32_t status = 0x60009004;
  mem.write32(status, 0x40000010);
  EXPECT_EQ(mem.read8(status + 2), 0x00);
  // The read that clears the latch still returns the old value. Bit 30 is seen once here and is
  // gone on the next line, while the low bits remain.
  EXPECT_EQ(mem.read32(status), 0x40000010u) << "byte 2 did not clear";
  EXPECT_EQ(mem.read32(status), 0x00000010u);
  mem.write32(0x6000B064, 0x40000020);
  mem.internal = true;
  EXPECT_EQ(mem.read32(0x6000B064), 0x40000020u);
  mem.internal = false;
  EXPECT_EQ(mem.read32(0x6000B064), 0x40000020u) << "the tick's read did not clear";
  EXPECT_EQ(mem.read32(0x6000B064), 0x00000020u);
}

// Also where nothing else in the page keeps it off the page cache.
TEST_F(Board, CpuCtrlSleepsOnWordStoresOnly) {
  // The second pass removes the read overrides for good, so the pass that needs them has to come
  // first.
  for (const bool plain_page : {false, true}) {
    if (plain_page) {
      mem.read_overrides.clear();
      // read_overrides was edited directly, so what the cache derived from it has to be discarded
      // by hand.
      mem.invalidate_fast();
      ASSERT_TRUE(mem.page_is_plain(0x60007000));
    }
    mem.cpu_sleep = false;
    mem.write8(0x60007003, 0x80);
    // This halfword covers bytes 2 and 3 and puts the same 0x80 in the top byte as the word store
    // below. Only the width of the access differs.
    mem.write16(0x60007002, 0x8000);
    EXPECT_FALSE(mem.cpu_sleep) << plain_page;
    mem.write32(0x60007000, 0x80000000);
    EXPECT_TRUE(mem.cpu_sleep) << plain_page;
    EXPECT_EQ(mem.read32(0x60007000), 0x80000000u) << "the value lands in the region";
  }
}

TEST_F(Board, MmapWindowsBecomeAliases) {
  // Skips the two base aliases, leaving just the windows built from the MMAP registers.
  const auto mmap_aliases = [&] { return std::vector<Alias>(mem.aliases.begin() + 2, mem.aliases.end()); };
  mem.write32(0xF000F008, 0x00003A00);
  mem.write32(0xF000F00C, 0x10000F84);
  // With 0x3A00 the window answers at 0 and again at 0x04000000, 0x02000000 bytes each, and bit 26
  // of the address carries over into the target. With 0x3C00 below it is one range of 0x04000000
  // bytes.
  EXPECT_EQ(mmap_aliases(),
            (std::vector<Alias>{{0x04000000, 0x02000000, 0x14000000}, {0x00000000, 0x02000000, 0x10000000}}));
  mem.write32(0xF000F008, 0x00003C00);
  EXPECT_EQ(mmap_aliases(), (std::vector<Alias>{{0x00000000, 0x04000000, 0x10000000}}));
  mem.write32(0xF000F00C, 0x00000F84);
  // PHYSICAL now equals LOGICAL in the compared bits, so the window would map addresses to
  // themselves and gets no alias. The registers still read back what was stored.
  EXPECT_TRUE(mmap_aliases().empty());
  EXPECT_EQ(mem.read32(0xF000F008), 0x00003C00u);
  EXPECT_EQ(mem.read8(0xF000F00D), 0x0F);
}

TEST_F(Board, MmapIntermediateStatesAreRebuiltByteByByte) {
  // LOGICAL 0x00003C00 stored byte by byte, then PHYSICAL 0x10000F84.
  std::vector<size_t> counts;
  // Both words in little-endian order, LOGICAL first. The 0x10 that moves the target to 0x10000000
  // is the last byte, so only the eighth store produces an alias.
  const uint8_t bytes[] = {0x00, 0x3C, 0x00, 0x00, 0x84, 0x0F, 0x00, 0x10};
  for (uint32_t i = 0; i < 8; ++i) {
    mem.write8(0xF000F000 + i, bytes[i]);
    counts.push_back(mem.aliases.size() - 2);
  }
  // Every intermediate state is rebuilt; the window maps only once PHYSICAL's
  // compared bits (31..26 here) differ from LOGICAL's.
  EXPECT_EQ(counts, (std::vector<size_t>{0, 0, 0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(mem.aliases.back(), (Alias{0x00000000, 0x04000000, 0x10000000}));
  // A window with only one of its words non-zero is not skipped by the zero
  // test: it is installed because its compared bits differ.
  mem.write32(0xF000F010, 0x10003C00);
  // Two base aliases, the window built above and the new one. The new window's PHYSICAL word is
  // still 0, so 0x10000000 maps to 0.
  EXPECT_EQ(mem.aliases.size(), 4u);
  EXPECT_EQ(mem.aliases.back(), (Alias{0x10000000, 0x04000000, 0x00000000}));
}

}  // namespace
}  // namespace dravenna
