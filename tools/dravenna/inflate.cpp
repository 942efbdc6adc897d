/*
 * Decodes a raw deflate stream block by block into one growing vector. inflate() reads each block
 * header and hands over to stored(), or to block() with either the fixed tables or those that
 * dynamic() builds from the stream. One BitReader runs through the whole call, because a block may
 * begin in the middle of a byte, and the shared output lets matches reach back into earlier
 * blocks. Errors travel up as messages, and the partial output is dropped with them.
 */
#include "inflate.h"

#include <algorithm>
#include <new>

#include "fail.h"

namespace ipsw {

using dravenna::fail;

namespace {

constexpr const char* RAN_OFF = "deflate: ran off the end of the stream";

// These four tables are indexed from the first symbol of their kind: length symbol 266 is index 9,
// base 13 with one extra bit, so 13 or 14.
constexpr std::array<uint16_t, 29> LENGTH_BASE = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                  31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<uint8_t, 29> LENGTH_EXTRA = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<uint16_t, 30> DISTANCE_BASE = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,
                                                    33,  49,  65,  97,  129, 193,  257,  385,  513,  769,
                                                    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<uint8_t, 30> DISTANCE_EXTRA = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which a dynamic header gives the code-length code lengths.
constexpr std::array<uint8_t, CODE_LENGTH_CODES> CODE_LENGTH_ORDER = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                                      11, 4,  12, 3, 13, 2, 14, 1, 15};

// Only the code lengths are given, since Huffman derives the codes from them. Symbols 256 to 279
// get the short 7-bit codes.
Huffman fixed_literals() {
  std::array<uint8_t, FIXED_LITERAL_CODES> lengths;
  std::fill(lengths.begin(), lengths.begin() + 144, 8);
  std::fill(lengths.begin() + 144, lengths.begin() + 256, 9);
  std::fill(lengths.begin() + 256, lengths.begin() + 280, 7);
  std::fill(lengths.begin() + 280, lengths.end(), 8);
  return Huffman(lengths);
}

Huffman fixed_distances() {
  std::array<uint8_t, FIXED_DISTANCE_CODES> lengths;
  lengths.fill(5);
  return Huffman(lengths);
}

[[nodiscard]] std::expected<void, std::string> stored(BitReader& reader, std::vector<uint8_t>& output) {
  // A stored block's header starts on a byte boundary, and take() works in whole bytes, ignoring
  // bits still held in the buffer.
  reader.align();
  if (reader.remaining() < 4) return fail("deflate: truncated stored block");
  const auto header = reader.take(4);
  const uint16_t len = uint16_t(header[0] | header[1] << 8);
  const uint16_t nlen = uint16_t(header[2] | header[3] << 8);
  if ((len ^ nlen) != 0xFFFF) return fail("deflate: stored block length does not match its complement");
  if (reader.remaining() < len) return fail("deflate: truncated stored block");
  const auto bytes = reader.take(len);
  output.insert(output.end(), bytes.begin(), bytes.end());
  return {};
}

// Reads the code lengths of a dynamic block and decodes the block with them.
[[nodiscard]] std::expected<void, std::string> dynamic(BitReader& reader, std::vector<uint8_t>& output,
                                                       uint64_t declared_size) {
  auto hlit = reader.bits(5);
  if (!hlit) return std::unexpected(hlit.error());
  auto hdist = reader.bits(5);
  if (!hdist) return std::unexpected(hdist.error());
  auto hclen = reader.bits(4);
  if (!hclen) return std::unexpected(hclen.error());
  // Five bits each allow up to 288 and 32 codes, more than have a meaning; block() refuses the
  // surplus symbols if one is decoded.
  const size_t literal_count = hlit.value() + 257, distance_count = hdist.value() + 1;

  std::array<uint8_t, CODE_LENGTH_CODES> code_lengths{};
  // At most 15 + 4 = 19 lengths follow. Those not sent stay 0, meaning the symbol is unused.
  for (size_t i = 0; i < hclen.value() + 4; ++i) {
    auto length = reader.bits(3);
    if (!length) return std::unexpected(length.error());
    code_lengths[CODE_LENGTH_ORDER[i]] = uint8_t(length.value());
  }
  const Huffman code_length_table(code_lengths);

  // Both tables' lengths form one sequence, so a repeat may run from the literal lengths into the
  // distance lengths.
  const size_t n = literal_count + distance_count;
  std::vector<uint8_t> lengths(n, 0);
  size_t p = 0;
  while (p < n) {
    auto symbol = reader.decode(code_length_table);
    if (!symbol) return std::unexpected(symbol.error());
    const uint16_t s = symbol.value();
    if (s < 16) {
      lengths[p++] = uint8_t(s);
    } else if (s == 16) {
      if (p == 0) return fail("deflate: repeat with no previous length");
      auto extra = reader.bits(2);
      if (!extra) return std::unexpected(extra.error());
      const size_t repeat = 3 + extra.value();
      // Checked before the fill because this case writes; the zero runs below only move p and are
      // checked after the loop.
      if (repeat > n - p) return fail("deflate: length repeat overruns");
      std::fill_n(lengths.begin() + p, repeat, lengths[p - 1]);
      p += repeat;
    } else {
      auto extra = reader.bits(s == 17 ? 3 : 7);
      if (!extra) return std::unexpected(extra.error());
      // The vector is already zero, so a run of zeros is just skipped: symbol 18 with extra value
      // 5 advances 11 + 5 = 16 places.
      p += (s == 17 ? 3 : 11) + extra.value();
    }
  }
  if (p > n) return fail("deflate: code lengths overrun their table");

  const std::span<const uint8_t> all(lengths);
  const Huffman literals(all.first(literal_count));
  const Huffman distances(all.subspan(literal_count));
  return block(reader, literals, distances, output, declared_size);
}

}  // namespace

