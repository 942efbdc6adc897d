// The external memory bus controller. It keeps no state of its own: its two
// registers are region bytes that it filters on the way in.
#pragma once

#include <cstdint>

namespace dravenna {

class Xmb {
 public:
  static constexpr uint32_t BASE = 0x70000000;
  static constexpr uint32_t WINDOW = 0x40;
  static constexpr uint32_t CTRL_HI = 0x33;     // byte 3 of the memory-bus control word
  static constexpr uint32_t RAM_CFG_HI = 0x3F;  // byte 3 of XMB_RAM_CFG
  static constexpr uint8_t READY = 0x08;        // bit 27 of the control word: always on
  static constexpr uint8_t NOR_GATE = 0x40;     // bit 30: the NOR write gate, stored as written
  static constexpr uint8_t RAM_START = 0x01;    // bit 24 of XMB_RAM_CFG
  static constexpr uint8_t RAM_DONE = 0x80;     // bit 31: follows RAM_START

  uint32_t base;

  explicit Xmb(uint32_t base) : base(base) {}

  bool owns(uint32_t address) const { return address == base + CTRL_HI || address == base + RAM_CFG_HI; }

  // The byte kept for a store of `value` over `was`; the kept value does not
  // depend on `was`.
  uint8_t store(uint32_t address, uint8_t /*was*/, uint8_t value) const {
    if (address == base + CTRL_HI) return value | READY;
    if (address == base + RAM_CFG_HI) return (value & RAM_START) ? value | RAM_DONE : value & ~RAM_DONE;
    return value;
  }

  static constexpr uint8_t ctrl_hi_at_reset() { return READY; }
};

}  // namespace dravenna
