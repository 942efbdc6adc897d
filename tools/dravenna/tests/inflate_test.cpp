/*
 * Tests the inflate decoder from its parts up: the Huffman table, the bit reader, then whole
 * streams, both good and damaged. The streams are assembled bit by bit, so a test can produce
 * encodings that a normal compressor would not emit. Block helpers write a header and hand back
 * the writer, to which a test appends symbols before taking the bytes with done(). Most
 * whole-stream cases go through one helper that turns either outcome into a string, and failures
 * are matched by their exact message.
 */
#include "inflate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Packs a deflate stream: header fields and extra bits go least significant
// bit first, Huffman codes most significant bit first.
class BitWriter {
 public:
  BitWriter& bits(uint32_t value, unsigned n) {
    for (unsigned i = 0; i < n; ++i) push((value >> i) & 1);
    return *this;
  }
  // Counts i down from n - 1 to 0, so code(0b110, 3) pushes 1, 1, 0, where bits would push 0, 1,
  // 1.
  BitWriter& code(uint32_t value, unsigned n) {
    for (unsigned i = n; i-- > 0;) push((value >> i) & 1);
    return *this;
  }
  // Only forgets the position in the last byte: its unused high bits are already zero, and the
  // next push opens a new byte. Calling it on a byte boundary changes nothing.
  BitWriter& align() {
    used_ = 0;
    return *this;
  }
  BitWriter& bytes(const Bytes& more) {
    align();
    out_.insert(out_.end(), more.begin(), more.end());
    return *this;
  }
  // Fixed-code symbols.
  BitWriter& literal(uint8_t b) { return b < 144 ? code(0x30 + b, 8) : code(0x190 + b - 144, 9); }
  // Symbols 256 to 279 take seven bits from 0, and 280 to 287 eight bits from 0xC0: 257 becomes
  // 0000001 and 285 becomes 0xC5. 286 and 287 have codes but no meaning in deflate, and are let
  // through for the refusal tests.
  BitWriter& length_symbol(uint16_t s) { return s < 280 ? code(s - 256, 7) : code(0xC0 + s - 280, 8); }
  BitWriter& end_of_block() { return code(0, 7); }
  Bytes done() const { return out_; }

 private:
  // Fills each byte from its lowest bit.
  void push(uint32_t bit) {
    if (used_ == 0) out_.push_back(0);
    out_.back() = uint8_t(out_.back() | bit << used_);
    used_ = (used_ + 1) % 8;
  }
  Bytes out_;
  // Bits taken in the last byte; 0 means that the next bit starts a new one.
  unsigned used_ = 0;
};

// bits returns a reference to the temporary writer, so the move takes its buffer over before the
// temporary goes.
BitWriter fixed_block(bool final_block) { return std::move(BitWriter().bits(final_block, 1).bits(1, 2)); }

// The complement is passed in rather than computed, so that a test can give a wrong one. LEN and
// NLEN go low byte first, after the padding that bytes inserts behind the three header bits.
BitWriter stored_block(bool final_block, uint16_t len, uint16_t nlen, const Bytes& data) {
  BitWriter w;
  w.bits(final_block, 1).bits(0, 2).bytes({uint8_t(len), uint8_t(len >> 8), uint8_t(nlen), uint8_t(nlen >> 8)});
  w.bytes(data);
  return w;
}

// A dynamic header of 257 + 1 lengths whose code-length code has 0 with one
// bit, 16 and 18 with two: codes 0, 10 and 11.
BitWriter dynamic_header() {
  BitWriter w;
  w.bits(1, 1).bits(2, 2).bits(0, 5).bits(0, 5).bits(0, 4);  // HCLEN 4: lengths for 16, 17, 18, 0
  // Code lengths 2, 0, 2 and 1 in that order. They fill the code exactly: 1/4 + 1/4 + 1/2 = 1.
  w.bits(2, 3).bits(0, 3).bits(2, 3).bits(1, 3);
  return w;
}

// A success starts with "ok: " and so can't be mistaken for one of the "deflate: " messages.
std::string error_of(const Bytes& stream, uint64_t declared) {
  auto result = ipsw::inflate(stream, declared);
  return result ? "ok: " + std::string(result.value().begin(), result.value().end()) : result.error();
}

