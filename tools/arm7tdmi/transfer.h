// The load rules that ARM and Thumb share: rotated unaligned words and the
// ARM7TDMI's halfword quirks at odd addresses.
#pragma once

#include <cstdint>

#include "alu.h"

namespace arm7tdmi {

constexpr uint32_t sign_extend8(uint32_t x) { return ((x & 0xFF) ^ 0x80u) - 0x80u; }
constexpr uint32_t sign_extend16(uint32_t x) { return ((x & 0xFFFF) ^ 0x8000u) - 0x8000u; }

// The bus returns the word containing the address; the core rotates it so
// the addressed byte lands in bits 7-0.
template <class B>
uint32_t load_word(B& bus, uint32_t address) {
  return rotate_right(bus.read32(address), 8 * (address & 3));
}

// LDRH: the aligned halfword, rotated right by 8 at an odd address.
template <class B>
uint32_t load_halfword(B& bus, uint32_t address) {
  uint32_t half = bus.read16(address & ~1u);
  return (address & 1) ? rotate_right(half, 8) : half;
}

template <class B>
uint32_t load_signed_byte(B& bus, uint32_t address) {
  return sign_extend8(bus.read8(address));
}

// LDRSH: at an odd address only the addressed byte, sign-extended.
template <class B>
uint32_t load_signed_halfword(B& bus, uint32_t address) {
  if (address & 1) return sign_extend8(bus.read8(address));
  return sign_extend16(bus.read16(address));
}

template <class B>
void store_halfword(B& bus, uint32_t address, uint32_t value) {
  bus.write16(address & ~1u, uint16_t(value));
}

}  // namespace arm7tdmi
