#include "pcf50605.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using dravenna::Pcf50605;

// Control bytes as the I2C controller delivers them: length-minus-one in bits 2..1.
constexpr uint8_t write_ctrl(size_t n) { return uint8_t((n - 1) << 1); }
constexpr uint8_t read_ctrl(size_t n) { return uint8_t(0x20 | (n - 1) << 1); }

void write_regs(Pcf50605& pmu, std::vector<uint8_t> bytes) {
  std::array<uint8_t, 4> d{};
  for (size_t i = 0; i < bytes.size(); ++i) d[i] = bytes[i];
  pmu.transfer(write_ctrl(bytes.size()), d);
}

std::vector<uint8_t> read_regs(Pcf50605& pmu, size_t n) {
  pmu.transfer(read_ctrl(n), {0xEE, 0xEE, 0xEE, 0xEE});
  std::vector<uint8_t> out;
  for (size_t i = 0; i < n; ++i) out.push_back(pmu.data_byte(i));
  return out;
}

std::vector<uint8_t> read_at(Pcf50605& pmu, uint8_t reg, size_t n) {
  write_regs(pmu, {reg});
  return read_regs(pmu, n);
}

TEST(Pcf50605, PowerOnState) {
  const Pcf50605 pmu;
  std::array<uint8_t, 64> want{};
  want[0x1B] = 0xEC;
  want[0x21] = 0xE3;
  want[0x23] = 0xF8;
  want[0x24] = 0xF5;
  want[0x26] = 0xF5;
  want[0x27] = 0x1F;
  EXPECT_EQ(pmu.regs, want);
  EXPECT_EQ(pmu.ptr, 0);
  EXPECT_EQ(pmu.busy, 0);
  EXPECT_FALSE(pmu.pending);
  EXPECT_EQ(pmu.reads, 0u);
  EXPECT_EQ(pmu.writes, 0u);
}

TEST(Pcf50605, WriteAndReadTransfersMoveThePointer) {
  Pcf50605 pmu;
  write_regs(pmu, {0x10, 0x11, 0x22, 0x33});
  EXPECT_EQ(pmu.ptr, 0x13);
  EXPECT_EQ(pmu.regs[0x10], 0x11);
  EXPECT_EQ(pmu.regs[0x11], 0x22);
  EXPECT_EQ(pmu.regs[0x12], 0x33);
  EXPECT_EQ(pmu.writes, 1u);

  EXPECT_EQ(read_at(pmu, 0x10, 3), (std::vector<uint8_t>{0x11, 0x22, 0x33}));
  EXPECT_EQ(pmu.ptr, 0x13);
  // A read carries on where the last one stopped; the data bytes not delivered keep their values.
  write_regs(pmu, {0x1B});
  EXPECT_EQ(read_regs(pmu, 1), (std::vector<uint8_t>{0xEC}));
  EXPECT_EQ(read_regs(pmu, 1), (std::vector<uint8_t>{0x00}));
  EXPECT_EQ(pmu.data_byte(1), 0x22);
  EXPECT_EQ(pmu.data_byte(9), pmu.data_byte(3));
  EXPECT_EQ(pmu.ptr, 0x1D);
  EXPECT_EQ(pmu.reads, 3u);
  EXPECT_EQ(pmu.writes, 3u);
}

TEST(Pcf50605, PointerWrapsModulo256AndRegistersModulo64) {
  Pcf50605 pmu;
  pmu.regs[0x3E] = 0x3E;
  pmu.regs[0x3F] = 0x3F;
  pmu.regs[0x00] = 0xA0;
  pmu.regs[0x01] = 0xA1;
  EXPECT_EQ(read_at(pmu, 0x3E, 4), (std::vector<uint8_t>{0x3E, 0x3F, 0xA0, 0xA1}));
  EXPECT_EQ(pmu.ptr, 0x42);
  // Register 0x42 is INT1.
  pmu.regs[Pcf50605::INT1] = 0x05;
  EXPECT_EQ(read_regs(pmu, 1), (std::vector<uint8_t>{0x05}));

  // A write starting at 0xFF: register 0x3F, then 0x00; the pointer wraps to 0x01.
  write_regs(pmu, {0xFF, 0x77, 0x88});
  EXPECT_EQ(pmu.regs[0x3F], 0x77);
  EXPECT_EQ(pmu.regs[0x00], 0x88);
  EXPECT_EQ(pmu.ptr, 0x01);
  write_regs(pmu, {0xFC});
  read_regs(pmu, 4);
  EXPECT_EQ(pmu.ptr, 0x00);
}

