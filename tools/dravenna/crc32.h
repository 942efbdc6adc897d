// CRC-32 as zip and PNG use it: reflected polynomial 0xEDB88320, initial
// value 0xFFFFFFFF and a final complement, driven by one 256-entry table.
#pragma once

#include <cstdint>
#include <span>

namespace checksum {

constexpr uint32_t CRC32_POLYNOMIAL = 0xEDB88320;

// Continues a finished CRC over more bytes: `crc32_extend(crc32_extend(0, a), b)`
// is the CRC of a followed by b. The CRC of nothing is 0.
uint32_t crc32_extend(uint32_t crc, std::span<const uint8_t> bytes);

inline uint32_t crc32(std::span<const uint8_t> bytes) { return crc32_extend(0, bytes); }

}  // namespace checksum
