// The decode tables against a plain first-match decode of whole words.
#include <gtest/gtest.h>

#include <random>

#include "cpu.h"
#include "flat_bus.h"

namespace arm7tdmi {
namespace {

// The ARM decode order, one test per row, on the whole word.
int first_match_row(uint32_t w) {
  uint32_t klass = (w >> 25) & 7;
  if ((w & 0x0FFFFFF0) == 0x012FFF10) return 1;
  if ((w & 0x0FC000F0) == 0x00000090) return 2;
  if ((w & 0x0F8000F0) == 0x00800090) return 3;
  if ((w & 0x0FB00FF0) == 0x01000090) return 4;
  if ((w & 0x0E000090) == 0x00000090 && (w & 0x60) != 0) return 5;
  if (klass == 0 || klass == 1) return 6;
  if (klass == 2 || (klass == 3 && !(w & 0x10))) return 7;
  if (klass == 3) return 8;
  if (klass == 4) return 9;
  if (klass == 5) return 10;
  if (klass == 6) return 11;
  return (w & (1u << 24)) ? 12 : 13;
}

TEST(ArmDecode, EverySlotFollowsFirstMatchOrder) {
  std::mt19937 random(1);
  // Fillers for the bits outside the key, including the values the two
  // shared slots test (bits 19-8 all ones, bits 11-8 zero).
  std::vector<uint32_t> fillers = {0x00000000, 0x000FFF0F, 0x000FF00F, 0x000FFE0F, 0x0000F000, 0x000FFF00, 0x00000F00};
  for (int i = 0; i < 24; ++i) fillers.push_back(random() & 0x000FFF0F);
  for (uint32_t key = 0; key < 4096; ++key) {
    for (uint32_t filler : fillers) {
      uint32_t w = 0xE0000000 | ((key & 0xFF0) << 16) | ((key & 0xF) << 4) | filler;
      ASSERT_EQ(int(arm::row_of(w)), first_match_row(w)) << std::hex << w;
    }
  }
}

TEST(ArmDecode, TableHoldsTheHandlerOfItsSlot) {
  using Bus = testing::FlatBus;
  // Spot checks that the function table and the slot table agree. The
  // entries are read at compile time, so that of the handlers only those
  // compared are compiled here.
  using Entry = arm::Handler<Bus>;
  constexpr const auto& table = arm::handler_table<Bus>;
  constexpr Entry bx = table[arm::decode_key(0xE12FFF10)], swp = table[arm::decode_key(0xE1020091)];
  constexpr Entry swi = table[arm::decode_key(0xEF000000)], cdp = table[arm::decode_key(0xEE000000)];
  constexpr Entry undefined = table[arm::decode_key(0xE6000010)];
  constexpr Entry b = table[arm::decode_key(0xEA000000)], b_back = table[arm::decode_key(0xEAFFFFFF)];
  constexpr Entry bl = table[arm::decode_key(0xEB000000)];
  EXPECT_EQ(bx, (&arm::branch_exchange_or_msr<0x120, Bus>));
  EXPECT_EQ(swp, (&arm::swap_or_mrs<0x109, Bus>));
  EXPECT_EQ(swi, (&arm::software_interrupt<Bus>));
  EXPECT_EQ(cdp, (&arm::undefined<Bus>));
  EXPECT_EQ(undefined, (&arm::undefined<Bus>));
  EXPECT_EQ(b, b_back);
  EXPECT_NE(b, bl);
}

// The Thumb formats by their top bits, in table order.
int first_match_format(uint32_t h) {
  if ((h >> 13) == 0 && ((h >> 11) & 3) != 3) return 1;
  if ((h >> 11) == 0x03) return 2;
  if ((h >> 13) == 1) return 3;
  if ((h >> 10) == 0x10) return 4;
  if ((h >> 10) == 0x11) return 5;
  if ((h >> 11) == 0x09) return 6;
  if ((h >> 12) == 0x5) return (h & 0x200) ? 8 : 7;
  if ((h >> 13) == 3) return 9;
  if ((h >> 12) == 0x8) return 10;
  if ((h >> 12) == 0x9) return 11;
  if ((h >> 12) == 0xA) return 12;
  if ((h >> 8) == 0xB0) return 13;
  if ((h >> 12) == 0xB) return (h & 0x0600) == 0x0400 ? 14 : 20;
  if ((h >> 12) == 0xC) return 15;
  if ((h >> 12) == 0xD) return 16;
  if ((h >> 12) == 0xE) return 18;
  return 19;
}

TEST(ThumbDecode, EverySlotHasItsFormat) {
  for (uint32_t h = 0; h < 0x10000; ++h) ASSERT_EQ(int(thumb::format_table[h >> 8]), first_match_format(h)) << std::hex << h;
}

}  // namespace
}  // namespace arm7tdmi
