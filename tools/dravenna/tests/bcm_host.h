// The host's side of the co-processor's port, as the firmware drives it,
// over either the device alone (`DirectPort`) or a machine's bus. A port
// gives byte, halfword and word accesses at offsets from the port base and
// the attached `Bcm`.
#pragma once

#include <cstdint>
#include <vector>

#include "bcm.h"

namespace dravenna::bcm_test {

// Halfword and word accesses arrive as byte accesses, lowest address first.
struct DirectPort {
  Bcm bcm{Bcm::HOST_PORT_BASE};

  Bcm& device() { return bcm; }
  void reset_device() { bcm = Bcm(Bcm::HOST_PORT_BASE); }
  void write8(uint32_t off, uint8_t v) { bcm.write8(off, v); }
  uint8_t read8(uint32_t off) { return bcm.read8(off); }
  void store16(uint32_t off, uint16_t v) {
    bcm.write8(off, uint8_t(v));
    bcm.write8(off + 1, uint8_t(v >> 8));
  }
  void store32(uint32_t off, uint32_t v) {
    for (uint32_t i = 0; i < 4; ++i) bcm.write8(off + i, uint8_t(v >> (8 * i)));
  }
  uint16_t load16(uint32_t off) { return uint16_t(bcm.read8(off) | bcm.read8(off + 1) << 8); }
  uint32_t load32(uint32_t off) {
    uint32_t v = 0;
    for (uint32_t i = 0; i < 4; ++i) v |= uint32_t{bcm.read8(off + i)} << (8 * i);
    return v;
  }
};

template <class Port>
struct Host {
  Port port;

  Bcm& bcm() { return port.device(); }

  void write_address(uint32_t addr) {
    port.store16(Bcm::WR_ADDR, uint16_t(addr));
    port.store16(Bcm::WR_ADDR, uint16_t(addr >> 16));
  }
  void read_address(uint32_t addr) {
    port.store16(Bcm::RD_ADDR, uint16_t(addr));
    port.store16(Bcm::RD_ADDR, uint16_t(addr >> 16));
  }
  void write_block(uint32_t addr, const std::vector<uint16_t>& halfwords) {
    write_address(addr);
    for (uint16_t h : halfwords) port.store16(Bcm::DATA, h);
  }
  void write_word(uint32_t addr, uint32_t v) {
    write_address(addr);
    port.store32(Bcm::DATA, v);
  }
  // Reads back through the read latch and the data register, as the host does.
  uint32_t read_word(uint32_t addr) {
    read_address(addr);
    return port.load32(Bcm::DATA);
  }
  void kick(uint32_t command_word) {
    write_word(Bcm::BCMA_COMMAND, command_word);
    port.store16(Bcm::CONTROL, Bcm::CONTROL_KICK);
  }
  // The co-processor's memory as it is, without moving any latch.
  uint16_t at(uint32_t addr) { return bcm().mem.get(addr); }
  uint32_t word(uint32_t addr) { return at(addr) | uint32_t{at(addr + 2)} << 16; }
};

inline uint32_t command_word(uint16_t cmd) { return uint32_t{uint16_t(~cmd)} << 16 | cmd; }

}  // namespace dravenna::bcm_test
