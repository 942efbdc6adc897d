/*
 * Advances the checksum a byte at a time, using a table the compiler fills in beforehand.
 */
#include "crc32.h"

#include <array>

namespace checksum {
namespace {

constexpr std::array<uint32_t, 256> make_table() {
  std::array<uint32_t, 256> t{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? CRC32_POLYNOMIAL ^ (c >> 1) : c >> 1;
    t[n] = c;
  }
  return t;
}

constexpr std::array<uint32_t, 256> TABLE = make_table();

}  // namespace

uint32_t crc32_extend(uint32_t crc, std::span<const uint8_t> bytes) {
  // Undoes the final complement of the previous call; starting from 0 this gives all ones.
  uint32_t c = ~crc;
  for (uint8_t b : bytes) c = TABLE[(c ^ b) & 0xFF] ^ (c >> 8);
  return ~c;
}

}  // namespace checksum
