// The power chip as the firmware reaches it: through the I2C controller's
// address, data and control registers on the machine's bus.
#include <gtest/gtest.h>

#include <vector>

#include "machine.h"

namespace dravenna {
namespace {

// Performs register transfers with the power chip by storing to the controller and reading its
// data registers back. The fixture's send fills the address and data registers and then starts the
// transfer through the control register; receive starts a read and collects the delivered bytes. A
// read begins at the chip's own pointer, so read_regs first sends a lone register number. The
// pointer and the count of reads since a conversion began carry over between transfers, so the
// order of calls matters in these tests.
constexpr uint32_t I2C = 0x7000C000;
constexpr uint32_t CTRL = I2C;
constexpr uint32_t ADDR = I2C + 0x04;
constexpr uint32_t DATA = I2C + 0x0C;  // four data registers, 4 bytes apart
constexpr uint8_t START = 0x80;
constexpr uint8_t READ = 0x20;
// The device address sits above bit 0. The direction of a transfer comes from READ in the control
// register.
constexpr uint8_t PMU_WRITE = Pcf50605::ADDR << 1;
constexpr uint8_t PMU_READ = Pcf50605::ADDR << 1 | 1;

// Length minus one in bits 2..1, so 1 to 4 bytes give 0 to 6. n must not be 0: the subtraction
// would wrap to 0xFE, which also sets the START and READ bits.
constexpr uint8_t length_bits(size_t n) { return uint8_t((n - 1) << 1); }

struct PmuBus : ::testing::Test {
  Machine m{EApp{0x18000000, 0, {}}, 0x11000000, 0x00800000};
  Memory& mem = m.mem;

  void SetUp() override {
    map_hardware(m);
    mem.i2c_base = I2C;
    // Constructs a chip in its power-on state; calling it again discards the previous chip.
    mem.pmu.emplace();
    // Comes last, so that no page cached before the controller was set up bypasses it.
    mem.invalidate_fast();
  }

  uint8_t data_reg(size_t i) { return mem.read8(DATA + 4 * uint32_t(i)); }

