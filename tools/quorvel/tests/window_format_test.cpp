/*
 * Runs tables of edge values through the two number formatters, one for exact counts and one for
 * rounded sizes.
 */
#include "format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace velmora {
namespace {

TEST(WindowFormat, GroupsCountsByThrees) {
  const struct {
    uint64_t n;
    const char* text;
  } cases[] = {
      {0, "0"},
      {999, "999"},
      {1000, "1 000"},
      {123456, "123 456"},
      {1600000000, "1 600 000 000"},
      {std::numeric_limits<uint64_t>::max(), "18 446 744 073 709 551 615"},
  };
  for (const auto& c : cases) EXPECT_EQ(fmt_u64(c.n), c.text) << c.n;
}

// The unit follows from the byte count before rounding, so 999'999 bytes give "1000 kB" and not "1
// MB". Only gigabytes carry a decimal, and zero has a word of its own.
TEST(WindowFormat, WritesSizesInDecimalUnits) {
  const struct {
    uint64_t bytes;
    const char* text;
  } cases[] = {
      {0, "nothing"},
      {1, "0 kB"},
      {999, "1 kB"},
      {999'999, "1000 kB"},
      {1'000'000, "1 MB"},
      {1'499'999, "1 MB"},
      {999'999'999, "1000 MB"},
      {1'500'000'000, "1.5 GB"},
      {2'000'000'000, "2.0 GB"},
      {8'000'000'000'000, "8000.0 GB"},
  };
  for (const auto& c : cases) EXPECT_EQ(human(c.bytes), c.text) << c.bytes;
}

}  // namespace
}  // namespace velmora
