#include "nor.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using dravenna::Nor;
using dravenna::NorMode;
using dravenna::NorOp;

Nor chip() { return Nor::sst39wf800a({{0x20000000, 0x100000}, {0, 0x100000}}, {"flash", "flash-low"}); }

// A halfword store as the bus delivers it: low byte at the even offset, then the high byte.
std::optional<NorOp> store16(Nor& nor, uint32_t off, uint16_t val) {
  EXPECT_FALSE(nor.write(off, uint8_t(val)));
  return nor.write(off + 1, uint8_t(val >> 8));
}

uint16_t read16(const Nor& nor, uint32_t off) {
  const auto lo = nor.read(off);
  const auto hi = nor.read(off + 1);
  EXPECT_TRUE(lo && hi);
  return uint16_t(hi.value_or(0) << 8 | lo.value_or(0));
}

// The boot ROM's unlock: byte offsets 0xAAAA and 0x5554 are words 0x5555 and 0x2AAA.
void unlock(Nor& nor, uint8_t command) {
  EXPECT_FALSE(store16(nor, 0xAAAA, 0x00AA));
  EXPECT_FALSE(store16(nor, 0x5554, 0x0055));
  EXPECT_FALSE(store16(nor, 0xAAAA, command));
}

TEST(NorChip, StartsSilentInReadArrayMode) {
  const Nor nor = chip();
  EXPECT_EQ(nor.mfr, 0x00BF);
  EXPECT_EQ(nor.dev, 0x273F);
  EXPECT_EQ(nor.sector, 0x1000u);
  EXPECT_EQ(nor.mode, NorMode::Array);
  EXPECT_EQ(nor.seq, 0);
  EXPECT_FALSE(nor.pending_lo);
  EXPECT_FALSE(nor.intercepts());
  EXPECT_FALSE(nor.read(0));
  EXPECT_FALSE(nor.read(1));
}

TEST(NorChip, HitFindsTheFirstWindowOnTheRawAddress) {
  const Nor nor = chip();
  EXPECT_EQ(nor.hit(0x20000000), 0u);
  EXPECT_EQ(nor.hit(0x200FFFFF), 0xFFFFFu);
  EXPECT_EQ(nor.hit(0x0000AAAA), 0xAAAAu);
  EXPECT_FALSE(nor.hit(0x20100000));
  EXPECT_FALSE(nor.hit(0x00100000));
  EXPECT_FALSE(nor.hit(0x1FFFFFFF));
  // Overlapping windows: list order decides.
  const Nor overlapping = Nor::sst39wf800a({{0x1000, 0x100}, {0x1080, 0x100}}, {});
  EXPECT_EQ(overlapping.hit(0x1090), 0x90u);
  EXPECT_EQ(overlapping.hit(0x1100), 0x80u);
}

TEST(NorChip, AutoselectAnswersIdentityWordsHighByteAtOddOffsets) {
  Nor nor = chip();
  unlock(nor, 0x90);
  EXPECT_EQ(nor.mode, NorMode::Autoselect);
  EXPECT_TRUE(nor.intercepts());
  EXPECT_TRUE(nor.take_mode_change());
  EXPECT_FALSE(nor.take_mode_change());
  EXPECT_EQ(nor.read(1), 0x00);
  EXPECT_EQ(nor.read(3), 0x27);
  for (uint32_t base : {0u, 8u, 0x1000u, 0xFFFF8u}) {
    EXPECT_EQ(read16(nor, base + 0), 0x00BF) << base;
    EXPECT_EQ(read16(nor, base + 2), 0x273F) << base;
    EXPECT_EQ(read16(nor, base + 4), 0x0000) << base;
    EXPECT_EQ(read16(nor, base + 6), 0x0000) << base;
  }
  EXPECT_FALSE(store16(nor, 0x1234, 0x00F0));
  EXPECT_EQ(nor.mode, NorMode::Array);
  EXPECT_TRUE(nor.take_mode_change());
  EXPECT_FALSE(nor.read(0));
}

TEST(NorChip, CfiGeometryFollowsTheSectorSize) {
  Nor nor = chip();
  unlock(nor, 0x98);
  ASSERT_EQ(nor.mode, NorMode::Cfi);
  EXPECT_EQ(read16(nor, 0x20), 0x0051);
  EXPECT_EQ(read16(nor, 0x5A), 0x00FF);  // blocks minus one, low byte
  EXPECT_EQ(read16(nor, 0x5C), 0x0000);
  EXPECT_EQ(read16(nor, 0x5E), 0x0010);  // block size / 256
  EXPECT_EQ(nor.read(0x21), 0x00);       // odd offset: the high byte
  // A part with 64 KiB blocks would describe 16 of them.
  nor.sector = 0x10000;
  EXPECT_EQ(read16(nor, 0x5A), 0x000F);
  EXPECT_EQ(read16(nor, 0x5E), 0x0000);
}

