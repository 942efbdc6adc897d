#include "bcm_memory.h"

#include <gtest/gtest.h>

namespace dravenna {
namespace {

TEST(HalfwordMemory, AbsentReadsZero) {
  HalfwordMemory mem;
  EXPECT_EQ(mem.get(0x1234), 0);
  EXPECT_EQ(mem.count(), 0u);
}

}  // namespace
}  // namespace dravenna