// Builds a canonical code as a count per length and the symbols sorted by length, then by value.
// Lengths {2, 1, 3, 3} give counts of 1, 1 and 2 for lengths 1 to 3, and symbols {1, 0, 2, 3}.
// Lengths that are all 0 are accepted, as a block of literals needs no distance code; decoding
// with such a table fails.
Huffman::Huffman(std::span<const uint8_t> lengths) : symbols(lengths.size(), 0) {
  for (uint8_t length : lengths)
    if (length <= MAX_CODE_BITS) ++counts[length];
  counts[0] = 0;
  // offsets[k] is where the symbols of length k start, and moves on as they are placed.
  std::array<uint16_t, MAX_CODE_BITS + 2> offsets{};
  for (unsigned k = 1; k <= MAX_CODE_BITS; ++k) offsets[k + 1] = uint16_t(offsets[k] + counts[k]);
  for (size_t symbol = 0; symbol < lengths.size(); ++symbol) {
    const uint8_t length = lengths[symbol];
    if (length != 0 && length <= MAX_CODE_BITS) symbols[offsets[length]++] = uint16_t(symbol);
  }
}

bool BitReader::bit(uint32_t& out) {
  if (count_ == 0) {
    if (next_ == data_.size()) return false;
    // next_ moves on as soon as a byte is buffered, so it points past the byte whose bits are
    // being handed out.
    buffer_ = data_[next_++];
    count_ = 8;
  }
  out = buffer_ & 1;
  buffer_ >>= 1;
  --count_;
  return true;
}

// Plain numbers arrive lowest bit first, while decode() takes Huffman codes highest bit first: the
// bits 1, 0 read as 1 here but as code 2 there.
std::expected<uint32_t, std::string> BitReader::bits(unsigned n) {
  uint32_t value = 0;
  for (unsigned i = 0; i < n; ++i) {
    uint32_t b;
    if (!bit(b)) return std::unexpected(RAN_OFF);
    value |= b << i;
  }
  return value;
}

// At each length, `first` is the smallest code of that length and `index` the position of its
// symbol. With the lengths {2, 1, 3, 3}, the bits 1, 0 miss at length 1, then give code 2, first 2
// and index 1, which is symbol 0.
std::expected<uint16_t, std::string> BitReader::decode(const Huffman& table) {
  int code = 0, first = 0, index = 0;
  for (unsigned length = 1; length <= MAX_CODE_BITS; ++length) {
    uint32_t b;
    if (!bit(b)) return std::unexpected(RAN_OFF);
    code |= int(b);
    const int count = table.counts[length];
    // A miss means code >= first + count, so after both are doubled code is still not below first
    // and the index cannot go negative.
    if (code - count < first) return table.symbols[size_t(index + (code - first))];
    index += count;
    first = (first + count) * 2;
    code *= 2;
  }
  // Reached when the lengths leave some bit patterns unassigned and the input uses one.
  return fail("deflate: a code longer than 15 bits");
}

