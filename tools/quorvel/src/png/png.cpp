#include "png.h"

#include <algorithm>

#include "crc32.h"
#include "fail.h"

namespace png {

namespace {

// A chunk's length field holds at most 2^31 - 1.
constexpr uint64_t MAX_CHUNK_BYTES = 0x7FFFFFFF;

void put_be32(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(uint8_t(v >> 24));
  out.push_back(uint8_t(v >> 16));
  out.push_back(uint8_t(v >> 8));
  out.push_back(uint8_t(v));
}

void put_le16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}

// Each row behind its filter-type byte (None).
std::vector<uint8_t> filtered_rows(std::span<const uint8_t> rgb, size_t row_bytes, uint32_t height) {
  std::vector<uint8_t> rows;
  rows.reserve((row_bytes + 1) * height);
  for (uint32_t y = 0; y < height; ++y) {
    rows.push_back(FILTER_NONE);
    const auto row = rgb.subspan(y * row_bytes, row_bytes);
    rows.insert(rows.end(), row.begin(), row.end());
  }
  return rows;
}

// A zlib stream of stored deflate blocks: every block byte-aligned, the last
// one marked final.
std::vector<uint8_t> stored_zlib(std::span<const uint8_t> data) {
  const size_t blocks = std::max<size_t>(1, (data.size() + STORED_BLOCK_MAX - 1) / STORED_BLOCK_MAX);
  std::vector<uint8_t> out;
  out.reserve(2 + blocks * 5 + data.size() + 4);
  out.push_back(ZLIB_CMF);
  out.push_back(ZLIB_FLG);
  size_t done = 0;
  do {
    const size_t len = std::min(STORED_BLOCK_MAX, data.size() - done);
    const bool last = done + len == data.size();
    out.push_back(last ? 0x01 : 0x00);
    put_le16(out, uint16_t(len));
    put_le16(out, uint16_t(~len));
    out.insert(out.end(), data.begin() + done, data.begin() + done + len);
    done += len;
  } while (done < data.size());
  put_be32(out, adler32(data));
  return out;
}

}  // namespace

uint32_t adler32(std::span<const uint8_t> bytes) {
  // 5552 bytes is the longest run whose sums cannot overflow 32 bits.
  constexpr size_t RUN = 5552;
  uint32_t a = 1, b = 0;
  while (!bytes.empty()) {
    const size_t n = std::min(RUN, bytes.size());
    for (size_t i = 0; i < n; ++i) {
      a += bytes[i];
      b += a;
    }
    a %= ADLER_MODULUS;
    b %= ADLER_MODULUS;
    bytes = bytes.subspan(n);
  }
  return (b << 16) | a;
}

void chunk(std::vector<uint8_t>& out, std::string_view type, std::span<const uint8_t> data) {
  put_be32(out, uint32_t(data.size()));
  const size_t start = out.size();
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), data.begin(), data.end());
  const uint32_t crc = checksum::crc32(std::span<const uint8_t>(out).subspan(start));
  put_be32(out, crc);
}

std::expected<std::vector<uint8_t>, std::string> encode(std::span<const uint8_t> rgb, uint32_t width, uint32_t height) {
  const uint64_t row_bytes = uint64_t{width} * 3;
  // Judged by division: width x height x 3 can exceed 64 bits.
  const bool exact = row_bytes == 0 ? rgb.empty()
                                    : rgb.size() % row_bytes == 0 && rgb.size() / row_bytes == height;
  if (!exact) return dravenna::fail("framebuffer is not {}x{} RGB", width, height);
  // PNG forbids empty pictures, and the whole stream must fit the one IDAT
  // chunk; the picture is in memory, so its filtered size fits 64 bits.
  const uint64_t filtered = rgb.size() + height;
  const uint64_t idat = 2 + 5 * (filtered / STORED_BLOCK_MAX + 1) + filtered + 4;
  if (width == 0 || height == 0 || idat > MAX_CHUNK_BYTES)
    return dravenna::fail("a {}x{} picture cannot be written as one PNG", width, height);

  std::vector<uint8_t> ihdr;
  put_be32(ihdr, width);
  put_be32(ihdr, height);
  // Compression, filter and interlace methods are all 0.
  ihdr.insert(ihdr.end(), {BIT_DEPTH, COLOUR_TRUECOLOUR, 0, 0, 0});

  const auto zlib = stored_zlib(filtered_rows(rgb, size_t(row_bytes), height));
  std::vector<uint8_t> out(std::begin(SIGNATURE), std::end(SIGNATURE));
  out.reserve(8 + 25 + 12 + zlib.size() + 12);
  chunk(out, "IHDR", ihdr);
  chunk(out, "IDAT", zlib);
  chunk(out, "IEND", {});
  return out;
}

}  // namespace png
