/*
 * Runs brennick::make_disk on small bundles written into a sandbox folder and checks what comes of
 * it: the returned error, the text on a scripted console and the image on disk. The fixture writes
 * the bundle and later reads one word back from the image, the updater's done word, which is 1
 * when the updater is applied and 0 when it is armed. Two of the tests also hand the image to
 * inspect::disk, so the builder and the checker have to agree. Failing runs are followed by a look
 * at the file system, since a refused build must neither create nor change a file.
 */
#include "make_disk.h"

#include "inspect.h"
#include "ipsw.h"
#include "ipsw_partition.h"
#include "little_endian.h"
#include "sandbox.h"
#include "scripted_console.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

namespace fs = std::filesystem;
using partition_fixture::Bytes;
using partition_fixture::Entry;

// 2130626 sectors are 1090880512 bytes, a little over 1040 MiB. The size message drops the
// fraction, so the test below expects 1040.
constexpr uint64_t SMALLEST_DRIVE = 2130626;
// The done word of directory entry 0 (the updater in the usual pair), as
// the built drive holds it.
constexpr uint64_t AUPD_DONE_IN_IMAGE = 0x7E00 + 0x4200 + 8;

// The bundle and the output have fixed names under root(), so a second build within one test lands
// on the image of the first.
class MakeDisk : public sandbox::Sandbox {
 protected:
  // Packs the entries into a firmware partition and the partition into a zip. The updater has to
  // be entry 0 if aupd_done is to be used on the built image, because that helper reads one fixed
  // offset.
  fs::path bundle(const std::vector<Entry>& entries = partition_fixture::retail_entries()) {
    const fs::path file = root() / "iPod_1.3.ipsw";
    const Bytes zip = partition_fixture::bundle(partition_fixture::partition(entries));
    // Building the string from the iterator range keeps the zero bytes of the zip; a C string
    // would end at the first one.
    sandbox::put(file, std::string(zip.begin(), zip.end()));
    return file;
  }
  fs::path output() const { return root() / "out.img"; }

  // Reads four bytes at 0x7E00 + 0x4200 + 8 = 0xC008 as a little-endian number. The buffer starts
  // as zeros, so an image too short to hold the word would read as 0, like an armed updater. The
  // tests therefore compare the file size before they call this.
  static uint32_t aupd_done(const fs::path& image) {
    std::ifstream in(image, std::ios::binary);
    in.seekg(AUPD_DONE_IN_IMAGE);
    uint8_t word[4] = {};
    in.read(reinterpret_cast<char*>(word), 4);
    return le::u32(word, 0);
  }
};

// No a.ipsw is made here, so an error about SECTORS instead of a missing file shows that the count
// is parsed first.
TEST_F(MakeDisk, UsageAndSectorErrorsComeBeforeTheBundleIsRead) {
  const std::string usage = "usage: brennick make-disk IPSW OUT.img [SECTORS]";
  // Underscores are dropped before the digits are parsed, so "___" ends as empty text.
  // 18_446_744_073_709_551_616 is 2^64, one more than a uint64_t can hold.
  const struct {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{},
       usage + "\nIPSW is an iPod software-update bundle — a zip holding `Firmware-<version>` and `manifest.plist`. "
               "It is not distributed with this project."},
      {{"a.ipsw"}, usage},
      {{"a.ipsw", "out.img", ""}, "SECTORS: cannot parse integer from empty string"},
      {{"a.ipsw", "out.img", "___"}, "SECTORS: cannot parse integer from empty string"},
      {{"a.ipsw", "out.img", "0x100"}, "SECTORS: invalid digit found in string"},
      {{"a.ipsw", "out.img", "-5", "--with-aupd"}, "SECTORS: invalid digit found in string"},
      {{"a.ipsw", "out.img", "18_446_744_073_709_551_616"}, "SECTORS: number too large to fit in target type"},
  };
  for (const auto& c : cases) {
    scripted::Console console;
    const auto made = brennick::make_disk(c.args, console.get());
    ASSERT_FALSE(made.has_value()) << c.error;
    EXPECT_EQ(made.error(), c.error);
    EXPECT_EQ(console.out(), "") << c.error;
  }
  EXPECT_FALSE(fs::exists(root() / "out.img"));
}