TEST(Huffman, OrdersSymbolsByLengthThenValue) {
  // The code of RFC 1951 section 3.2.2: lengths (3, 3, 3, 3, 3, 2, 4, 4) for A..H.
  const Bytes lengths = {3, 3, 3, 3, 3, 2, 4, 4};
  const ipsw::Huffman table(lengths);
  EXPECT_EQ(table.counts[0], 0);
  EXPECT_EQ(table.counts[2], 1);
  EXPECT_EQ(table.counts[3], 5);
  EXPECT_EQ(table.counts[4], 2);
  // F, symbol 5, has the only two-bit code and comes first; A to E follow with three bits, then G
  // and H with four.
  EXPECT_EQ(table.symbols, (std::vector<uint16_t>{5, 0, 1, 2, 3, 4, 6, 7}));

  // Symbols 0 and 2 have length zero and get no code: they are left out of counts[0], and the two
  // places they free at the end of symbols stay zero.
  const ipsw::Huffman sparse(Bytes{0, 2, 0, 1, 2});
  EXPECT_EQ(sparse.counts[0], 0);
  EXPECT_EQ(sparse.symbols, (std::vector<uint16_t>{3, 1, 4, 0, 0}));
}

TEST(BitReader, DecodesCodesMostSignificantBitFirst) {
  const ipsw::Huffman table(Bytes{3, 3, 3, 3, 3, 2, 4, 4});
  // F = 00, A = 010, H = 1111, E = 110.
  const Bytes stream = BitWriter().code(0b00, 2).code(0b010, 3).code(0b1111, 4).code(0b110, 3).done();
  ipsw::BitReader reader(stream);
  for (uint16_t expected : {5, 0, 7, 4}) {
    auto symbol = reader.decode(table);
    ASSERT_TRUE(symbol) << symbol.error();
    EXPECT_EQ(symbol.value(), expected);
  }
  // The codes take 2 + 3 + 4 + 3 = 12 bits of two bytes; this uses up the four padding bits, so
  // the next decode finds no input.
  reader.bits(4).value();
  EXPECT_EQ(reader.decode(table).error(), "deflate: ran off the end of the stream");
}

TEST(Inflate, DecodesHandBuiltBlocks) {
  struct Case {
    const char* what;
    Bytes stream;
    // Limits literals and copies, but not a stored block: three stored bytes pass a declared size
    // of 2.
    uint64_t declared;
    std::string expected;
  } cases[] = {
      {"empty stored final block", stored_block(true, 0, 0xFFFF, {}).done(), 0, ""},
      {"stored then fixed", [] {
         BitWriter w = stored_block(false, 2, 0xFFFD, {'a', 'b'});
         // The stored data ended on a byte boundary, so this header follows without padding.
         w.bits(1, 1).bits(1, 2).literal('c').literal(0xFF).end_of_block();
         return w.done();
       }(), 4, "abc\xFF"},
      {"bytes after the final block are ignored", [] {
         Bytes s = fixed_block(true).literal('z').end_of_block().done();
         s.insert(s.end(), {0xFF, 0xFF, 0xFF});
         return s;
       }(), 1, "z"},
      {"a distance equal to the output copies from its first byte",
       fixed_block(true).literal('a').literal('b').length_symbol(257).code(1, 5).end_of_block().done(), 5, "ababa"},
      {"a stored block may pass the declared size",
       stored_block(true, 3, 0xFFFC, {'x', 'y', 'z'}).done(), 2, "xyz"},
  };
  // In the copy case, symbol 257 means length 3 and distance code 1 means distance 2: after "ab"
  // it adds "aba", the last byte being one the copy itself wrote.
  for (const auto& c : cases) EXPECT_EQ(error_of(c.stream, c.declared), "ok: " + c.expected) << c.what;
}

TEST(Inflate, LongestCopyAtDistanceOneRepeatsTheLastByte) {
  // One literal, then length 258 (symbol 285) at distance 1 (distance code 0).
  const Bytes stream = fixed_block(true).literal('q').length_symbol(285).code(0, 5).end_of_block().done();
  auto out = ipsw::inflate(stream, 259);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out.value(), Bytes(259, 'q'));
  // The copy would end at 1 + 258 = 259 bytes, one more than declared.
  EXPECT_EQ(ipsw::inflate(stream, 258).error(), "deflate: output is longer than the archive says it should be");
}

