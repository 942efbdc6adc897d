// A few words copied with fixed-size moves: a copy of a length known only at
// run time would be a call into the C library, dearer than the copy itself
// for the one to sixteen words of a block transfer.
#pragma once

#include <cstdint>
#include <cstring>

namespace dravenna {

// `bytes` (from SIZE to twice SIZE) in two moves of SIZE: one from the start
// and one that ends at the end, overlapping in the middle.
template <uint32_t SIZE>
[[gnu::always_inline]] inline void copy_ends(uint8_t* to, const uint8_t* from, uint32_t bytes) {
  std::memcpy(to, from, SIZE);
  std::memcpy(to + bytes - SIZE, from + bytes - SIZE, SIZE);
}

// `bytes` (from 2 to 32, even) from `from` to `to`; the two do not overlap.
[[gnu::always_inline]] inline void copy_halves(void* to, const void* from, uint32_t bytes) {
  auto* d = static_cast<uint8_t*>(to);
  const auto* s = static_cast<const uint8_t*>(from);
  if (bytes >= 8) {
    if (bytes >= 16) return copy_ends<16>(d, s, bytes);
    return copy_ends<8>(d, s, bytes);
  }
  if (bytes >= 4) return copy_ends<4>(d, s, bytes);
  std::memcpy(d, s, 2);
}

// n words (at most 16) from `from` to `to`; the two do not overlap.
[[gnu::always_inline]] inline void copy_words(void* to, const void* from, uint32_t n) {
  auto* d = static_cast<uint8_t*>(to);
  const auto* s = static_cast<const uint8_t*>(from);
  if (n >= 4) {
    if (n >= 8) return copy_ends<32>(d, s, 4 * n);
    return copy_ends<16>(d, s, 4 * n);
  }
  if (n >= 2) return copy_ends<8>(d, s, 4 * n);
  if (n == 1) std::memcpy(d, s, 4);
}

}  // namespace dravenna
