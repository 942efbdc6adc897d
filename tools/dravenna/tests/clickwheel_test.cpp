#include "clickwheel.h"

#include <gtest/gtest.h>

namespace dravenna {
namespace {

TEST(ClickWheel, StartsReleasedWithReportingOff) {
  ClickWheel wheel(WHEEL_BASE);
  EXPECT_FALSE(wheel.reporting);
  EXPECT_TRUE(wheel.irq_enabled);
}

}  // namespace
}  // namespace dravenna
