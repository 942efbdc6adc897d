// The memory interface the core executes over: little-endian, byte-addressed,
// every access completes. A bus supplies read8/write8 and may override any of
// the wider operations by declaring its own.
#pragma once

#include <concepts>
#include <cstdint>

namespace arm7tdmi {

// CRTP base: the halfword and word operations in terms of the derived class's
// byte operations, lower address first. A derived class that declares its own
// read16, write16, read32 or write32 hides the default here.
template <class Derived>
struct Bus {
  uint16_t read16(uint32_t address) {
    uint32_t lo = self().read8(address);
    uint32_t hi = self().read8(address + 1);
    return uint16_t(lo | (hi << 8));
  }

  void write16(uint32_t address, uint16_t value) {
    self().write8(address, uint8_t(value));
    self().write8(address + 1, uint8_t(value >> 8));
  }

  // The word containing the address: the core rotates unaligned loads itself.
  uint32_t read32(uint32_t address) {
    uint32_t base = address & ~3u;
    uint32_t value = 0;
    for (uint32_t i = 0; i < 4; ++i) value |= uint32_t(self().read8(base + i)) << (8 * i);
    return value;
  }

  void write32(uint32_t address, uint32_t value) {
    uint32_t base = address & ~3u;
    for (uint32_t i = 0; i < 4; ++i) self().write8(base + i, uint8_t(value >> (8 * i)));
  }

 private:
  Derived& self() { return static_cast<Derived&>(*this); }
};

// What the core needs of a bus type, whether or not it derives from Bus.
template <class B>
concept BusLike = requires(B& bus, uint32_t address, uint8_t b, uint16_t h, uint32_t w) {
  { bus.read8(address) } -> std::convertible_to<uint8_t>;
  { bus.read16(address) } -> std::convertible_to<uint16_t>;
  { bus.read32(address) } -> std::convertible_to<uint32_t>;
  bus.write8(address, b);
  bus.write16(address, h);
  bus.write32(address, w);
};

// A bus may serve Thumb fetches in one call (the same halfword two read8 give).
template <class B>
concept ThumbFetchHook = requires(B& bus, uint32_t address) {
  { bus.fetch_thumb(address) } -> std::convertible_to<uint16_t>;
};

// A bus may move the words of a block transfer in one call: n words (1 to
// 16) from the word at `address` (a multiple of 4) upwards, to the same
// effect as n read32 or write32 in ascending address order. A read gives
// where the words are, little-endian: in `out`, or in memory of the bus's
// own that stays as it is until the next access.
template <class B>
concept BlockHook = requires(B& bus, uint32_t address, uint32_t* out, const uint32_t* in, uint32_t n) {
  { bus.read_block(address, out, n) } -> std::convertible_to<const void*>;
  bus.write_block(address, in, n);
};

}  // namespace arm7tdmi