TEST(Pcf50605, InterruptRegistersClearOnRead) {
  Pcf50605 pmu;
  write_regs(pmu, {Pcf50605::INT1, 0x01, 0x02, 0x04});
  EXPECT_EQ(read_at(pmu, Pcf50605::INT1, 1), (std::vector<uint8_t>{0x01}));
  EXPECT_EQ(read_at(pmu, Pcf50605::INT1, 1), (std::vector<uint8_t>{0x00}));
  // A block read clears every interrupt register it covers, and only those.
  pmu.regs[0x01] = 0x99;
  pmu.regs[Pcf50605::INT1] = 0x10;
  EXPECT_EQ(read_at(pmu, 0x01, 4), (std::vector<uint8_t>{0x99, 0x10, 0x02, 0x04}));
  EXPECT_EQ(pmu.regs[0x01], 0x99);
  EXPECT_EQ(read_at(pmu, 0x01, 4), (std::vector<uint8_t>{0x99, 0x00, 0x00, 0x00}));
}

TEST(Pcf50605, ResultRegistersIgnoreWritesButThePointerMoves) {
  Pcf50605 pmu;
  pmu.regs[Pcf50605::ADCS1] = 0x12;
  pmu.regs[Pcf50605::ADCS2] = 0x81;
  pmu.regs[Pcf50605::ADCS3] = 0x01;
  write_regs(pmu, {Pcf50605::ADCS1, 0xAA, 0xBB, 0xCC});
  EXPECT_EQ(pmu.regs[Pcf50605::ADCS1], 0x12);
  EXPECT_EQ(pmu.regs[Pcf50605::ADCS2], 0x81);
  EXPECT_EQ(pmu.regs[Pcf50605::ADCS3], 0x01);
  EXPECT_EQ(pmu.ptr, 0x33);
  EXPECT_FALSE(pmu.pending);

  write_regs(pmu, {Pcf50605::ADCS1});
  EXPECT_EQ(read_regs(pmu, 2), (std::vector<uint8_t>{0x12, 0x81}));
  EXPECT_EQ(pmu.ptr, 0x32);
}

TEST(Pcf50605, ConversionShowsAtTheSecondReadAfterItStarts) {
  struct Case {
    uint8_t channel;
    uint16_t result;
  } cases[] = {{0, 0x2C0}, {1, 0x2C0}, {4, 0x200}, {12, 0x2C0}, {15, 0x200}};
  for (const auto& c : cases) {
    Pcf50605 pmu;
    // An earlier result, ready, that the first read must still show with its ready bits cleared.
    pmu.regs[Pcf50605::ADCS1] = 0x11;
    pmu.regs[Pcf50605::ADCS2] = 0x82;
    pmu.regs[Pcf50605::ADCS3] = 0x01;
    write_regs(pmu, {Pcf50605::ADCC2, uint8_t(c.channel << 1 | 1)});
    EXPECT_EQ(pmu.regs[Pcf50605::ADCC2], uint8_t(c.channel << 1)) << int(c.channel);
    EXPECT_EQ(pmu.busy, 2);

    EXPECT_EQ(read_at(pmu, Pcf50605::ADCS1, 3), (std::vector<uint8_t>{0x11, 0x02, 0x00})) << int(c.channel);
    const uint8_t hi = uint8_t(c.result >> 2);
    const uint8_t lo = uint8_t(0x80 | (c.result & 3));
    EXPECT_EQ(read_at(pmu, Pcf50605::ADCS1, 3), (std::vector<uint8_t>{hi, lo, 0x01})) << int(c.channel);
    EXPECT_FALSE(pmu.pending);
    EXPECT_EQ(pmu.busy, 0);
    // Later reads leave the result as it is.
    EXPECT_EQ(read_at(pmu, Pcf50605::ADCS1, 3), (std::vector<uint8_t>{hi, lo, 0x01})) << int(c.channel);
  }
}

TEST(Pcf50605, PublishReplacesAdcs2Whole) {
  Pcf50605 pmu;
  pmu.regs[Pcf50605::ADCS2] = 0x7F;
  write_regs(pmu, {Pcf50605::ADCC2, 0x01});
  read_regs(pmu, 1);
  read_regs(pmu, 1);
  EXPECT_EQ(pmu.regs[Pcf50605::ADCS2], 0x80);
  EXPECT_EQ(pmu.regs[Pcf50605::ADCS1], 0xB0);
}

TEST(Pcf50605, LastConversionStartedInATransferWins) {
  Pcf50605 pmu;
  // ADCC1 starts a conversion on the old channel 0; ADCC2 then restarts on channel 4.
  write_regs(pmu, {Pcf50605::ADCC1, 0x00, 0x09});
  EXPECT_EQ(pmu.pending, 0x200);
  EXPECT_EQ(pmu.regs[Pcf50605::ADCC2], 0x08);
  read_regs(pmu, 1);
  EXPECT_EQ(read_at(pmu, Pcf50605::ADCS1, 2), (std::vector<uint8_t>{0x80, 0x80}));
  // A write that only sets the pointer to ADCC1 starts nothing.
  write_regs(pmu, {Pcf50605::ADCC1});
  EXPECT_FALSE(pmu.pending);
  EXPECT_EQ(pmu.busy, 0);
}

}  // namespace
