#include "bcm.h"

#include <gtest/gtest.h>

namespace dravenna {
namespace {

TEST(Bcm, NewIsBlank) {
  Bcm bcm(Bcm::HOST_PORT_BASE);
  EXPECT_EQ(bcm.next_handle, 1u);
  EXPECT_EQ(bcm.panel.size(), Bcm::PANEL_PIXELS);
}

}  // namespace
}  // namespace dravenna
