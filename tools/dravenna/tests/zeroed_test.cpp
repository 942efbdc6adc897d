// Zeroed storage: fresh blocks read as zero on both sides of the mapping
// threshold, and a copy that skips zero runs still copies every byte.
#include <gtest/gtest.h>

#include <algorithm>

#include "zeroed.h"

namespace dravenna {
namespace {

TEST(Zeroed, FreshBlocksReadAsZero) {
  for (size_t n : {size_t(1), size_t(4095), size_t(64 * 1024), size_t(3 << 20)}) {
    const Bytes b(n);
    ASSERT_EQ(b.size(), n);
    EXPECT_EQ(std::count(b.begin(), b.end(), 0), std::ptrdiff_t(n)) << n;
  }
  EXPECT_EQ(Bytes(5, 0xFF), Bytes(std::vector<uint8_t>(5, 0xFF)));
  EXPECT_TRUE(Bytes().empty());
}

TEST(Zeroed, CopiesSkipZeroRunsButNoByte) {
  // Non-zero bytes at the edges of 4 KiB runs, a run with one byte set, and
  // an unaligned tail.
  std::vector<uint8_t> source(5 * 4096 + 17);
  for (size_t at : {size_t(0), size_t(4095), size_t(4096), size_t(2 * 4096 + 2048), size_t(5 * 4096 + 16)})
    source[at] = uint8_t(at | 1);
  const Bytes copy(source);
  EXPECT_TRUE(std::equal(copy.begin(), copy.end(), source.begin(), source.end()));
  Bytes again = copy;
  EXPECT_EQ(again, copy);
  const Bytes moved = std::move(again);
  EXPECT_EQ(moved, copy);
}

}  // namespace
}  // namespace dravenna
