/*
 * Xors each byte in before multiplying; empty input returns `hash` unchanged.
 */
#include "digest.h"

namespace emu {

uint64_t fnv1a(std::span<const uint8_t> bytes, uint64_t hash) {
  for (uint8_t b : bytes) {
    hash ^= b;
    hash *= FNV_PRIME;
  }
  return hash;
}

}  // namespace emu