TEST_F(MakeDisk, MarksTheUpdaterAppliedAndBuildsADriveTheCheckAccepts) {
  const fs::path ipsw = bundle();
  // The console text repeats the bundle's summary, so the expected string takes it from a separate
  // inspection.
  const auto inspected = ipsw::inspect(ipsw);
  ASSERT_TRUE(inspected.has_value());
  scripted::Console console;
  ASSERT_TRUE(brennick::make_disk({ipsw.string(), output().string()}, console.get()).has_value());
  EXPECT_EQ(console.out(),
            ipsw.string() + "\n  " + inspected.value().summary +
                "\n  `aupd` marked applied (+0x08 = 1), so the first boot runs the OS. That is the state a real iPod "
                "is in after its post-restore firmware update; `--with-aupd` leaves it armed and reproduces the "
                "two-boot sequence.\nwrote " +
                output().string() +
                " — 16777216 sectors (8192 MiB), sparse. The firmware partition is Apple's, byte for byte; the "
                "FAT32 volume is empty and RetailOS populates it on first boot.\n  brennick retail --clock=5     # "
                "DISK=" +
                output().string() + "\n");
  // Without a sector count the drive gets 16777216 sectors; times 512 bytes that is 8 GiB, the
  // 8192 MiB of the message.
  EXPECT_EQ(fs::file_size(output()), 16777216ull * 512);
  EXPECT_EQ(aupd_done(output()), 1u);
  const inspect::Verdict verdict = inspect::disk(output());
  EXPECT_TRUE(verdict.is_ok()) << verdict.message;
  // The checker adds this note for an armed updater, as the next test shows, so its absence
  // confirms the done word from the other side.
  EXPECT_EQ(verdict.message.find("Note: `aupd`"), std::string::npos);
}

TEST_F(MakeDisk, WithAupdLeavesTheUpdaterArmed) {
  const fs::path ipsw = bundle();
  // The flag works with and without a sector count before it. The second case builds over the 8
  // GiB image of the first, so the exact size also shows that the old length is not kept.
  const struct {
    std::vector<std::string> args;
    uint64_t sectors;
  } cases[] = {
      {{ipsw.string(), output().string(), "--with-aupd"}, 16777216},
      {{ipsw.string(), output().string(), "2_130_626", "--with-aupd"}, SMALLEST_DRIVE},
  };
  for (const auto& c : cases) {
    scripted::Console console;
    const auto made = brennick::make_disk(c.args, console.get());
    ASSERT_TRUE(made.has_value()) << made.error();
    EXPECT_NE(console.out().find("  `aupd` left armed: the FIRST boot will run Apple's flash updater and the second "
                                 "will run the OS, which is what a real iPod does after a restore. `brennick "
                                 "flash-update` is the recipe that measures both.\n"),
              std::string::npos);
    EXPECT_EQ(console.out().find("marked applied"), std::string::npos);
    EXPECT_EQ(fs::file_size(output()), c.sectors * 512);
    EXPECT_EQ(aupd_done(output()), 0u);
    const inspect::Verdict verdict = inspect::disk(output());
    EXPECT_TRUE(verdict.is_ok()) << verdict.message;
    EXPECT_NE(verdict.message.find("Note: `aupd`"), std::string::npos);
  }
}

TEST_F(MakeDisk, SectorCountWithSeparatorsAndAnUpdaterAlreadyApplied) {
  // This updater is already applied, so there is nothing to mark and the console must not mention
  // it, although the done word still reads 1 in the image.
  const fs::path ipsw = bundle({{"aupd", 1, 0x8000, 0x200}, {"osos", 0, 0x8200, 0x200}});
  scripted::Console console;
  ASSERT_TRUE(brennick::make_disk({ipsw.string(), output().string(), "+2_130_626"}, console.get()).has_value());
  EXPECT_EQ(fs::file_size(output()), SMALLEST_DRIVE * 512);
  EXPECT_NE(console.out().find("wrote " + output().string() + " — 2130626 sectors (1040 MiB), sparse."),
            std::string::npos);
  EXPECT_EQ(console.out().find("`aupd`"), std::string::npos) << "nothing to say about an applied updater";
  EXPECT_EQ(aupd_done(output()), 1u);
}