// The caller checks remaining() first, as subspan does not verify its range. The result is a view
// into the input, not a copy.
std::span<const uint8_t> BitReader::take(size_t n) {
  const auto bytes = data_.subspan(next_, n);
  next_ += n;
  return bytes;
}

std::expected<void, std::string> block(BitReader& reader, const Huffman& literals, const Huffman& distances,
                                       std::vector<uint8_t>& output, uint64_t declared_size) {
  constexpr const char* TOO_LONG = "deflate: output is longer than the archive says it should be";
  for (;;) {
    auto symbol = reader.decode(literals);
    if (!symbol) return std::unexpected(symbol.error());
    const uint16_t s = symbol.value();
    if (s < 256) {
      output.push_back(uint8_t(s));
      // Testing after every literal stops the output one byte past the limit; a match is tested
      // once it is copied, so it can overshoot by up to 258 bytes.
      if (output.size() > declared_size) return std::unexpected(TOO_LONG);
      continue;
    }
    if (s == END_OF_BLOCK) return {};
    if (s > LAST_LENGTH_SYMBOL) return fail("deflate: literal/length symbol out of range");

    auto length_extra = reader.bits(LENGTH_EXTRA[s - 257]);
    if (!length_extra) return std::unexpected(length_extra.error());
    const size_t length = LENGTH_BASE[s - 257] + length_extra.value();

    auto d = reader.decode(distances);
    if (!d) return std::unexpected(d.error());
    if (d.value() > LAST_DISTANCE_SYMBOL) return fail("deflate: distance symbol out of range");
    auto distance_extra = reader.bits(DISTANCE_EXTRA[d.value()]);
    if (!distance_extra) return std::unexpected(distance_extra.error());
    const size_t distance = DISTANCE_BASE[d.value()] + distance_extra.value();

    // Distances start at 1, so this one test keeps the copy's index in range; with no output yet,
    // every match is refused.
    if (distance > output.size()) return fail("deflate: back-reference before the start of the output");
    // Byte by byte, so that a copy may overlap the bytes it writes.
    for (size_t i = 0; i < length; ++i) output.push_back(output[output.size() - distance]);
    if (output.size() > declared_size) return std::unexpected(TOO_LONG);
  }
}

// Success does not promise declared_size bytes: a shorter result is returned as it is, and stored
// blocks are not held to the limit, so a caller that needs the exact size compares it.
std::expected<std::vector<uint8_t>, std::string> inflate(std::span<const uint8_t> data, uint64_t declared_size) {
  std::vector<uint8_t> output;
  const uint64_t reachable = uint64_t(data.size()) * MAX_EXPANSION;
  // Bounding the reserve by the input's size keeps a huge declared size on a tiny input from
  // claiming memory up front.
  const uint64_t reserve = std::min(declared_size, reachable);
  try {
    output.reserve(size_t(reserve));

    const Huffman fixed_literal_table = fixed_literals();
    const Huffman fixed_distance_table = fixed_distances();
    BitReader reader(data);
    for (;;) {
      auto header = reader.bits(3);
      if (!header) return std::unexpected(header.error());
      // The lowest bit marks the last block and the next two give its type: 5 is a final block of
      // type 2, dynamic.
      const bool final_block = header.value() & 1;
      std::expected<void, std::string> decoded;
      switch (header.value() >> 1) {
        case 0:
          decoded = stored(reader, output);
          break;
        case 1:
          decoded = block(reader, fixed_literal_table, fixed_distance_table, output, declared_size);
          break;
        case 2:
          decoded = dynamic(reader, output, declared_size);
          break;
        default: return fail("deflate: reserved block type");
      }
      if (!decoded) return std::unexpected(decoded.error());
      // Input bytes after the final block are neither read nor reported.
      if (final_block) return output;
    }
  } catch (const std::bad_alloc&) {
    return fail("deflate: cannot set aside memory for {} bytes of output", declared_size);
  } catch (const std::length_error&) {
    return fail("deflate: cannot set aside memory for {} bytes of output", declared_size);
  }
}

}  // namespace ipsw
