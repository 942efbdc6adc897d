/*
 * Checks the state behind the setup screen: the flash, disk and bundle paths as typed, and the
 * verdict kept for each. Setup::initial fills in the configured paths and judges them; after that
 * a verdict changes only through revalidate, for flash and disk, or revalidate_ipsw, for the
 * bundle. Editing a path or replacing a file changes no verdict until one of these is called.
 * Expected verdicts come from calling the inspect functions directly on the same files.
 */
#include "setup.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "window_images.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using test_files::ScratchDir;
using Kind = inspect::Verdict::Kind;

class SetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(window_images::write_pair(rom, drive));
    test_files::write_file(junk, std::string("not an image"));
    // Proves the generated pair good before a test relies on it. A fatal failure in SetUp keeps
    // the test body from running.
    ASSERT_TRUE(inspect::flash(rom).is_ok()) << inspect::flash(rom).message;
    ASSERT_TRUE(inspect::disk(drive).is_ok()) << inspect::disk(drive).message;
  }
  ScratchDir dir;
  // These paths are built from dir, so dir must stay declared first.
  fs::path rom = dir / "rom.bin";
  fs::path drive = dir / "drive.img";
  fs::path junk = dir / "junk.bin";
};

TEST_F(SetupTest, OpensWithTheConfiguredFilesThatExist) {
  const velmora::Setup both = velmora::Setup::initial(rom, drive, "");
  EXPECT_EQ(both.flash, rom.string());
  EXPECT_EQ(both.disk, drive.string());
  EXPECT_TRUE(both.ready());
  EXPECT_EQ(both.step, STEP_ROM);
  EXPECT_FALSE(both.ipsw_status);

  // A configured path that does not exist is dropped to empty text and gets no verdict, while the
  // other file is still judged.
  const velmora::Setup one = velmora::Setup::initial(rom, dir / "missing.img", "");
  EXPECT_EQ(one.disk, "");
  EXPECT_FALSE(one.disk_status);
  EXPECT_TRUE(one.flash_status && one.flash_status->is_ok());
  EXPECT_FALSE(one.ready());

  const velmora::Setup folder = velmora::Setup::initial(dir.path(), drive, "");
  EXPECT_EQ(folder.flash, "");
}

TEST_F(SetupTest, JudgesTrimmedPathsAndKeepsTheText) {
  velmora::Setup s;
  // The padding is ignored when the file is judged but stays in the field, so the user's text is
  // not rewritten.
  const std::string padded = fmt::format("  {}\t", rom.string());
  s.flash = padded;
  s.disk = fmt::format(" {}", junk.string());
  s.revalidate();
  EXPECT_EQ(s.flash, padded);
  ASSERT_TRUE(s.flash_status);
  EXPECT_EQ(*s.flash_status, inspect::flash(rom));
  ASSERT_TRUE(s.disk_status);
  EXPECT_EQ(*s.disk_status, inspect::disk(junk));
  EXPECT_NE(s.disk_status->kind, Kind::Ok);
  EXPECT_FALSE(s.ready());
}

TEST_F(SetupTest, GivesNoVerdictForNothingOrAFolder) {
  // Empty, blank, a folder and a missing path all leave the status unset, which is different from
  // a verdict that a file is bad.
  for (const std::string& text : {std::string(), std::string("   "), dir.path().string(), (dir / "nope").string()}) {
    velmora::Setup s;
    s.flash = text;
    s.disk = text;
    s.ipsw = text;
    s.revalidate();
    s.revalidate_ipsw();
    EXPECT_FALSE(s.flash_status) << text;
    EXPECT_FALSE(s.disk_status) << text;
    EXPECT_FALSE(s.ipsw_status) << text;
  }
}

TEST_F(SetupTest, JudgesOnlyWhenAskedTo) {
  velmora::Setup s = velmora::Setup::initial(rom, drive, "");
  test_files::write_file(rom, std::string("gone"));
  EXPECT_TRUE(s.flash_status->is_ok());  // a file replaced under the same path keeps its verdict
  s.revalidate();
  EXPECT_FALSE(s.flash_status->is_ok());
}

TEST_F(SetupTest, JudgesTheBundleAndForgetsTheLastBuild) {
  const fs::path bundle = dir / "iPod_20.1.3.ipsw";
  test_files::write_file(bundle, partition_fixture::bundle(
                                     partition_fixture::partition(partition_fixture::retail_entries(), 0x328000)));
  velmora::Setup s = velmora::Setup::initial(rom, drive, bundle.string());
  ASSERT_TRUE(s.ipsw_status);
  auto expected = ipsw::inspect(bundle);
  ASSERT_TRUE(expected);
  EXPECT_EQ(*s.ipsw_status, inspect::Verdict::ok(expected.value().summary));

  // The build note belongs to the bundle: revalidate leaves it alone, and revalidate_ipsw clears
  // it.
  s.build_note = BuildNote{true, "built"};
  s.revalidate();
  EXPECT_TRUE(s.build_note);
  s.revalidate_ipsw();  // even with the same text
  EXPECT_FALSE(s.build_note);

  s.ipsw = junk.string();
  s.revalidate_ipsw();
  ASSERT_TRUE(s.ipsw_status);
  EXPECT_EQ(*s.ipsw_status, ipsw::inspect(junk).error());
}

TEST(SetupText, TakesTheFirstLineOfAMessage) {
  // Spaces and the carriage return are trimmed from the line.
  EXPECT_EQ(first_line("  one  \r\ntwo"), "one");
  EXPECT_EQ(first_line("single"), "single");
  EXPECT_EQ(first_line(""), "");
  // The first line counts even when it is empty; the text after it is not used instead.
  EXPECT_EQ(first_line("\nsecond"), "");
}

}  // namespace
}  // namespace velmora
