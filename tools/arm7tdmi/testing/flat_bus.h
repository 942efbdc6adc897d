// A flat little-endian RAM for tests and benchmarks: a power-of-two size,
// addresses wrap around it so every access lands somewhere. It hands out its
// code decoded (`code`, for a gate) and keeps the decoded pages true by
// noting every store into a page it has handed out.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>
#include <vector>

#include "bus.h"
#include "code_cache.h"
#include "cpu.h"

namespace arm7tdmi::testing {

class FlatBus : public Bus<FlatBus> {
 public:
  explicit FlatBus(uint32_t size) : bytes_(checked(size)), mask_(size - 1), code_(size / CODE_PAGE), code_pages_(size / CODE_PAGE) {}

  uint8_t read8(uint32_t address) const { return bytes_[address & mask_]; }
  void write8(uint32_t address, uint8_t value) {
    address &= mask_;
    bytes_[address] = value;
    stored(address, 1);
  }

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

  // The halfword operations at the even addresses the core gives them.
  uint16_t read16(uint32_t address) const { return fetch_thumb(address); }
  void write16(uint32_t address, uint16_t value) {
    address &= mask_ & ~1u;
    std::memcpy(&bytes_[address], &value, 2);
    stored(address, 2);
  }

  void write32(uint32_t address, uint32_t value) {
    address &= mask_ & ~3u;
    std::memcpy(&bytes_[address], &value, 4);
    stored(address, 4);
  }

  // The decoded page of an instruction's address in a state. Pages are keyed
  // by the address in the RAM, so every address that wraps to it shares it.
  CodePage* code(uint32_t address, bool thumb) {
    const uint32_t page = address & mask_ & ~(CODE_PAGE - 1);
    code_pages_[page / CODE_PAGE] = 1;
    return &code_.page(page, thumb, &bytes_[page]);
  }

  void load(uint32_t address, std::span<const uint8_t> data) {
    for (std::size_t i = 0; i < data.size(); ++i) write8(address + uint32_t(i), data[i]);
  }

  std::span<const uint8_t> bytes() const { return bytes_; }

 private:
  static uint32_t checked(uint32_t size) {
    if (size < CODE_PAGE || (size & (size - 1)) != 0)
      throw std::invalid_argument("flat RAM size must be a power of two of at least 4096 bytes");
    return size;
  }

  void stored(uint32_t address, uint32_t length) {
    if (code_pages_[address / CODE_PAGE]) [[unlikely]]
      code_.invalidate(address, length);
  }

  std::vector<uint8_t> bytes_;
  uint32_t mask_;
  CodeCache code_;
  std::vector<uint8_t> code_pages_;  // 1: the page was handed out as code
};

}  // namespace arm7tdmi::testing

// One step over the flat RAM is compiled once, in workload_runner.cpp.
namespace arm7tdmi::detail {
extern template void execute_arm<testing::FlatBus>(Cpu&, testing::FlatBus&, uint32_t);
extern template void execute_thumb<testing::FlatBus>(Cpu&, testing::FlatBus&, uint32_t);
}  // namespace arm7tdmi::detail