TEST(NorChip, QueryModesFollowTheSequenceWithoutLeavingTheMode) {
  Nor nor = chip();
  unlock(nor, 0x90);
  ASSERT_TRUE(nor.take_mode_change());
  // From autoselect straight into CFI, and an ignored cycle leaves the mode alone.
  unlock(nor, 0x98);
  EXPECT_EQ(nor.mode, NorMode::Cfi);
  EXPECT_TRUE(nor.take_mode_change());
  EXPECT_FALSE(store16(nor, 0x10, 0x1234));
  EXPECT_EQ(nor.mode, NorMode::Cfi);
  EXPECT_FALSE(nor.take_mode_change());
  // The Intel reset works as well; a reset while in read-array mode is no change.
  EXPECT_FALSE(store16(nor, 0, 0x00FF));
  EXPECT_EQ(nor.mode, NorMode::Array);
  EXPECT_TRUE(nor.take_mode_change());
  EXPECT_FALSE(store16(nor, 0, 0x00F0));
  EXPECT_FALSE(nor.take_mode_change());
}

TEST(NorChip, ProgramDataIsTakenWhateverItsValue) {
  struct Case {
    uint32_t off;
    uint16_t val;
  } cases[] = {{0x100, 0x12F0}, {0x200, 0x00FF}, {0xAAAA, 0x00AA}, {0xFFFFE, 0x0000}};
  for (const auto& c : cases) {
    Nor nor = chip();
    unlock(nor, 0xA0);
    EXPECT_EQ(nor.seq, 6);
    EXPECT_EQ(store16(nor, c.off, c.val), (NorOp{NorOp::Program{c.off, c.val}})) << std::hex << c.val;
    EXPECT_EQ(nor.seq, 0);
    EXPECT_EQ(nor.mode, NorMode::Array);
  }
}

TEST(NorChip, ProgramFromQueryModeReturnsToReadArray) {
  Nor nor = chip();
  unlock(nor, 0x90);
  unlock(nor, 0xA0);
  ASSERT_TRUE(nor.take_mode_change());
  EXPECT_TRUE(store16(nor, 0x40, 0xBEEF));
  EXPECT_EQ(nor.mode, NorMode::Array);
  EXPECT_TRUE(nor.take_mode_change());
}

TEST(NorChip, EraseSequences) {
  Nor nor = chip();
  unlock(nor, 0x80);
  EXPECT_FALSE(store16(nor, 0xAAAA, 0x00AA));
  EXPECT_FALSE(store16(nor, 0x5554, 0x0055));
  EXPECT_EQ(store16(nor, 0x12346, 0x0030), (NorOp{NorOp::Erase{0x12000, 0x1000}}));
  EXPECT_EQ(nor.seq, 0);

  unlock(nor, 0x80);
  EXPECT_FALSE(store16(nor, 0xAAAA, 0x00AA));
  EXPECT_FALSE(store16(nor, 0x5554, 0x0055));
  EXPECT_EQ(store16(nor, 0xAAAA, 0x0010), (NorOp{NorOp::Erase{0, 0x100000}}));

  // Chip erase must be at the unlock address; 0x10 elsewhere aborts.
  unlock(nor, 0x80);
  EXPECT_FALSE(store16(nor, 0xAAAA, 0x00AA));
  EXPECT_FALSE(store16(nor, 0x5554, 0x0055));
  EXPECT_FALSE(store16(nor, 0x1000, 0x0010));
  EXPECT_EQ(nor.seq, 0);
}

TEST(NorChip, UnlockDecodesOnlyA10ToA0AndTheLowByte) {
  Nor nor = chip();
  // Word 0xD555 decodes as 0x555, word 0x7AAA as 0x2AA; high bytes are ignored.
  EXPECT_FALSE(store16(nor, 0x1AAAA, 0x37AA));
  EXPECT_FALSE(store16(nor, 0xF5554, 0xFF55));
  EXPECT_FALSE(store16(nor, 0x0AAA, 0x0190));
  EXPECT_EQ(nor.mode, NorMode::Autoselect);
}

TEST(NorChip, BrokenSequencesAbortToIdle) {
  struct Cycle {
    uint32_t off;
    uint16_t val;
  };
  struct Case {
    const char* name;
    std::vector<Cycle> cycles;
  } cases[] = {
      {"0x55 without 0xAA", {{0x5554, 0x55}, {0xAAAA, 0x90}}},
      {"repeated 0xAA", {{0xAAAA, 0xAA}, {0xAAAA, 0xAA}, {0x5554, 0x55}, {0xAAAA, 0x90}}},
      {"0xAA at the wrong word", {{0xAAAC, 0xAA}, {0x5554, 0x55}, {0xAAAA, 0x90}}},
      {"0x55 at the wrong word", {{0xAAAA, 0xAA}, {0x5556, 0x55}, {0xAAAA, 0x90}}},
      {"command at the wrong word", {{0xAAAA, 0xAA}, {0x5554, 0x55}, {0x5554, 0x90}}},
      {"unknown command", {{0xAAAA, 0xAA}, {0x5554, 0x55}, {0xAAAA, 0x42}}},
      {"erase confirmation broken",
       {{0xAAAA, 0xAA}, {0x5554, 0x55}, {0xAAAA, 0x80}, {0xAAAA, 0xAA}, {0xAAAA, 0xAA}, {0x2000, 0x30}}},
      {"reset inside an erase",
       {{0xAAAA, 0xAA}, {0x5554, 0x55}, {0xAAAA, 0x80}, {0xAAAA, 0xAA}, {0x5554, 0x55}, {0, 0xF0}, {0x2000, 0x30}}},
  };
  for (const auto& c : cases) {
    Nor nor = chip();
    for (const auto& cycle : c.cycles) EXPECT_FALSE(store16(nor, cycle.off, cycle.val)) << c.name;
    EXPECT_EQ(nor.seq, 0) << c.name;
    EXPECT_EQ(nor.mode, NorMode::Array) << c.name;
    EXPECT_FALSE(nor.take_mode_change()) << c.name;
  }
}

