/*
 * Checks how a screenshot is named, encoded and written as a PNG and PPM pair. The ShotNames tests
 * cover the pure parts, the file stem and the PPM bytes. The ShotTest fixture then calls
 * write_screenshot on a scratch folder and reads the files back. The call answers with one string,
 * either the path of the PNG or "could not write " and that path, so success and failure are both
 * checked by comparing text.
 */
#include "screenshot.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "ipsw_test_files.h"
#include "link.h"
#include "png.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ShotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // 31 is odd, so the bytes run through all 256 values before repeating, and a shifted or cut
    // picture would not compare equal.
    for (size_t i = 0; i < picture.size(); ++i) picture[i] = uint8_t(i * 31 + 7);
  }
  // Runs before the fixture's members are destroyed, so a folder that a test made read-only is
  // writable again when scratch goes. The error_code overload keeps a failure here from throwing.
  void TearDown() override {
    std::error_code ignored;
    fs::permissions(dir, fs::perms::owner_all, ignored);
  }
  test_files::ScratchDir scratch;
  // Initialised from scratch, which must therefore stay declared above it.
  fs::path dir = scratch.path();
  std::vector<uint8_t> picture = std::vector<uint8_t>(emu::FB_BYTES);
};

TEST(ShotNames, CarryTheSecondAndTheSurface) {
  EXPECT_EQ(shot_stem(1767225600, emu::FB_FRONT), "ipod-1767225600-0e0000");
  EXPECT_EQ(shot_stem(0, emu::FB_BACK), "ipod-0-106000");
  // The address is padded to six hex digits, but a longer one is not cut, as the next case shows.
  EXPECT_EQ(shot_stem(5, 0x12), "ipod-5-000012");
  EXPECT_EQ(shot_stem(5, 0x12345678), "ipod-5-12345678");
}

TEST(ShotNames, ThePpmIsItsHeaderAndThePicture) {
  std::vector<uint8_t> picture(emu::FB_BYTES, 9);
  const auto ppm = ppm_bytes(picture);
  // 15 bytes of header and 320 * 240 * 3 = 230400 of picture.
  ASSERT_EQ(ppm.size(), 230'415u);
  EXPECT_EQ(std::string(ppm.begin(), ppm.begin() + 15), "P6\n320 240\n255\n");
  EXPECT_TRUE(std::equal(picture.begin(), picture.end(), ppm.begin() + 15));
}

TEST_F(ShotTest, WritesThePairIntoANewFolder) {
  const fs::path shots = dir / "repo" / "_out";
  const std::string message = write_screenshot(shots, picture, emu::FB_BACK, 42);
  EXPECT_EQ(message, (shots / "ipod-42-106000.png").string());
  auto png = png::encode(picture, emu::FB_W, emu::FB_H);
  ASSERT_TRUE(png);
  EXPECT_EQ(read_all(shots / "ipod-42-106000.png"), png.value());
  EXPECT_EQ(read_all(shots / "ipod-42-106000.ppm"), ppm_bytes(picture));
}

TEST_F(ShotTest, TheSameSecondOverwritesThePair) {
  write_screenshot(dir, picture, emu::FB_FRONT, 7);
  std::vector<uint8_t> dark(emu::FB_BYTES, 0);
  write_screenshot(dir, dark, emu::FB_FRONT, 7);
  EXPECT_EQ(read_all(dir / "ipod-7-0e0000.ppm"), ppm_bytes(dark));
  // Two entries mean that the second shot replaced both files and left no extra one behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
}

TEST_F(ShotTest, AnUnwritableFolderFailsTheShot) {
  if (::geteuid() == 0) GTEST_SKIP() << "permission bits do not stop root";
  fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_EQ(write_screenshot(dir, picture, emu::FB_FRONT, 1),
            "could not write " + (dir / "ipod-1-0e0000.png").string());
}

TEST_F(ShotTest, AFolderThatCannotBeMadeFailsTheShot) {
  // A regular file already has the folder's name, so the folder cannot be created.
  std::ofstream(dir / "_out") << "a file";
  EXPECT_EQ(write_screenshot(dir / "_out", picture, emu::FB_FRONT, 1),
            "could not write " + (dir / "_out" / "ipod-1-0e0000.png").string());
}

TEST_F(ShotTest, APpmThatCannotBeWrittenFailsTheShotAndKeepsThePng) {
  fs::create_directory(dir / "ipod-3-0e0000.ppm");  // a folder where the PPM goes
  // The message names the PNG even though it is the PPM that failed.
  EXPECT_EQ(write_screenshot(dir, picture, emu::FB_FRONT, 3),
            "could not write " + (dir / "ipod-3-0e0000.png").string());
  EXPECT_TRUE(fs::is_regular_file(dir / "ipod-3-0e0000.png"));
}

TEST(ShotClock, ReadsTheWallClockInSeconds) {
  const uint64_t now = wall_clock_seconds();
  EXPECT_GT(now, 1'600'000'000u);  // later than 2020
}

}  // namespace
}  // namespace velmora
