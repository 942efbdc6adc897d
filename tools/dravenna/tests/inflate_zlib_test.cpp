// Streams made by zlib, decoded by our inflate and compared byte for byte,
// and damaged streams on which our inflate must agree with zlib wherever
// zlib succeeds.
#include "inflate.h"
#include "inflate_zlib.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

using zlib_reference::Bytes;
using zlib_reference::Settings;

// Text with repeats near and far, runs, and noise: every kind of block has
// something to do.
Bytes sample(size_t size, uint32_t seed) {
  // The seed fixes the generator's sequence and the plain modulo draws avoid library
  // distributions, whose results may differ between implementations.
  std::mt19937 random(seed);
  const std::string words[] = {"firmware ", "partition ", "osos ", "aupd ", "\x00\x00\x00\x00", "iPod ", "\xFF\xFE"};
  Bytes out;
  while (out.size() < size) {
    switch (random() % 4) {
      case 0: {
        const std::string& w = words[random() % std::size(words)];
        out.insert(out.end(), w.begin(), w.end());
        break;
      }
      // Runs are 1 to 300 bytes long. Deflate codes at most 258 bytes in one match, so the longer
      // runs need more than one.
      case 1:
        out.insert(out.end(), 1 + random() % 300, uint8_t(random()));
        break;
      case 2:
        for (int i = 0; i < 40; ++i) out.push_back(uint8_t(random()));
        break;
      default:
        if (out.size() > 100) {
          const size_t from = random() % (out.size() - 50);
          out.insert(out.end(), out.begin() + long(from), out.begin() + long(from) + 50);
        }
    }
  }
  // Pieces go in whole, so the loop can overshoot; the last one is cut to give exactly the size
  // asked for.
  out.resize(size);
  return out;
}

TEST(InflateAgainstZlib, DecodesEveryKindOfBlockZlibWrites) {
  struct Case {
    const char* what;
    Settings settings;
  } cases[] = {
      {"default", {}},
      {"best compression", {9, Z_DEFAULT_STRATEGY, 0, Z_NO_FLUSH}},
      {"fixed codes only", {6, Z_FIXED, 0, Z_NO_FLUSH}},
      {"Huffman only", {6, Z_HUFFMAN_ONLY, 0, Z_NO_FLUSH}},
      {"run-length", {6, Z_RLE, 0, Z_NO_FLUSH}},
      {"stored", {0, Z_DEFAULT_STRATEGY, 0, Z_NO_FLUSH}},
      {"sync-flushed", {6, Z_DEFAULT_STRATEGY, 777, Z_SYNC_FLUSH}},
      {"full-flushed fixed", {1, Z_FIXED, 5000, Z_FULL_FLUSH}},
      {"partial-flushed", {3, Z_DEFAULT_STRATEGY, 1000, Z_PARTIAL_FLUSH}},
  };
  // 70000 zeros exceed the 65535 bytes one stored block can hold, and 200000 bytes outrun
  // deflate's 32 KiB window. The empty input still yields a stream with a final block.
  const Bytes inputs[] = {{}, {'a'}, Bytes(70000, 0), sample(200000, 1), sample(3000, 2)};
  for (const auto& c : cases) {
    for (const Bytes& input : inputs) {
      const Bytes stream = zlib_reference::deflate_raw(input, c.settings);
      auto out = ipsw::inflate(stream, input.size());
      ASSERT_TRUE(out) << c.what << ", " << input.size() << " bytes: " << out.error();
      EXPECT_EQ(out.value(), input) << c.what << ", " << input.size() << " bytes";
    }
  }
}

TEST(InflateAgainstZlib, AgreesOnDamagedStreamsWhereZlibSucceeds) {
  std::mt19937 random(20261227);
  const Settings kinds[] = {
      {9, Z_DEFAULT_STRATEGY, 0, Z_NO_FLUSH}, {6, Z_FIXED, 0, Z_NO_FLUSH}, {0, Z_DEFAULT_STRATEGY, 0, Z_NO_FLUSH}, {6, Z_RLE, 0, Z_NO_FLUSH}};
  size_t agreed = 0;
  for (int round = 0; round < 3000; ++round) {
    Bytes stream = zlib_reference::deflate_raw(sample(1 + random() % 2000, random()), kinds[round % 4]);
    // Flip a few bits, or cut the stream short.
    for (unsigned flips = random() % 4; flips > 0; --flips) stream[random() % stream.size()] ^= uint8_t(1 << (random() % 8));
    // One round in five is cut to between 0 and size − 1 bytes, so an empty stream is possible.
    if (random() % 5 == 0) stream.resize(random() % stream.size());

    const auto reference = zlib_reference::inflate_raw(stream);
    // Our inflate runs before the skip below, so streams zlib rejects are decoded too, though
    // their result is not judged.
    auto ours = ipsw::inflate(stream, reference ? reference->size() : stream.size() * 8);
    if (!reference) continue;
    ASSERT_TRUE(ours) << "round " << round << ": " << ours.error();
    ASSERT_EQ(ours.value(), *reference) << "round " << round;
    ++agreed;
  }
  // Guards against a loop that skips nearly everything. About 3000 × 1/4 × 4/5 = 600 rounds have
  // neither flips nor a cut, and those alone should pass 500.
  EXPECT_GT(agreed, 500u);
}

}  // namespace
