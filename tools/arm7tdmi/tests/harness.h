// A core in System mode over a flat RAM, with helpers that place one
// instruction and execute it.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "cpu.h"
#include "flat_bus.h"

namespace arm7tdmi::testing {

inline constexpr uint32_t CODE = 0x1000;

struct Harness {
  Cpu cpu;
  FlatBus bus{1u << 16};

  Harness() { cpu.set_mode(Mode::System); }

  void put32(uint32_t address, uint32_t value) { bus.write32(address, value); }
  void put16(uint32_t address, uint16_t value) { bus.write16(address, value); }
  uint32_t get32(uint32_t address) { return bus.read32(address); }

  // Places ARM words from `at` on and runs that many steps in ARM state.
  void arm(std::initializer_list<uint32_t> words, uint32_t at = CODE) {
    uint32_t address = at;
    for (uint32_t w : words) put32(address, w), address += 4;
    cpu.cpsr &= ~CPSR_T;
    cpu.regs[15] = at;
    for (std::size_t i = 0; i < words.size(); ++i) cpu.step(bus);
  }

  void thumb(std::initializer_list<uint16_t> halves, uint32_t at = CODE) {
    uint32_t address = at;
    for (uint16_t h : halves) put16(address, h), address += 2;
    cpu.cpsr |= CPSR_T;
    cpu.regs[15] = at;
    for (std::size_t i = 0; i < halves.size(); ++i) cpu.step(bus);
  }

  uint32_t flags() const { return cpu.cpsr >> 28; }
};

// NZCV nibbles.
inline constexpr uint32_t N = 8, Z = 4, C = 2, V = 1;

}  // namespace arm7tdmi::testing