TEST_F(MakeDisk, FailuresOfTheBundleAndTheBuildAreTheError) {
  const fs::path ipsw = bundle();
  // Taken before the runs because the last case names the bundle as its own output, and opening it
  // for writing would already empty it.
  const std::string bundle_bytes = sandbox::contents(ipsw);
  // Errors are compared by their beginning only. In the second case the flag stands where the
  // bundle belongs and is taken as a path. 98304 sectors are 48 MiB.
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string error_start;
  } cases[] = {
      {"no bundle", {(root() / "none.ipsw").string(), output().string()}, ""},
      {"the first argument is the bundle, whatever it looks like", {"--with-aupd", output().string()}, ""},
      {"too small a drive", {ipsw.string(), output().string(), "98304"}, "a 98304-sector drive is too small"},
      {"the bundle itself as output", {ipsw.string(), ipsw.string()}, ipsw.string() + " is the bundle being read"},
  };
  for (const auto& c : cases) {
    scripted::Console console;
    const auto made = brennick::make_disk(c.args, console.get());
    ASSERT_FALSE(made.has_value()) << c.name;
    EXPECT_TRUE(made.error().starts_with(c.error_start)) << c.name << ": " << made.error();
    EXPECT_FALSE(fs::exists(output())) << c.name;
  }
  EXPECT_EQ(sandbox::contents(ipsw), bundle_bytes) << "the bundle is never written";
}

// A device node or a pipe as the output used to be replaced by a regular
// file, with success reported; a link became a file, its target untouched.
TEST_F(MakeDisk, OnlyAFileOrALinkToOneIsWrittenOver) {
  const fs::path ipsw = bundle();
  // Nobody reads from this pipe, so a plain open for writing would block the test instead of
  // failing.
  ASSERT_EQ(::mkfifo((root() / "pipe").c_str(), 0600), 0);
  fs::create_symlink("/dev/null", root() / "to-device");
  struct Case {
    fs::path output;
    std::string what;
    mode_t type;
  };
  std::vector<Case> cases = {{root() / "pipe", "a named pipe (FIFO), not a file", S_IFIFO},
                             {root() / "to-device", "a link to a character device, not a file", S_IFLNK}};
  // Only root can make a device node.
  if (::mknod((root() / "node").c_str(), S_IFCHR | 0600, ::makedev(1, 3)) == 0)
    cases.push_back({root() / "node", "a character device, not a file", S_IFCHR});
  for (const Case& c : cases) {
    scripted::Console console;
    const auto made = brennick::make_disk({ipsw.string(), c.output.string(), "2_130_626"}, console.get());
    ASSERT_FALSE(made.has_value()) << c.output;
    EXPECT_EQ(made.error(), c.output.string() + ": " + c.what +
                                " — a drive image is only ever written over a regular file, so nothing was written");
    // lstat looks at the link itself. stat would follow to-device to /dev/null and report a
    // character device, hiding whether the link had been replaced.
    struct stat st {};
    ASSERT_EQ(::lstat(c.output.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & S_IFMT, c.type) << c.output << " is left as it was";
  }

  // The target sits alone in its own folder so that the entries there can be counted after the
  // build.
  sandbox::put(root() / "real" / "drive.img", "an earlier build");
  fs::create_symlink(root() / "real" / "drive.img", root() / "linked.img");
  scripted::Console console;
  ASSERT_TRUE(
      brennick::make_disk({ipsw.string(), (root() / "linked.img").string(), "2_130_626"}, console.get()).has_value());
  EXPECT_TRUE(fs::is_symlink(root() / "linked.img")) << "the link stays";
  EXPECT_EQ(fs::file_size(root() / "real" / "drive.img"), SMALLEST_DRIVE * 512) << "and its target is the new drive";
  // One entry means that the build left no temporary file beside the target.
  EXPECT_EQ(std::distance(fs::directory_iterator(root() / "real"), fs::directory_iterator()), 1);
}

}  // namespace
