/*
 * Tests the input helpers against real files in a sandbox folder: the check that an input exists,
 * the copy that makes a working drive, and the write of a firmware bundle into a drive image.
 * Several error texts are compared in full, so a change of wording has to be made here too.
 * Failure cases also look at the disk afterwards, since no partial copy may remain and the image
 * may not change.
 */
#include "inputs.h"
#include "sandbox.h"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using sandbox::contents;
using sandbox::put;

class Inputs : public sandbox::Sandbox {};

TEST_F(Inputs, RequireNamesWhatIsMissingAndWhereTheSettingsAre) {
  EXPECT_TRUE(brennick::require(root(), "a folder").has_value());
  // The second argument is the label that the message repeats after `no`.
  const auto missing = brennick::require(root() / "nor.bin", "NOR dump (FLASH=)");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(),
            "no NOR dump (FLASH=) at " + (root() / "nor.bin").string() +
                "\n\nApple's firmware is not in this program and never will be, so it needs two files from you: a 1 "
                "MB NOR dump, and either an .ipsw or a drive image.\n\nRun `quorvel` — its setup screen asks for "
                "both, says what each file actually is, and builds a drive from an .ipsw. Every recipe here then "
                "uses what you picked.\n  Remembered in " +
                (root() / "velmora-data/settings.txt").string() +
                ".\nOr name them here: FLASH=/path/to/nor.bin DISK=/path/to/disk.img brennick <recipe>");

  fs::create_symlink(root() / "nowhere", root() / "dangling");
  EXPECT_FALSE(brennick::require(root() / "dangling", "x").has_value()) << "a link is judged by what it points at";
}

TEST_F(Inputs, CloneNeverOverwritesAndCreatesTheFolder) {
  const fs::path source = root() / "disk.img";
  put(source, "drive bytes");
  const fs::path copy = root() / "a/b/copy.img";
  ASSERT_TRUE(brennick::clone_file(source, copy).has_value());
  EXPECT_EQ(contents(copy), "drive bytes");

  put(source, "changed");
  ASSERT_TRUE(brennick::clone_file(source, copy).has_value());
  EXPECT_EQ(contents(copy), "drive bytes") << "an existing working copy is kept";

  // The target folder is made before the copy fails, which is why `c` exists below and can be
  // checked for being empty.
  const auto failed = brennick::clone_file(root() / "none.img", root() / "c/none.img");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "copying " + (root() / "none.img").string() + " -> " + (root() / "c/none.img").string() +
                                ": No such file or directory");
  EXPECT_TRUE(fs::is_empty(root() / "c")) << "no partial copy is left";
}

class FirmwarePartition : public sandbox::Sandbox {
 protected:
  fs::path image() const { return root() / "disk.img"; }
  fs::path bundle() const { return root() / "Firmware-1.2"; }
  void SetUp() override {
    Sandbox::SetUp();
    // 0x9000 bytes reach past 0x7E00, where the partition starts, so a short write has old bytes
    // on both sides to compare.
    put(image(), std::string(0x9000, 'd'));
  }
};

TEST_F(FirmwarePartition, BundleGoesAtLba63AndNothingElseChanges) {
  put(bundle(), "FIRMWARE");
  ASSERT_TRUE(brennick::write_firmware_partition(image(), bundle()).has_value());
  std::string expected(0x9000, 'd');
  // LBA 63 with 512-byte sectors is 63 * 512 = 32256 = 0x7E00.
  expected.replace(0x7E00, 8, "FIRMWARE");
  EXPECT_EQ(contents(image()), expected);
}

TEST_F(FirmwarePartition, BundleThatWouldReachTheDataVolumeIsRefused) {
  // 32705 sectors of 512 bytes, 16744960 in all; one byte more is the smallest bundle to be
  // refused.
  const uint64_t room = (32768 - 63) * 512;
  put(bundle(), "");
  // Growing an empty file gives it the size without building 16 MB of content in memory.
  fs::resize_file(bundle(), room + 1);
  const auto refused = brennick::write_firmware_partition(image(), bundle());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), bundle().string() +
                                 ": 16744961 bytes do not fit the firmware partition, which holds 16744960 bytes from "
                                 "LBA 63 up to the FAT32 volume at LBA 32768; writing it would overwrite that volume");
  EXPECT_EQ(contents(image()), std::string(0x9000, 'd'));

  fs::resize_file(bundle(), room);
  ASSERT_TRUE(brennick::write_firmware_partition(image(), bundle()).has_value())
      << "a bundle that fills the room exactly";
  // The image grows from 0x9000 to 32256 + 16744960 = 16777216 bytes, which ends exactly at LBA
  // 32768.
  EXPECT_EQ(fs::file_size(image()), 0x7E00 + room);
}

TEST_F(FirmwarePartition, MissingFilesAreNamedAndNoImageIsCreated) {
  put(bundle(), "FIRMWARE");
  // Each row breaks one side: no bundle, no image, then a folder in place of the bundle. `named`
  // is the path the message must begin with.
  const struct {
    fs::path image, bundle, named;
  } cases[] = {
      {image(), root() / "no-bundle", root() / "no-bundle"},
      {root() / "no-image", bundle(), root() / "no-image"},
      {image(), root(), root()},
  };
  for (const auto& c : cases) {
    const auto failed = brennick::write_firmware_partition(c.image, c.bundle);
    ASSERT_FALSE(failed.has_value()) << c.named;
    EXPECT_TRUE(failed.error().starts_with(c.named.string() + ": ")) << failed.error();
  }
  EXPECT_FALSE(fs::exists(root() / "no-image"));
  EXPECT_EQ(contents(image()), std::string(0x9000, 'd'));
}

}  // namespace
