// zlib as the reference for raw deflate: streams made with its strategies
// and flushes, and its own raw inflate to compare against.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

namespace zlib_reference {

using Bytes = std::vector<uint8_t>;

struct Settings {
  int level = Z_DEFAULT_COMPRESSION;
  int strategy = Z_DEFAULT_STRATEGY;
  // Input bytes per deflate call; each call but the last ends with `flush`.
  size_t chunk = 0;  // 0: the whole input in one call
  int flush = Z_NO_FLUSH;
};

// A raw deflate stream (window bits −15) of the data.
inline Bytes deflate_raw(const Bytes& data, const Settings& settings) {
  z_stream z{};
  if (deflateInit2(&z, settings.level, Z_DEFLATED, -15, 9, settings.strategy) != Z_OK)
    throw std::runtime_error("deflateInit2 failed");
  Bytes out(deflateBound(&z, uLong(data.size())) + 64 + data.size() / 8);
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  const size_t chunk = settings.chunk ? settings.chunk : data.size() + 1;
  size_t at = 0;
  for (;;) {
    const size_t n = std::min(chunk, data.size() - at);
    z.next_in = const_cast<Bytef*>(data.data() + at);
    z.avail_in = uInt(n);
    at += n;
    const bool last = at == data.size();
    const int result = deflate(&z, last ? Z_FINISH : settings.flush);
    if (last) {
      if (result != Z_STREAM_END) throw std::runtime_error("deflate did not finish");
      break;
    }
    if (result != Z_OK) throw std::runtime_error("deflate failed");
  }
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// zlib's raw inflate of a whole stream: its output when it reaches the end
// of the final block, or nothing on any error. Output is capped at `limit`.
inline std::optional<Bytes> inflate_raw(const uint8_t* data, size_t size, size_t limit = size_t(64) << 20) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return std::nullopt;
  Bytes out;
  uint8_t buffer[16384];
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = uInt(size);
  int result;
  do {
    z.next_out = buffer;
    z.avail_out = sizeof buffer;
    result = inflate(&z, Z_NO_FLUSH);
    out.insert(out.end(), buffer, buffer + (sizeof buffer - z.avail_out));
  } while (result == Z_OK && out.size() <= limit && (z.avail_in > 0 || z.avail_out == 0));
  inflateEnd(&z);
  if (result != Z_STREAM_END) return std::nullopt;
  return out;
}

inline std::optional<Bytes> inflate_raw(const Bytes& data) { return inflate_raw(data.data(), data.size()); }

}  // namespace zlib_reference