  // A write transfer: the register number, then the values.
  void send(uint8_t device, const std::vector<uint8_t>& bytes) {
    mem.write8(ADDR, device);
    for (size_t i = 0; i < bytes.size(); ++i) mem.write8(DATA + 4 * uint32_t(i), bytes[i]);
    // The control store has to be last: START runs the transfer at once with whatever the address
    // and data registers hold.
    mem.write8(CTRL, START | length_bits(bytes.size()));
  }
  std::vector<uint8_t> receive(uint8_t device, size_t n) {
    mem.write8(ADDR, device);
    mem.write8(CTRL, START | READ | length_bits(n));
    std::vector<uint8_t> out;
    for (size_t i = 0; i < n; ++i) out.push_back(data_reg(i));
    return out;
  }
  // Counts as one write and one read on the chip, and the read also advances a conversion in
  // progress.
  std::vector<uint8_t> read_regs(uint8_t reg, size_t n) {
    send(PMU_WRITE, {reg});
    return receive(PMU_READ, n);
  }
};

TEST_F(PmuBus, WriteThenReadTransfersAndControlReadsBackWithoutTheStartBit) {
  // One register number and three values fill registers 0x10 to 0x12 and leave 0x3C in the fourth
  // data register, which is checked further down.
  send(PMU_WRITE, {0x10, 0x5A, 0xA5, 0x3C});
  EXPECT_EQ(mem.read8(CTRL), length_bits(4));
  EXPECT_EQ(mem.pmu->regs[0x10], 0x5A);
  EXPECT_EQ(mem.pmu->regs[0x12], 0x3C);

  // A read ignores the data registers: it starts at the chip's pointer, which only a write sets.
  send(PMU_WRITE, {0x10});
  mem.write8(DATA, 0x3F);
  EXPECT_EQ(receive(PMU_READ, 3), (std::vector<uint8_t>{0x5A, 0xA5, 0x3C}));
  EXPECT_EQ(mem.read8(CTRL), READ | length_bits(3));
  EXPECT_EQ(data_reg(3), 0x3C) << "the data register the read did not deliver keeps the byte written there";
  EXPECT_EQ(mem.read32(CTRL), uint32_t(READ | length_bits(3)));

  // The firmware's word stores reach the controller as bytes, the control byte first.
  mem.write32(ADDR, PMU_WRITE);
  mem.write32(DATA, Pcf50605::DCDC1);
  mem.write32(CTRL, START);
  mem.write32(ADDR, PMU_READ);
  mem.write32(CTRL, START | READ);
  EXPECT_EQ(mem.read32(DATA), 0xECu);
  // Two reads, one by receive and one by word stores. The three writes are the two sends and the
  // word store of the DCDC1 number.
  EXPECT_EQ(mem.pmu->reads, 2u);
  EXPECT_EQ(mem.pmu->writes, 3u);
}

TEST_F(PmuBus, AdcResultAppearsAtTheSecondReadAfterTheConversionStarts) {
  struct Case {
    uint8_t channel;
    std::vector<uint8_t> result;  // ADCS1, ADCS2 once published
  } cases[] = {{0, {0xB0, 0x80}}, {1, {0xB0, 0x80}}, {4, {0x80, 0x80}}, {12, {0xB0, 0x80}}, {15, {0x80, 0x80}}};
  for (const auto& c : cases) {
    mem.pmu.emplace();
    // The channel goes in from bit 1 up and bit 0 starts the conversion, so channel 12 is written
    // as 0x19 and reads back as 0x18.
    send(PMU_WRITE, {Pcf50605::ADCC2, uint8_t(c.channel << 1 | 1)});
    // This is the first read after the start, so the ADCS1 read that follows is the second and
    // sees the result.
    EXPECT_EQ(read_regs(Pcf50605::ADCC2, 1), (std::vector<uint8_t>{uint8_t(c.channel << 1)})) << int(c.channel);
    EXPECT_EQ(read_regs(Pcf50605::ADCS1, 3), (std::vector<uint8_t>{c.result[0], c.result[1], 0x01}))
        << int(c.channel);
  }
  // The first read after a new start sees the old result with the ready bits clear.
  send(PMU_WRITE, {Pcf50605::ADCC2, 0x01});
  // 0x80 is the result of channel 15, the last case in the loop. Only the ready bits are cleared
  // until the new value 0xB0 is published.
  EXPECT_EQ(read_regs(Pcf50605::ADCS1, 3), (std::vector<uint8_t>{0x80, 0x00, 0x00}));
  EXPECT_EQ(read_regs(Pcf50605::ADCS1, 3), (std::vector<uint8_t>{0xB0, 0x80, 0x01}));
}

TEST_F(PmuBus, PointerWrapsAcrossTheRegisterFile) {
  send(PMU_WRITE, {0x3E, 0x11, 0x22});
  send(PMU_WRITE, {0x00, 0x33, 0x44});
  EXPECT_EQ(read_regs(0x3E, 4), (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44}));
  // The pointer itself is not reduced to the 64 registers: 0x3E plus four bytes is 0x42, and 0x42
  // modulo 64 is 2.
  EXPECT_EQ(mem.pmu->ptr, 0x42);
  mem.pmu->regs[Pcf50605::INT1] = 0x08;
  EXPECT_EQ(receive(PMU_READ, 1), (std::vector<uint8_t>{0x08})) << "pointer 0x42 addresses INT1";
}

TEST_F(PmuBus, Int1IsClearedByReadingIt) {
  send(PMU_WRITE, {Pcf50605::INT1, 0x01});
  // The first read returns the value and clears it, so the second finds zero.
  EXPECT_EQ(read_regs(Pcf50605::INT1, 1), (std::vector<uint8_t>{0x01}));
  EXPECT_EQ(read_regs(Pcf50605::INT1, 1), (std::vector<uint8_t>{0x00}));
}

TEST_F(PmuBus, WriteToAReadOnlyRegisterLeavesItButMovesThePointer) {
  // Set directly, because a bus write to this register is ignored.
  mem.pmu->regs[Pcf50605::ADCS1] = 0x42;
  send(PMU_WRITE, {Pcf50605::ADCS1, 0x99});
  EXPECT_EQ(mem.pmu->ptr, Pcf50605::ADCS2);
  EXPECT_EQ(receive(PMU_READ, 1), (std::vector<uint8_t>{0x00})) << "the read starts after ADCS1";
  EXPECT_EQ(read_regs(Pcf50605::ADCS1, 1), (std::vector<uint8_t>{0x42}));
}

TEST_F(PmuBus, TransferToAnotherAddressLeavesTheDataRegistersAndTheChip) {
  send(PMU_WRITE, {0x10, 0x77});
  // Leaves the pointer at 0x10 for the final read, which proves that the foreign transfers did not
  // move it.
  send(PMU_WRITE, {0x10});
  for (uint32_t i = 0; i < 4; ++i) mem.write8(DATA + 4 * i, uint8_t(0xD0 + i));
  const Pcf50605 before = *mem.pmu;

  mem.write8(ADDR, 0x34 | 1);
  mem.write8(CTRL, START | READ | length_bits(4));
  // The start bit clears even though the chip was not addressed.
  EXPECT_EQ(mem.read8(CTRL), READ | length_bits(4));
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(data_reg(i), 0xD0 + i);
  // Had the chip accepted this, register 0x10 would be zero and the pointer 0x11.
  send(0x34, {0x10, 0x00});
  EXPECT_EQ(mem.pmu->regs, before.regs);
  EXPECT_EQ(mem.pmu->ptr, before.ptr);
  EXPECT_EQ(mem.pmu->reads, before.reads);
  EXPECT_EQ(mem.pmu->writes, before.writes);

  // Bit 0 of the address register is not examined.
  EXPECT_EQ(receive(PMU_WRITE, 1), (std::vector<uint8_t>{0x77}));
}

TEST_F(PmuBus, ControlStoreWithoutTheStartBitIsPlainMemory) {
  send(PMU_WRITE, {0x10});
  mem.write8(CTRL, READ);
  // The earlier send was a write, so a count of zero shows that READ alone started nothing.
  EXPECT_EQ(mem.pmu->reads, 0u);
  EXPECT_EQ(mem.read8(CTRL), READ);
}

}  // namespace
}  // namespace dravenna
