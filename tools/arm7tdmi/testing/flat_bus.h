// A flat little-endian RAM for tests and benchmarks: a power-of-two size,
// addresses wrap around it so every access lands somewhere.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>
#include <vector>

#include "bus.h"

namespace arm7tdmi::testing {

class FlatBus : public Bus<FlatBus> {
 public:
  explicit FlatBus(uint32_t size) : bytes_(size), mask_(size - 1) {
    if (size == 0 || (size & (size - 1)) != 0) throw std::invalid_argument("flat RAM size must be a power of two");
  }

  uint8_t read8(uint32_t address) const { return bytes_[address & mask_]; }
  void write8(uint32_t address, uint8_t value) { bytes_[address & mask_] = value; }

  uint32_t read32(uint32_t address) const {
    uint32_t value;
    std::memcpy(&value, &bytes_[address & mask_ & ~3u], 4);
    return value;
  }

  // The halfword two read8 would give at an even address: this RAM has no
  // access side effects.
  uint16_t fetch_thumb(uint32_t address) const {
    uint16_t value;
    std::memcpy(&value, &bytes_[address & mask_ & ~1u], 2);
    return value;
  }

  void write32(uint32_t address, uint32_t value) { std::memcpy(&bytes_[address & mask_ & ~3u], &value, 4); }

  void load(uint32_t address, std::span<const uint8_t> data) {
    for (std::size_t i = 0; i < data.size(); ++i) write8(address + uint32_t(i), data[i]);
  }

  std::span<const uint8_t> bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  uint32_t mask_;
};

}  // namespace arm7tdmi::testing