TEST(NorChip, CycleAssemblyNeedsTheEvenByteOfTheSameHalfword) {
  Nor nor = chip();
  // A lone odd byte: nothing, not even the first unlock cycle.
  EXPECT_FALSE(nor.write(0xAAAB, 0x00));
  EXPECT_EQ(nor.seq, 0);
  // An even byte then the odd byte of another halfword: dropped, and the held byte is gone.
  EXPECT_FALSE(nor.write(0xAAAA, 0xAA));
  EXPECT_FALSE(nor.write(0xAAAD, 0x00));
  EXPECT_FALSE(nor.pending_lo);
  EXPECT_FALSE(nor.write(0xAAAB, 0x00));
  EXPECT_EQ(nor.seq, 0);
  // A second even byte replaces the first.
  EXPECT_FALSE(nor.write(0x1000, 0x11));
  EXPECT_FALSE(nor.write(0xAAAA, 0xAA));
  ASSERT_TRUE(nor.pending_lo);
  EXPECT_EQ(*nor.pending_lo, (std::pair<uint32_t, uint8_t>{0xAAAA, 0xAA}));
  EXPECT_FALSE(nor.write(0xAAAB, 0x00));
  EXPECT_EQ(nor.seq, 1);
}

TEST(NorChip, WordStoreIsTwoCycles) {
  Nor nor = chip();
  unlock(nor, 0xA0);
  // Bytes of the word 0x5678_1234 at offset 0x300, ascending: program 0x1234 at 0x300,
  // then a command cycle 0x5678 at 0x302 that is ignored.
  EXPECT_FALSE(nor.write(0x300, 0x34));
  EXPECT_EQ(nor.write(0x301, 0x12), (NorOp{NorOp::Program{0x300, 0x1234}}));
  EXPECT_FALSE(nor.write(0x302, 0x78));
  EXPECT_FALSE(nor.write(0x303, 0x56));
  EXPECT_EQ(nor.seq, 0);
}

TEST(NorOpApply, ProgramClearsBitsOnlyAndEraseFillsTheRange) {
  std::vector<uint8_t> bytes(0x3000, 0xA5);
  NorOp{NorOp::Erase{0x1000, 0x1000}}.apply(bytes);
  EXPECT_EQ(bytes[0xFFF], 0xA5);
  EXPECT_EQ(bytes[0x1000], 0xFF);
  EXPECT_EQ(bytes[0x1FFF], 0xFF);
  EXPECT_EQ(bytes[0x2000], 0xA5);

  NorOp{NorOp::Program{0x1000, 0xFF00}}.apply(bytes);
  EXPECT_EQ(bytes[0x1000], 0x00);
  EXPECT_EQ(bytes[0x1001], 0xFF);
  NorOp{NorOp::Program{0x1000, 0x00FF}}.apply(bytes);
  EXPECT_EQ(bytes[0x1000], 0x00);
  EXPECT_EQ(bytes[0x1001], 0x00);
}

TEST(NorOpApply, RangesThatDoNotFitLeaveTheRegionUnchanged) {
  const std::vector<uint8_t> before(0x2000, 0x5A);
  const NorOp ops[] = {
      NorOp{NorOp::Erase{0, 0x100000}},         // chip erase over a short dump
      NorOp{NorOp::Erase{0x1800, 0x1000}},      // straddles the end
      NorOp{NorOp::Erase{0xFFFFF000, 0x2000}},  // wraps in 32 bits
      NorOp{NorOp::Program{0x1FFF, 0}},
      NorOp{NorOp::Program{0xFFFFFFFF, 0}},
  };
  for (const auto& op : ops) {
    std::vector<uint8_t> bytes = before;
    op.apply(bytes);
    EXPECT_EQ(bytes, before);
  }
  std::vector<uint8_t> bytes = before;
  NorOp{NorOp::Erase{0x1000, 0x1000}}.apply(bytes);
  NorOp{NorOp::Program{0x1FFE, 0}}.apply(bytes);
  EXPECT_EQ(bytes[0x1FFD], 0xFF);
  EXPECT_EQ(bytes[0x1FFE], 0x00);
  EXPECT_EQ(bytes[0x1FFF], 0x00);
}

}  // namespace