TEST(Inflate, RefusesDamagedStreams) {
  struct Case {
    const char* what;
    Bytes stream;
    uint64_t declared;
    const char* error;
  } cases[] = {
      {"empty input", {}, 0, "deflate: ran off the end of the stream"},
      // Six nine-bit literals fill the block to a whole number of bytes, so
      // no padding bits are left to be read as another header.
      {"last block without BFINAL", [] {
         // 3 header bits, 6 * 9 = 54 for the literals and 7 for the end of block make 64 bits,
         // exactly eight bytes.
         BitWriter w = fixed_block(false);
         for (int i = 0; i < 6; ++i) w.literal(0xFF);
         return w.end_of_block().done();
       }(), 6, "deflate: ran off the end of the stream"},
      {"reserved block type", BitWriter().bits(1, 1).bits(3, 2).done(), 0, "deflate: reserved block type"},
      {"stored LEN 1 with NLEN 0", stored_block(true, 1, 0, {'a'}).done(), 1,
       "deflate: stored block length does not match its complement"},
      {"stored header cut short", BitWriter().bits(1, 1).bits(0, 2).bytes({0x01, 0x00, 0xFE}).done(), 1,
       "deflate: truncated stored block"},
      {"stored data cut short", stored_block(true, 4, 0xFFFB, {'a', 'b'}).done(), 4,
       "deflate: truncated stored block"},
      {"literal/length symbol 286", fixed_block(true).length_symbol(286).done(), 1,
       "deflate: literal/length symbol out of range"},
      {"literal/length symbol 287", fixed_block(true).length_symbol(287).done(), 1,
       "deflate: literal/length symbol out of range"},
      // The fixed distance code has 30 five-bit codes; 30 and 31 match nothing within 15 bits.
      {"distance code 30", fixed_block(true).literal('a').length_symbol(257).code(30, 5).bits(0, 16).done(), 9,
       "deflate: a code longer than 15 bits"},
      {"distance code 31", fixed_block(true).literal('a').length_symbol(257).code(31, 5).bits(0, 16).done(), 9,
       "deflate: a code longer than 15 bits"},
      {"distance code 31 at the end of the input", fixed_block(true).literal('a').length_symbol(257).code(31, 5).done(),
       9, "deflate: ran off the end of the stream"},
      {"back-reference before the start", fixed_block(true).literal('a').length_symbol(257).code(1, 5).done(), 9,
       "deflate: back-reference before the start of the output"},
      {"one literal over the declared size", fixed_block(true).literal('a').literal('b').end_of_block().done(), 1,
       "deflate: output is longer than the archive says it should be"},
      {"first code-length symbol 16", dynamic_header().code(0b10, 2).bits(0, 2).done(), 0,
       "deflate: repeat with no previous length"},
      {"length repeat past the end",
       dynamic_header().code(0, 1).code(0b11, 2).bits(127, 7).code(0b11, 2).bits(107, 7).code(0b10, 2).bits(0, 2)
           .done(),
       0, "deflate: length repeat overruns"},
      {"zero run past the end", dynamic_header().code(0, 1).code(0b11, 2).bits(127, 7).code(0b11, 2).bits(127, 7).done(),
       0, "deflate: code lengths overrun their table"},
  };
  // In the length repeat case, one zero and runs of 11 + 127 and 11 + 107 zeros fill 257 of the
  // 258 places, so the shortest repeat, 3, runs over. The 16 zero bits after distance codes 30 and
  // 31 let the decoder reach its 15-bit limit before the input ends.
  for (const auto& c : cases) EXPECT_EQ(error_of(c.stream, c.declared), c.error) << c.what;
}

TEST(Inflate, SetsAsideNoMoreThanTheInputCanProduce) {
  // A declared size of 2^62 bytes cannot be reserved; a one-byte stream yields
  // at most about a kilobyte, and that is all inflate asks for.
  const Bytes stream = fixed_block(true).literal('k').end_of_block().done();
  auto out = ipsw::inflate(stream, uint64_t(1) << 62);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out.value(), Bytes{'k'});
  // Capacity is compared because the size would be 1 however much was reserved. The stream's 3 + 8
  // + 7 = 18 bits take three bytes, which sets the bound at 3 * MAX_EXPANSION.
  EXPECT_LE(out.value().capacity(), stream.size() * ipsw::MAX_EXPANSION);
}

}  // namespace
