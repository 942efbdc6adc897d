// The NOR flash as the boot ROM's driver reaches it: byte, halfword and word
// stores through the machine's bus, into either view of the chip.
#include <gtest/gtest.h>

#include <vector>

#include "boot_flash.h"
#include "machine.h"

namespace dravenna {
namespace {

// Drives command sequences into a mapped flash chip and compares the results with a generated
// dump. FlashBoard owns the machine and the expected bytes, and its helpers build the unlock,
// program and erase sequences from halfword stores. Results are checked in two ways: bus reads
// show what the chip answers in its current mode, while copies of the two regions show what is
// stored. The parameterised tests send commands through one view and expect the effect in both.
// The last two tests cover how stores are tallied with and without the chip.
constexpr uint32_t RAM_BASE = 0x11000000;
constexpr uint32_t RAM_SIZE = 0x00800000;
constexpr uint32_t FLASH_HIGH = boot_flash::FLASH;
// 1 MiB, the same size as the range of a chip erase, so that erase fits this dump and changes it.
constexpr uint32_t DUMP_BYTES = 0x100000;

// The multiplier is odd, so the 256 bytes of one page all differ, and the i >> 8 term shifts the
// next page: byte 0 is 0x01, byte 1 is 0x0E, byte 0x100 is 0x02. Neighbouring 4 KiB sectors differ
// by 0x10 at equal offsets, but the pattern repeats after 64 KiB.
std::vector<uint8_t> dump_pattern(uint32_t size) {
  std::vector<uint8_t> bytes(size);
  for (uint32_t i = 0; i < size; ++i) bytes[i] = uint8_t(i * 13 + (i >> 8) + 1);
  return bytes;
}

// A machine whose boot flash holds the pattern dump.
struct FlashBoard {
  Machine m{EApp{0x18000000, 0, {}}, RAM_BASE, RAM_SIZE};
  // Refers into m, so m has to be declared, and therefore constructed, first.
  Memory& mem = m.mem;
  std::vector<uint8_t> dump;

  explicit FlashBoard(uint32_t size = DUMP_BYTES) : dump(dump_pattern(size)) {
    map_hardware(m);
    boot_flash::map(mem, dump);
    // Must follow the mapping, so that no page lookup cached earlier outlives the change of
    // regions.
    mem.invalidate_fast();
  }

  std::vector<uint8_t> low() const { return bytes_of("flash-low"); }
  std::vector<uint8_t> high() const { return bytes_of("flash"); }
  // Copies the stored bytes without going through the bus, so the chip's mode does not affect
  // them. The name must be a mapped region, because the lookup result is dereferenced unchecked.
  std::vector<uint8_t> bytes_of(std::string_view name) const {
    const Bytes& b = mem.find_region(name)->data;
    return {b.begin(), b.end()};
  }

