// Raw deflate (RFC 1951) decoding, bit by bit: canonical Huffman codes are
// walked one bit at a time without lookup tables.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace ipsw {

constexpr unsigned MAX_CODE_BITS = 15;
constexpr size_t FIXED_LITERAL_CODES = 288;
constexpr size_t FIXED_DISTANCE_CODES = 30;
constexpr size_t CODE_LENGTH_CODES = 19;
constexpr uint16_t END_OF_BLOCK = 256;
constexpr uint16_t LAST_LENGTH_SYMBOL = 285;
constexpr uint16_t LAST_DISTANCE_SYMBOL = 29;
// A deflate stream cannot expand by more than this: with one-bit codes for
// length 258 and for its distance, each 258 bytes of output cost two bits.
constexpr uint64_t MAX_EXPANSION = 1032;

// A canonical Huffman decoding table.
struct Huffman {
  // Builds the table for a list of code lengths (0 means no code). Lengths
  // above 15 count as no code. Over-subscribed or incomplete sets are taken
  // as they are.
  explicit Huffman(std::span<const uint8_t> lengths);

  // How many codes have each length; entry 0 is always 0.
  std::array<uint16_t, MAX_CODE_BITS + 1> counts{};
  // The symbols with a code, by length and then by value, then zeros: one
  // slot per length given.
  std::vector<uint16_t> symbols;
};

// The input cursor: bytes enter a 32-bit buffer least significant bit first.
class BitReader {
 public:
  explicit BitReader(std::span<const uint8_t> data) : data_(data) {}

  // The next n bits (n at most 16), the first one lowest.
  [[nodiscard]] std::expected<uint32_t, std::string> bits(unsigned n);
  // The next symbol of a table, reading the code's most significant bit first.
  [[nodiscard]] std::expected<uint16_t, std::string> decode(const Huffman& table);
  // Drops what is left of the current byte.
  void align() { count_ = 0, buffer_ = 0; }

  // Index of the next byte not yet taken into the buffer.
  size_t position() const { return next_; }
  size_t remaining() const { return data_.size() - next_; }
  // Takes n whole bytes; the caller checks `remaining` first.
  std::span<const uint8_t> take(size_t n);

 private:
  bool bit(uint32_t& out);

  std::span<const uint8_t> data_;
  size_t next_ = 0;
  unsigned count_ = 0;
  uint32_t buffer_ = 0;
};

// Decodes one Huffman-coded block up to its end-of-block symbol, appending
// to the output and failing once it passes the declared size.
[[nodiscard]] std::expected<void, std::string> block(BitReader& reader, const Huffman& literals,
                                                     const Huffman& distances, std::vector<uint8_t>& output,
                                                     uint64_t declared_size);

// Decompresses a raw deflate stream (no zlib or gzip wrapper). Bytes after
// the final block are ignored.
[[nodiscard]] std::expected<std::vector<uint8_t>, std::string> inflate(std::span<const uint8_t> data,
                                                                       uint64_t declared_size);

}  // namespace ipsw
