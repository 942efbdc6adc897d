#include "ata.h"

#include <gtest/gtest.h>

TEST(Ata, OpenMissingFileFails) {
  auto drive = dravenna::Ata::open("/nonexistent/drive.img", false);
  ASSERT_FALSE(drive.ok());
  EXPECT_EQ(drive.error(), "No such file or directory");
}
