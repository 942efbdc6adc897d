// A few words copied with fixed-size moves: a copy of a length known only at
// run time would be a call into the C library, dearer than the copy itself
// for the one to sixteen words of a block transfer.
#pragma once

#include <cstdint>
#include <cstring>

namespace dravenna {

// n words (below 32) from `from` to `to`; the two do not overlap.
[[gnu::always_inline]] inline void copy_words(void* to, const void* from, uint32_t n) {
  auto* d = static_cast<uint8_t*>(to);
  const auto* s = static_cast<const uint8_t*>(from);
  if (n & 16) std::memcpy(d, s, 64), d += 64, s += 64;
  if (n & 8) std::memcpy(d, s, 32), d += 32, s += 32;
  if (n & 4) std::memcpy(d, s, 16), d += 16, s += 16;
  if (n & 2) std::memcpy(d, s, 8), d += 8, s += 8;
  if (n & 1) std::memcpy(d, s, 4);
}

}  // namespace dravenna