  // The driver's unlock: halfwords 0xAA at 0xAAAA, 0x55 at 0x5554, then the command at 0xAAAA.
  void unlock(uint32_t view, uint16_t command) {
    mem.write16(view + 0xAAAA, 0x00AA);
    mem.write16(view + 0x5554, 0x0055);
    mem.write16(view + 0xAAAA, command);
  }
  // The fourth cycle carries the data. Cells only lose bits, so the stored result is the old
  // halfword ANDed with val.
  void program(uint32_t view, uint32_t off, uint16_t val) {
    unlock(view, 0x00A0);
    mem.write16(view + off, val);
  }
  // Six cycles: an unlock with 0x80, a second 0xAA and 0x55 pair, then the command that picks the
  // range. 0x30 erases the sector containing at; 0x10 erases the whole chip and must be sent to
  // 0xAAAA.
  void erase(uint32_t view, uint32_t at, uint16_t command) {
    unlock(view, 0x0080);
    mem.write16(view + 0xAAAA, 0x00AA);
    mem.write16(view + 0x5554, 0x0055);
    mem.write16(view + at, command);
  }
  // Low byte first, as the bus reads it: offset 0 gives 0x0E01.
  uint16_t word_at(uint32_t off) const { return uint16_t(dump[off] | dump[off + 1] << 8); }
  uint32_t dump_word(uint32_t off) const { return word_at(off) | uint32_t(word_at(off + 2)) << 16; }
};

class NorBus : public ::testing::TestWithParam<uint32_t> {
 protected:
  FlashBoard board;
  Memory& mem = board.mem;
  // Base address for the command stores; checks name their own addresses so that both views are
  // covered.
  uint32_t view() const { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(BothViews, NorBus, ::testing::Values(0u, FLASH_HIGH),
                         [](const auto& info) { return info.param ? std::string("High") : std::string("Low"); });

TEST_P(NorBus, AutoselectAnswersOnBothViewsAndTheCacheFollowsTheMode) {
  // Word reads take the page cache in read-array mode, and cache these pages.
  ASSERT_EQ(mem.read32(0), board.dump_word(0));
  ASSERT_EQ(mem.read32(FLASH_HIGH), board.dump_word(0));
  // Page 0 is now cached. If the mode change left it in use, the reads below would return dump
  // bytes instead of the identity.
  ASSERT_EQ(mem.fast_slot(0).r, 0u);

  board.unlock(view(), 0x0090);
  ASSERT_EQ(mem.nor->mode, NorMode::Autoselect);
  for (uint32_t base : {0u, FLASH_HIGH}) {
    // Two halfwords, low one first: 0x00BF at offset 0 and 0x273F at offset 2. Offset 0x12340
    // below is a multiple of 8, the distance at which the answers repeat.
    EXPECT_EQ(mem.read32(base), 0x273F00BFu) << base;
    EXPECT_EQ(mem.read16(base), 0x00BF) << base;
    EXPECT_EQ(mem.read16(base + 2), 0x273F) << base;
    EXPECT_EQ(mem.read16(base + 4), 0x0000) << base;
    EXPECT_EQ(mem.read8(base + 3), 0x27) << base;
    EXPECT_EQ(mem.read32(base + 0x12340), 0x273F00BFu) << base;
  }
  // The identity is answered by the chip and is not written into the region.
  EXPECT_EQ(board.low(), board.dump);

  // Reset needs no unlock and works at an arbitrary offset.
  mem.write16(view() + 0x0246, 0x00F0);
  EXPECT_EQ(mem.nor->mode, NorMode::Array);
  EXPECT_EQ(mem.read32(0), board.dump_word(0));
  EXPECT_EQ(mem.read32(FLASH_HIGH), board.dump_word(0));
  EXPECT_EQ(mem.read16(FLASH_HIGH + 4), board.word_at(4));
  EXPECT_EQ(mem.fast_slot(0).r, 0u) << "read-array mode puts the page back on the fast path";
}

TEST_P(NorBus, CfiTableRepeatsEvery256Bytes) {
  // Word index and value; words not listed must read zero. Words 0x2D to 0x2F follow from the
  // sector size: 0x100000 / 0x1000 is 256 sectors, stored less one as 0xFF, and 0x1000 / 256 is
  // 0x10.
  const std::pair<uint32_t, uint16_t> listed[] = {
      {0x10, 0x51}, {0x11, 0x52}, {0x12, 0x59}, {0x13, 0x02}, {0x15, 0x40}, {0x1B, 0x27}, {0x1C, 0x36},
      {0x1F, 0x04}, {0x21, 0x0A}, {0x23, 0x05}, {0x25, 0x04}, {0x27, 0x14}, {0x28, 0x01}, {0x2C, 0x01},
      {0x2D, 0xFF}, {0x2E, 0x00}, {0x2F, 0x10}, {0x40, 0x50}, {0x41, 0x52}, {0x42, 0x49}, {0x43, 0x31},
      {0x44, 0x30},
  };
  board.unlock(view(), 0x0098);
  ASSERT_EQ(mem.nor->mode, NorMode::Cfi);
  for (uint32_t word = 0; word < 0x80; ++word) {
    uint16_t want = 0;
    for (const auto& [w, v] : listed) {
      if (w == word) want = v;
    }
    for (uint32_t base : {0u, 0x100u, 0xFFF00u, FLASH_HIGH, FLASH_HIGH + 0x45600u}) {
      EXPECT_EQ(mem.read16(base + 2 * word), want) << std::hex << "word " << word << " at " << base;
    }
  }
  // 0xFF resets as 0xF0 does. Offset 0x20 is word 0x10, which would still read 0x51 if the chip
  // had stayed in CFI mode.
  mem.write16(view(), 0x00FF);
  EXPECT_EQ(mem.read16(0x20), board.word_at(0x20));
}

TEST_P(NorBus, ProgramOnlyClearsBitsInBothRegions) {
  // Erasing first sets the cells to 0xFF, so the first program reads back exactly; the second then
  // gives 0xFF00 & 0x00FF = 0.
  board.erase(view(), 0x2000, 0x0030);
  board.program(view(), 0x2100, 0xFF00);
  EXPECT_EQ(mem.read16(0x2100), 0xFF00);
  board.program(view(), 0x2100, 0x00FF);
  EXPECT_EQ(mem.read16(0x2100), 0x0000);
  EXPECT_EQ(mem.read16(FLASH_HIGH + 0x2100), 0x0000);
  // Program data whose low byte is the reset command is still data.
  board.program(view(), 0x2102, 0x12F0);
  EXPECT_EQ(mem.read32(FLASH_HIGH + 0x2100), 0x12F00000u);
  EXPECT_EQ(mem.nor->mode, NorMode::Array);

  std::vector<uint8_t> want = board.dump;
  std::fill(want.begin() + 0x2000, want.begin() + 0x3000, uint8_t(0xFF));
  want[0x2100] = want[0x2101] = 0x00;
  want[0x2102] = 0xF0;
  want[0x2103] = 0x12;
  EXPECT_EQ(board.low(), want);
  EXPECT_EQ(board.high(), want);
}

TEST_P(NorBus, SectorEraseAtAnyAddressTouchesExactlyThatSector) {
  // The first halfword, a middle one and the last of one sector; each address rounds down to
  // 0x12000. A new board per address keeps an earlier erase from hiding a failed one.
  for (uint32_t at : {0x12000u, 0x12346u, 0x12FFEu}) {
    FlashBoard fresh;
    fresh.erase(view(), at, 0x0030);
    std::vector<uint8_t> want = fresh.dump;
    std::fill(want.begin() + 0x12000, want.begin() + 0x13000, uint8_t(0xFF));
    EXPECT_EQ(fresh.low(), want) << std::hex << at;
    EXPECT_EQ(fresh.high(), want) << std::hex << at;
    // The last word inside the sector and the first word after it, read over the bus.
    EXPECT_EQ(fresh.mem.read32(0x12FFC), 0xFFFFFFFFu);
    EXPECT_EQ(fresh.mem.read32(0x13000), fresh.dump_word(0x13000));
  }
}

TEST_P(NorBus, ChipErase) {
  board.erase(view(), 0xAAAA, 0x0010);
  const std::vector<uint8_t> erased(DUMP_BYTES, 0xFF);
  EXPECT_EQ(board.low(), erased);
  EXPECT_EQ(board.high(), erased);
  EXPECT_EQ(mem.read32(0), 0xFFFFFFFFu);
}

TEST_P(NorBus, ChipEraseOverAShortDumpChangesNothing) {
  // The erase covers 0x100000 bytes but the region holds 0x80000. A range that does not fit is
  // dropped whole, not cut short, and the chip still returns to read-array mode.
  FlashBoard half(DUMP_BYTES / 2);
  half.erase(view(), 0xAAAA, 0x0010);
  EXPECT_EQ(half.low(), half.dump);
  EXPECT_EQ(half.high(), half.dump);
  EXPECT_EQ(half.mem.nor->mode, NorMode::Array);
}

TEST_P(NorBus, WordStoreIsTwoCycles) {
  // The low half 0x0000 at 0xAAA8 is an ignored cycle, the high half 0x00AA at
  // 0xAAAA the first unlock cycle.
  mem.write32(view() + 0xAAA8, 0x00AA0000);
  mem.write16(view() + 0x5554, 0x0055);
  mem.write16(view() + 0xAAAA, 0x00A0);
  // Program data 0x1234 at 0x300; the high half is a command cycle at 0x302.
  mem.write32(view() + 0x300, 0x00001234);
  // The old word is 0x2B1E1104. Its low half becomes 0x1104 & 0x1234 = 0x1004, and the high half
  // survives because the chip is idle again when the 0x0000 cycle arrives.
  EXPECT_EQ(mem.read32(0x300), (board.dump_word(0x300) & 0xFFFF1234u));
  EXPECT_EQ(board.low(), board.high());
}

TEST_P(NorBus, BrokenSequencesLeaveTheChipInReadArrayModeAndTheFlashUnchanged) {
  // Each case ends in what would be a program setup and a data cycle of 0x0000
  // at 0x100, so a sequence wrongly accepted shows in the flash.
  struct Store {
    int width;  // 1 or 2 bytes
    uint32_t off;
    uint16_t val;
  };
  // A repeated 0xAA aborts to idle and does not count as a new start, so the 0x55 after it is out
  // of order. In the plain byte case no even byte is followed by its own odd byte, so no cycle
  // forms; the closing store at 0x0FFF discards the byte held from 0x100.
  struct Case {
    const char* name;
    std::vector<Store> stores;
  } cases[] = {
      {"0x55 without 0xAA", {{2, 0x5554, 0x55}, {2, 0xAAAA, 0xA0}, {2, 0x100, 0}}},
      {"a repeated 0xAA", {{2, 0xAAAA, 0xAA}, {2, 0xAAAA, 0xAA}, {2, 0x5554, 0x55}, {2, 0xAAAA, 0xA0}, {2, 0x100, 0}}},
      {"a lone odd byte", {{1, 0xAAAB, 0xAA}, {2, 0x5554, 0x55}, {2, 0xAAAA, 0xA0}, {2, 0x100, 0}}},
      {"an even byte, then the odd byte of another halfword",
       {{1, 0xAAAA, 0xAA}, {1, 0xAAAD, 0x00}, {2, 0x5554, 0x55}, {2, 0xAAAA, 0xA0}, {2, 0x100, 0}}},
      {"plain byte stores",
       {{1, 0xAAAA, 0xAA}, {1, 0x5554, 0x55}, {1, 0xAAAA, 0xA0}, {1, 0x100, 0}, {1, 0x0FFF, 0}}},
  };
  for (const auto& c : cases) {
    FlashBoard fresh;
    for (const auto& s : c.stores) {
      if (s.width == 1) fresh.mem.write8(view() + s.off, uint8_t(s.val));
      else fresh.mem.write16(view() + s.off, s.val);
    }
    EXPECT_EQ(fresh.mem.nor->mode, NorMode::Array) << c.name;
    // Zero means idle: no half-finished sequence is left to swallow a later store.
    EXPECT_EQ(fresh.mem.nor->seq, 0) << c.name;
    EXPECT_EQ(fresh.low(), fresh.dump) << c.name;
    EXPECT_EQ(fresh.high(), fresh.dump) << c.name;
    EXPECT_EQ(fresh.mem.read32(0x100), fresh.dump_word(0x100)) << c.name;
  }
}

TEST(NorBusAbsent, AByteStoreIntoTheReadOnlyFlashIsDroppedAsUnmapped) {
  FlashBoard board;
  // Without the chip the flash is just a read-only region. The cached lookups are dropped after
  // the removal so that the store takes the slow path.
  board.mem.nor.reset();
  board.mem.invalidate_fast();
  board.mem.write8(FLASH_HIGH + 0x10, 0xFF);
  EXPECT_EQ(board.high(), board.dump);
  ASSERT_TRUE(board.mem.unmapped.count(FLASH_HIGH));
  // Tallies are kept by page, so the store at offset 0x10 is counted under FLASH_HIGH.
  EXPECT_EQ(board.mem.unmapped.at(FLASH_HIGH).writes, 1u);
}

TEST(NorBusTally, StoresIntoTheChipAreNotTalliedAsUnmapped) {
  FlashBoard board;
  // Four halfword stores, all taken by the chip, so the read-only region must not report them as
  // unmapped.
  board.program(FLASH_HIGH, 0x10, 0x0000);
  EXPECT_FALSE(board.mem.unmapped.count(FLASH_HIGH));
  EXPECT_FALSE(board.mem.unmapped.count(0x0000A000));
}

}  // namespace
}  // namespace dravenna
