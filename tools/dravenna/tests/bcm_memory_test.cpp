#include "bcm_memory.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace dravenna {
namespace {

using Entries = std::vector<std::pair<uint32_t, uint16_t>>;

Entries entries(const HalfwordMemory& mem, uint32_t lo = 0, uint64_t hi = uint64_t{1} << 32) {
  Entries out;
  mem.for_each_in(lo, hi, [&](uint32_t addr, uint16_t value) { out.emplace_back(addr, value); });
  return out;
}

Entries all_entries(const HalfwordMemory& mem) {
  Entries out;
  mem.for_each([&](uint32_t addr, uint16_t value) { out.emplace_back(addr, value); });
  return out;
}

TEST(HalfwordMemory, WrittenZerosArePresentAndAbsentOnesAreNot) {
  HalfwordMemory mem;
  EXPECT_EQ(mem.get(0x000E0000), 0);
  EXPECT_FALSE(mem.contains(0x000E0000));
  mem.set(0x000E0000, 0);
  mem.set(0x000E0002, 0xBEEF);
  mem.set(0x000E0002, 0x1234);  // overwriting adds no entry
  EXPECT_TRUE(mem.contains(0x000E0000));
  EXPECT_FALSE(mem.contains(0x000E0004));
  EXPECT_EQ(mem.count(), 2u);
  EXPECT_EQ(all_entries(mem), (Entries{{0x000E0000, 0}, {0x000E0002, 0x1234}}));
}

TEST(HalfwordMemory, WalksAscendingAcrossPagesWrittenOutOfOrder) {
  HalfwordMemory mem;
  mem.set(0xFFFFFFFE, 7);
  mem.set(0x10000400, 6);
  mem.set(0x0000FFFE, 5);
  mem.set(0x00010000, 4);
  mem.set(0x00000000, 3);
  EXPECT_EQ(all_entries(mem), (Entries{{0x00000000, 3}, {0x0000FFFE, 5}, {0x00010000, 4}, {0x10000400, 6},
                                       {0xFFFFFFFE, 7}}));
}

// An odd latch value gives cells of their own, interleaved in address order.
TEST(HalfwordMemory, OddAddressesAreDistinctCellsInTheSameOrder) {
  HalfwordMemory mem;
  mem.set(0x00020002, 0xAAAA);
  mem.set(0x00020001, 0x1111);
  mem.set(0x00020003, 0x3333);
  mem.set(0x00030001, 0x5555);
  EXPECT_EQ(mem.get(0x00020002), 0xAAAA);
  EXPECT_EQ(mem.get(0x00020001), 0x1111);
  EXPECT_EQ(mem.get(0x00020000), 0);
  EXPECT_EQ(mem.count(), 4u);
  EXPECT_EQ(all_entries(mem),
            (Entries{{0x00020001, 0x1111}, {0x00020002, 0xAAAA}, {0x00020003, 0x3333}, {0x00030001, 0x5555}}));
  EXPECT_EQ(entries(mem, 0x00020002, 0x00030001), (Entries{{0x00020002, 0xAAAA}, {0x00020003, 0x3333}}));
}

TEST(HalfwordMemory, RangeWalkIsHalfOpen) {
  HalfwordMemory mem;
  for (uint32_t a = 0x000DFFFC; a < 0x000E0008; a += 2) mem.set(a, uint16_t(a));
  EXPECT_EQ(entries(mem, 0x000E0000, 0x000E0004), (Entries{{0x000E0000, 0x0000}, {0x000E0002, 0x0002}}));
  EXPECT_EQ(entries(mem, 0x000DFFFE, 0x000E0000), (Entries{{0x000DFFFE, 0xFFFE}}));
  EXPECT_TRUE(entries(mem, 0x000E0004, 0x000E0004).empty());
}

TEST(HalfwordMemory, RunsCrossPagesAndReadAbsentAsZero) {
  HalfwordMemory mem;
  const std::vector<uint16_t> picture = {1, 2, 3, 4, 5, 6};
  mem.write_run(0x0001FFFA, picture.size(), picture.data());
  EXPECT_EQ(mem.count(), picture.size());
  EXPECT_EQ(mem.get(0x0001FFFE), 3);
  EXPECT_EQ(mem.get(0x00020000), 4);

  std::vector<uint16_t> out(10, 0xFFFF);
  mem.read_run(0x0001FFF8, out.size(), out.data());
  EXPECT_EQ(out, (std::vector<uint16_t>{0, 1, 2, 3, 4, 5, 6, 0, 0, 0}));
  mem.read_run(0x00500000, 3, out.data());  // a page never touched
  EXPECT_EQ(out[0] | out[1] | out[2], 0);
}

TEST(HalfwordMemory, RunsWrapAtTheTopOfTheAddressSpace) {
  HalfwordMemory mem;
  const std::vector<uint16_t> in = {9, 8, 7};
  mem.write_run(0xFFFFFFFC, in.size(), in.data());
  EXPECT_EQ(all_entries(mem), (Entries{{0x00000000, 7}, {0xFFFFFFFC, 9}, {0xFFFFFFFE, 8}}));
  std::vector<uint16_t> out(3);
  mem.read_run(0xFFFFFFFC, out.size(), out.data());
  EXPECT_EQ(out, in);
}

// A run that starts and ends inside bitmap words and spans whole ones.
TEST(HalfwordMemory, RunCountsOnlyNewEntries) {
  HalfwordMemory mem;
  mem.set(0x00000080, 1);
  mem.set(0x00000200, 1);
  std::vector<uint16_t> in(300, 0);
  mem.write_run(0x0000007E, in.size(), in.data());
  EXPECT_EQ(mem.count(), 300u);
  EXPECT_EQ(mem.get(0x00000080), 0);
  EXPECT_TRUE(mem.contains(0x0000007E + 2 * 299));
  EXPECT_FALSE(mem.contains(0x0000007E + 2 * 300));
}

// Keeping a run in place is writing back what reading it gives: written
// halfwords keep their values, absent ones become present zeros, across
// pages, into pages never touched, and on odd cells.
TEST(HalfwordMemory, KeepingARunWritesBackWhatItReads) {
  struct Case {
    uint32_t addr;
    size_t halfwords;
  };
  for (const Case& c : {Case{0x0001FF00, 300}, Case{0x000E0000, 76800}, Case{0x00500000, 3}, Case{0x00020001, 4}}) {
    HalfwordMemory kept, rewritten;
    for (HalfwordMemory* mem : {&kept, &rewritten}) {
      mem->set(0x0001FF80, 0x1234);
      mem->set(0x00020002, 0xBEEF);
      mem->set(0x00020003, 0x5555);
      mem->set(0x000F0000, 0x0F0F);
    }
    kept.keep_run(c.addr, c.halfwords);
    std::vector<uint16_t> run(c.halfwords);
    rewritten.read_run(c.addr, run.size(), run.data());
    rewritten.write_run(c.addr, run.size(), run.data());
    EXPECT_EQ(all_entries(kept), all_entries(rewritten)) << std::hex << c.addr;
  }
}

// Runs kept one after another over one page, from its start and from inside
// it: each makes present what the earlier ones left absent.
TEST(HalfwordMemory, KeptRunsAddUp) {
  struct Step {
    uint32_t addr;
    size_t halfwords;
    size_t present;  // in all, afterwards
  };
  HalfwordMemory mem;
  for (const Step& s : {Step{0x00010000, 10, 10}, Step{0x00010100, 10, 20}, Step{0x00010000, 0x80, 0x8A},
                        Step{0x00010010, 0x200, 0x208}, Step{0x00010000, 0x100, 0x208}}) {
    mem.keep_run(s.addr, s.halfwords);
    EXPECT_EQ(mem.count(), s.present) << std::hex << s.addr << " + " << s.halfwords;
  }
  EXPECT_TRUE(mem.contains(0x00010000 + 2 * 0x207));
  EXPECT_FALSE(mem.contains(0x00010000 + 2 * 0x208));
}

// A claimed run lands in the window the last store opened: never on a
// watched halfword, whichever side of it the window lies, and never past
// its page; a refused claim changes nothing. Copies and moves keep watching.
TEST(HalfwordMemory, ClaimsStayOffWatchedHalfwords) {
  constexpr uint32_t WATCHED = 0x00040120;
  struct Case {
    uint32_t opened;  // the store before the claim
    uint32_t addr;
    uint32_t pairs;
    bool taken;
  };
  const Case cases[] = {
      {0x00040000, 0x00040110, 4, true},       // up to the watched halfword
      {0x00040000, 0x00040112, 4, false},      // onto it
      {0x00040000, 0x00040122, 1, false},      // past it, from the window below
      {0x00040122, 0x00040122, 4, true},       // past it, from the window above
      {0x00040122, 0x0004011E, 1, false},      // back across it
      {0x00040120, 0x00040120, 1, false},      // opened on it
      {0x0004FF00, 0x0004FFF8, 2, true},       // to the end of the page
      {0x0004FF00, 0x0004FFFC, 2, false},      // across it
      {0x0004FF00, 0x0004FFF9, 1, false},      // an odd address
      {0x00050000, 0x00040100, 1, false},      // another page
  };
  HalfwordMemory watching;
  watching.watch(WATCHED, WATCHED + 2);
  for (const Case& c : cases) {
    for (int how = 0; how < 3; ++how) {
      // Copied, moved, assigned.
      HalfwordMemory source = watching;
      std::optional<HalfwordMemory> made;
      if (how == 0) {
        made.emplace(source);
      } else if (how == 1) {
        made.emplace(std::move(source));
      } else {
        made.emplace();
        *made = source;
      }
      HalfwordMemory& mem = *made;
      mem.set(c.opened, 7);
      const Entries before = all_entries(mem);
      const bool taken = mem.claim_pairs(c.addr, c.pairs, [&](uint16_t* cells) {
        for (uint32_t i = 0; i < 2 * c.pairs; ++i) cells[i] = uint16_t(0x100 + i);
      });
      EXPECT_EQ(taken, c.taken) << std::hex << c.addr << " " << how;
      if (!taken) {
        EXPECT_EQ(all_entries(mem), before);
        continue;
      }
      for (uint32_t i = 0; i < 2 * c.pairs; ++i) EXPECT_EQ(mem.get(c.addr + 2 * i), 0x100 + i);
      EXPECT_EQ(mem.count(), before.size() + 2 * c.pairs - (c.opened - c.addr < 4 * c.pairs));
    }
  }
}

TEST(HalfwordMemory, CopiesAreDeepAndMovesLeaveAnEmptyUsableSource) {
  HalfwordMemory a;
  a.set(0x000E0000, 1);
  a.set(0x00000001, 2);
  HalfwordMemory copy = a;
  copy.set(0x000E0000, 9);
  EXPECT_EQ(a.get(0x000E0000), 1);
  EXPECT_EQ(copy.get(0x00000001), 2);

  HalfwordMemory moved = std::move(a);
  // The source forgot its cached pages: writing it again touches only itself.
  a.set(0x000E0000, 5);  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(moved.get(0x000E0000), 1);
  EXPECT_EQ(moved.count(), 2u);
  EXPECT_EQ(a.count(), 1u);

  moved = copy;
  EXPECT_EQ(moved.get(0x000E0000), 9);
  moved.clear();
  EXPECT_EQ(moved.count(), 0u);
  EXPECT_EQ(moved.get(0x000E0000), 0);
  EXPECT_TRUE(all_entries(moved).empty());
}

}  // namespace
}  // namespace dravenna
