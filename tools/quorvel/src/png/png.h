// Our own PNG writer: truecolour, 8 bits per channel, the rows unfiltered in
// stored (uncompressed) deflate blocks of one zlib stream in one IDAT chunk.
// Every output byte is predictable from the input.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace png {

inline constexpr uint8_t SIGNATURE[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
inline constexpr uint8_t BIT_DEPTH = 8;
inline constexpr uint8_t COLOUR_TRUECOLOUR = 2;
inline constexpr uint8_t FILTER_NONE = 0;
// zlib header: deflate, 32 KiB window, fastest-compression hint, check bits valid.
inline constexpr uint8_t ZLIB_CMF = 0x78;
inline constexpr uint8_t ZLIB_FLG = 0x01;
inline constexpr size_t STORED_BLOCK_MAX = 65'535;
inline constexpr uint32_t ADLER_MODULUS = 65'521;

// The PNG file of an RGB888 picture (rows top to bottom, bytes R, G, B).
// Refused with "framebuffer is not {w}x{h} RGB" unless `rgb` holds exactly
// width x height x 3 bytes.
[[nodiscard]] std::expected<std::vector<uint8_t>, std::string> encode(std::span<const uint8_t> rgb, uint32_t width,
                                                                      uint32_t height);

// Appends one chunk: the data's length (big-endian), the four-byte type, the
// data, and the CRC-32 of type and data (big-endian).
void chunk(std::vector<uint8_t>& out, std::string_view type, std::span<const uint8_t> data);

// RFC 1950's checksum: two sums modulo 65 521, starting at 1 and 0.
uint32_t adler32(std::span<const uint8_t> bytes);

}  // namespace png
