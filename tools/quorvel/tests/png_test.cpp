// The PNG writer's exact layout, and its output read back by zlib and pngcheck.
#include "png.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

namespace png {
namespace {

// These tests pin down the PNG writer byte by byte and then let zlib and pngcheck judge the same
// output. The encoder stores its rows uncompressed, so the size and offset of each part follow
// from width and height and can be stated as numbers. Most pictures go through encoded(), which
// reports a failure and returns an empty file; the small helpers build and cut byte strings to
// compare.
constexpr uint32_t W = 320, H = 240;

uint32_t be32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// Takes ints so that hex bytes and character literals can stand in one list; the iterator pair
// converts each to a byte.
std::vector<uint8_t> bytes(std::initializer_list<int> list) { return {list.begin(), list.end()}; }

// Does not check bounds: at + n must lie within b, so callers check the file's size first.
std::vector<uint8_t> slice(const std::vector<uint8_t>& b, size_t at, size_t n) {
  return {b.begin() + at, b.begin() + at + n};
}

std::vector<uint8_t> noise(size_t n, uint32_t seed) {
  // A fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 gen(seed);
  std::vector<uint8_t> v(n);
  for (auto& x : v) x = uint8_t(gen());
  return v;
}

std::vector<uint8_t> encoded(const std::vector<uint8_t>& rgb, uint32_t w, uint32_t h) {
  auto file = encode(rgb, w, h);
  EXPECT_TRUE(file.has_value()) << (file.has_value() ? "" : file.error());
  return file.has_value() ? file.value() : std::vector<uint8_t>{};
}

TEST(Png, PanelSizedFileLayout) {
  const auto file = encoded(std::vector<uint8_t>(W * H * 3, 0), W, H);
  // 8 bytes of signature, 25 of IHDR, 12 + 230,666 of IDAT and 12 of IEND.
  ASSERT_EQ(file.size(), 230'723u);
  EXPECT_EQ(slice(file, 0, 8), bytes({0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A}));
  EXPECT_EQ(slice(file, 8, 25), bytes({0x00, 0x00, 0x00, 0x0D, 'I',  'H',  'D',  'R',  0x00, 0x00, 0x01, 0x40, 0x00,
                                       0x00, 0x00, 0xF0, 0x08, 0x02, 0x00, 0x00, 0x00, 0xFE, 0x4F, 0x2A, 0x3C}));
  // Rows take 240 x (1 + 960) = 230,640 bytes; add 2 for the zlib header, 4 x 5 for block headers
  // and 4 for the checksum.
  EXPECT_EQ(be32(file, 33), 230'666u) << "one IDAT with the whole stream";
  EXPECT_EQ(slice(file, 37, 6), bytes({'I', 'D', 'A', 'T', 0x78, 0x01}));
  // Stored blocks: three full ones, then the final 34 035 bytes.
  const size_t blocks = 43;
  for (size_t i = 0; i < 3; ++i)
    EXPECT_EQ(slice(file, blocks + i * 65'540, 5), bytes({0x00, 0xFF, 0xFF, 0x00, 0x00})) << "block " << i;
  // The leading 1 marks the last block. Its length 34,035 is 0x84F3, low byte first, followed by
  // its complement 0x7B0C.
  EXPECT_EQ(slice(file, blocks + 3 * 65'540, 5), bytes({0x01, 0xF3, 0x84, 0x0C, 0x7B}));
  EXPECT_EQ(file[blocks + 5], 0) << "each row starts with filter type None";
  const size_t adler = 33 + 8 + 230'666 - 4;
  // For all-zero rows the low sum stays 1 and the high one is the byte count, 230,640 mod 65,521 =
  // 34,077 = 0x851D.
  EXPECT_EQ(slice(file, adler, 4), bytes({0x85, 0x1D, 0x00, 0x01}));
  EXPECT_EQ(slice(file, file.size() - 12, 12),
            bytes({0x00, 0x00, 0x00, 0x00, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82}));
}

// zlib inflates the IDAT back into the unfiltered rows, pngcheck accepts the
// file, for sizes around the block boundary and the panel's own.
TEST(Png, ReadersGetTheInputBack) {
  struct Case {
    uint32_t w, h;
  };
  // A row of 21845 pixels takes 65,536 bytes with its filter byte, one more than a stored block
  // holds; 21844 pixels take 65,533 and fit.
  const Case cases[] = {{1, 1}, {320, 240}, {21845, 1}, {21844, 1}, {7, 3121}, {1000, 150}};
  const auto dir = std::filesystem::temp_directory_path() / ("png-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    const auto rgb = noise(size_t{c.w} * c.h * 3, c.w * 7919 + c.h);
    const auto file = encoded(rgb, c.w, c.h);
    ASSERT_GT(file.size(), 45u);
    const uint32_t n = be32(file, 33);
    ASSERT_EQ(file.size(), 45u + n + 12);
    std::vector<uint8_t> raw(size_t{c.h} * (c.w * 3 + 1));
    uLongf raw_len = raw.size();
    // The data starts at 41, after the chunk's length and type. uncompress also checks the
    // Adler-32 at the end, but accepts a short result, hence the length check that follows.
    ASSERT_EQ(uncompress(raw.data(), &raw_len, file.data() + 41, n), Z_OK);
    ASSERT_EQ(raw_len, raw.size());
    for (uint32_t y = 0; y < c.h; ++y) {
      const size_t row = size_t{y} * (c.w * 3 + 1);
      ASSERT_EQ(raw[row], 0);
      ASSERT_TRUE(std::equal(rgb.begin() + size_t{y} * c.w * 3, rgb.begin() + size_t{y + 1} * c.w * 3,
                             raw.begin() + row + 1))
          << "row " << y;
    }
    const auto path = dir / "picture.png";
    // The temporary stream closes at the end of this statement, so pngcheck finds the whole file.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), file.size());
    const std::string command = std::string(PNGCHECK) + " -q '" + path.string() + "' > /dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << "pngcheck refused the file";
  }
  std::filesystem::remove_all(dir);
}

TEST(Png, WrongLengthsAndEmptyPicturesAreRefused) {
  auto refused = encode(std::vector<uint8_t>(W * H * 3 + 1), W, H);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "framebuffer is not 320x240 RGB");
  // One whole pixel short, where the first case had a single byte too many.
  refused = encode(std::vector<uint8_t>(W * H * 3 - 3), W, H);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "framebuffer is not 320x240 RGB");
  // A length that matches width x height x 3 only modulo 2^64.
  refused = encode(std::vector<uint8_t>(3), 0x80000000u, 0x80000000u);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "framebuffer is not 2147483648x2147483648 RGB");
  // No bytes is the right length for 0 x 5, so the length check passes and the empty picture is
  // refused with a message of its own.
  refused = encode({}, 0, 5);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "a 0x5 picture cannot be written as one PNG");
}

TEST(Png, ChecksumsMatchZlib) {
  const auto data = noise(200'000, 1);  // long runs of 0xFF bytes stress the deferred modulus too
  // Bytes of 0xFF make the sums grow fastest.
  const std::vector<uint8_t> ones(100'000, 0xFF);
  for (const auto* v : {&data, &ones}) {
    EXPECT_EQ(adler32(*v), ::adler32(1, v->data(), uInt(v->size())));
  }
  EXPECT_EQ(adler32({}), 1u);
  std::vector<uint8_t> out;
  chunk(out, "tEXt", ones);
  ASSERT_EQ(out.size(), 12 + ones.size());
  EXPECT_EQ(be32(out, 0), 100'000u);
  // The CRC covers the type and the data but not the length, so zlib's is run over the four
  // letters first and continued over the data.
  EXPECT_EQ(be32(out, out.size() - 4), ::crc32(::crc32(0, reinterpret_cast<const Bytef*>("tEXt"), 4), ones.data(),
                                               uInt(ones.size())));
}

}  // namespace
}  // namespace png
