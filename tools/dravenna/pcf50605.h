// The PCF50605 power-management chip behind the SoC's I2C controller: a file
// of 64 registers with an auto-incrementing pointer, interrupt registers that
// clear on read, and a battery ADC whose result shows two read transfers after
// a conversion starts. The analog values are fixed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace dravenna {

class Pcf50605 {
 public:
  static constexpr uint8_t ADDR = 0x08;
  static constexpr size_t REG_COUNT = 64;
  static constexpr size_t DATA_REGS = 4;

  // Register numbers.
  static constexpr uint8_t INT1 = 0x02;
  static constexpr uint8_t INT2 = 0x03;
  static constexpr uint8_t INT3 = 0x04;
  static constexpr uint8_t DCDC1 = 0x1B;
  static constexpr uint8_t DCUDC1 = 0x21;
  static constexpr uint8_t IOREGC = 0x23;
  static constexpr uint8_t D1REGC1 = 0x24;
  static constexpr uint8_t D3REGC1 = 0x26;
  static constexpr uint8_t LPREGC1 = 0x27;
  static constexpr uint8_t ADCC1 = 0x2E;
  static constexpr uint8_t ADCC2 = 0x2F;
  static constexpr uint8_t ADCS1 = 0x30;
  static constexpr uint8_t ADCS2 = 0x31;
  static constexpr uint8_t ADCS3 = 0x32;

  // Power-on values of the supply registers.
  static constexpr uint8_t DCDC1_RESET = 0xEC;
  static constexpr uint8_t DCUDC1_RESET = 0xE3;
  static constexpr uint8_t IOREGC_RESET = 0xF8;
  static constexpr uint8_t D1REGC1_RESET = 0xF5;
  static constexpr uint8_t D3REGC1_RESET = 0xF5;
  static constexpr uint8_t LPREGC1_RESET = 0x1F;

  // ADC control and status bits.
  static constexpr uint8_t ADCC2_START = 0x01;
  static constexpr uint8_t ADCC2_CHANNEL_SHIFT = 1;
  static constexpr uint8_t ADCC2_CHANNEL_MASK = 0x0F;
  static constexpr uint8_t ADCS2_READY = 0x80;
  static constexpr uint8_t ADCS2_RESULT_LOW_MASK = 0x03;
  static constexpr uint8_t ADCS3_READY = 0x01;
  // Conversion results: the battery voltage channels, and mid-scale for the rest.
  static constexpr uint16_t ADC_BATTERY_VOLTAGE = 0x2C0;
  static constexpr uint16_t ADC_MID_SCALE = 0x200;
  // Read transfers owed before a started conversion becomes visible.
  static constexpr uint8_t ADC_LATENCY_READS = 2;

  // The controller's control byte: read flag and length-minus-one field.
  static constexpr uint8_t CTRL_READ = 0x20;
  static constexpr uint8_t CTRL_LEN_SHIFT = 1;
  static constexpr uint8_t CTRL_LEN_MASK = 0x03;

  std::array<uint8_t, REG_COUNT> regs{};
  // The register the next read starts at; wraps modulo 256, addresses modulo 64.
  uint8_t ptr = 0;
  // The bytes the last read transfer produced, one per controller data register.
  std::array<uint8_t, DATA_REGS> data{};
  uint8_t busy = 0;
  std::optional<uint16_t> pending;
  uint64_t reads = 0;
  uint64_t writes = 0;

  // The chip in its power-on state.
  Pcf50605();

  // One I2C transfer: `ctrl` is the controller's control byte; `d` the bytes
  // sent by a write (the first a register number), unused by a read.
  void transfer(uint8_t ctrl, std::array<uint8_t, DATA_REGS> d);

  // The byte presented at controller data register i after a read (i above 3 reads 3).
  uint8_t data_byte(size_t i) const { return data[i < DATA_REGS ? i : DATA_REGS - 1]; }

  static constexpr size_t transfer_length(uint8_t ctrl) { return size_t((ctrl >> CTRL_LEN_SHIFT) & CTRL_LEN_MASK) + 1; }

 private:
  void write_transfer(size_t n, const std::array<uint8_t, DATA_REGS>& d);
  void read_transfer(size_t n);
  void write_register(uint8_t reg, uint8_t value);
  void start_conversion();
  void publish_conversion();
};

}  // namespace dravenna
