// The load rules that ARM and Thumb share: rotated unaligned words and the
// ARM7TDMI's halfword quirks at odd addresses.
#pragma once

#include <cstdint>
#include <cstring>

#include "alu.h"
#include "bus.h"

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

// The words of a block transfer (LDM, STM, PUSH, POP, LDMIA, STMIA), in
// ascending address order from `address`: a bus with the block hook gets
// them as one call from the word holding it, any other bus one read32 or
// write32 per word as the registers go. `FlatMissed`: the caller has asked
// the bus's flat pointers already and found none, and the bus hears of the
// block past that question.
template <class B, bool FlatMissed = false>
class BlockLoad {
 public:
  // n: the number of words, 1 to 16.
  [[gnu::always_inline]] BlockLoad(B& bus, uint32_t address, uint32_t n) : bus_(bus), address_(address) {
    if constexpr (hooked && FlatMissed)
      loaded_ = static_cast<const uint8_t*>(bus.read_block_missed(address & ~3u, words_, n));
    else if constexpr (hooked)
      loaded_ = static_cast<const uint8_t*>(bus.read_block(address & ~3u, words_, n));
  }
  [[gnu::always_inline]] uint32_t next() {
    uint32_t value;
    if constexpr (hooked) {
      std::memcpy(&value, loaded_, 4);
      loaded_ += 4;
    } else {
      value = bus_.read32(address_);
      address_ += 4;
    }
    return value;
  }

 private:
  static constexpr bool hooked = BlockHook<B>;
  B& bus_;
  uint32_t address_;
  const uint8_t* loaded_ = nullptr;
  uint32_t words_[16];
};

template <class B, bool FlatMissed = false>
class BlockStore {
 public:
  [[gnu::always_inline]] BlockStore(B& bus, uint32_t address) : bus_(bus), address_(address) {}
  [[gnu::always_inline]] void next(uint32_t value) {
    if constexpr (hooked) {
      words_[n_++] = value;
    } else {
      bus_.write32(address_, value);
      address_ += 4;
    }
  }
  // After the last word (at least one): a hooked bus gets them all.
  [[gnu::always_inline]] void finish() {
    if constexpr (hooked && FlatMissed)
      bus_.write_block_missed(address_ & ~3u, words_, n_);
    else if constexpr (hooked)
      bus_.write_block(address_ & ~3u, words_, n_);
  }

 private:
  static constexpr bool hooked = BlockHook<B>;
  B& bus_;
  uint32_t address_;
  uint32_t n_ = 0;
  uint32_t words_[16];
};

}  // namespace arm7tdmi
