/*
 * Exercises the way from a zipped firmware bundle to a bootable drive image, one stage at a time:
 * parsing the image directory, judging the bundle, computing the FAT32 layout, writing the disk,
 * and finally the call that chains these together. Inputs are synthetic partitions from
 * partition_fixture, zipped where a bundle is needed and written to a ScratchDir that goes away
 * with its test. Results are compared as exact bytes, sector numbers or complete message texts, so
 * rewording an error or summary means changing it here as well. Failing builds are also checked
 * for what they leave in the output folder.
 */
#include "inspect.h"
#include "ipsw.h"
#include "ipsw_partition.h"
#include "ipsw_test_files.h"
#include "little_endian.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace {

namespace fs = std::filesystem;
using partition_fixture::Bytes;
using partition_fixture::Entry;
using test_files::ScratchDir;
using inspect::Verdict;

// Keeps directory order and duplicates, so comparing the result also checks the order in which
// entries were read.
std::vector<std::string> names(const std::vector<ipsw::Image>& images) {
  std::vector<std::string> out;
  for (const auto& image : images) out.push_back(image.name);
  return out;
}

TEST(ImageDirectory, NeedsTheWholeDirectorySector) {
  // The fixture's default size has to end exactly where the directory sector ends: taking off one
  // byte must lose the whole listing, not just the last entry.
  const Bytes full = partition_fixture::partition({{"osos"}});
  EXPECT_EQ(names(ipsw::images(full)), std::vector<std::string>{"osos"});
  EXPECT_TRUE(ipsw::images(Bytes(full.begin(), full.end() - 1)).empty());
  EXPECT_TRUE(ipsw::images({}).empty());
}

TEST(ImageDirectory, ReadsEntriesUntilTheMagicEnds) {
  // The extra room behind the directory sector lets a thirteenth entry be written at all. Entry 12
  // starts at 0x4200 + 480 = 0x43E0 and ends at 0x4408, past the sector's end at 0x4400, so a
  // reader that ignores the sector limit would return 13.
  Bytes p = partition_fixture::partition({}, 0x4800);
  // The names repeat after ten entries (entry 10 is `im0x` again), so the count of twelve also
  // shows that duplicates are kept.
  for (size_t i = 0; i < 13; ++i)
    partition_fixture::put_entry(p, 0x4200 + 40 * i, ipsw::ATA_MAGIC, {"im" + std::to_string(i % 10) + "x"});
  EXPECT_EQ(ipsw::images(p).size(), 12u) << "the directory is one sector of at most twelve entries";

  // Entry 2 now carries another magic. The nine valid entries behind it must vanish too, because
  // reading stops at the first mismatch instead of skipping it.
  partition_fixture::put_entry(p, 0x4200 + 40 * 2, ipsw::FLSH_MAGIC, {"flsh"});
  EXPECT_EQ(names(ipsw::images(p)), (std::vector<std::string>{"im0x", "im1x"}));
}

TEST(ImageDirectory, DecodesEntryFields) {
  Bytes sector(512, 0);
  // Spelled out byte by byte instead of through put_entry, so the on-disk order is checked
  // independently of the fixture: the name is stored reversed and the numbers are little-endian,
  // as in 00 80 00 00 for 0x8000.
  const Bytes raw = {0x21, 0x41, 0x54, 0x41, 0x73, 0x6F, 0x73, 0x6F, 1, 0, 0, 0, 0x00, 0x80, 0, 0,
                     0x00, 0x00, 0x30, 0,    0x00, 0x00, 0x00, 0x10};
  std::copy(raw.begin(), raw.end(), sector.begin());
  partition_fixture::put_entry(sector, 40, ipsw::ATA_MAGIC, {"\xE9tgl", 0, 1, 2, 3});
  const auto entries = inspect::parse_entries(sector, ipsw::ATA_MAGIC);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0], (ipsw::Image{"osos", 1, 0x8000, 0x300000, 0x10000000}));
  // The single byte 0xE9 comes back as the two-byte UTF-8 sequence C3 A9, so names can go into
  // messages as valid text.
  EXPECT_EQ(entries[1].name, "\xC3\xA9tgl");
  EXPECT_TRUE(inspect::parse_entries(sector, ipsw::FLSH_MAGIC).empty());
  // Entries are 40 bytes long: 39 bytes hold none, and 79 hold one plus a remainder that must be
  // ignored rather than read past the span.
  EXPECT_TRUE(inspect::parse_entries(std::span(sector).first(39), ipsw::ATA_MAGIC).empty());
  EXPECT_EQ(inspect::parse_entries(std::span(sector).first(79), ipsw::ATA_MAGIC).size(), 1u);
}

class BundleTest : public ::testing::Test {
 protected:
  fs::path write(const Bytes& bytes) {
    // The counter gives each bundle its own file, so a test can write several without one
    // replacing another.
    const auto path = dir_ / ("bundle-" + std::to_string(++count_) + ".ipsw");
    test_files::write_file(path, bytes);
    return path;
  }
  ScratchDir dir_;
  int count_ = 0;
};

TEST_F(BundleTest, SummarisesABundleForThisMachine) {
  // One sector beyond the directory: 0x4400 + 512 = 17920 bytes, the 35 sectors named in the
  // summary below.
  const Bytes p = partition_fixture::partition(partition_fixture::retail_entries(), 0x4400 + 512);
  auto result = ipsw::inspect(write(partition_fixture::bundle(p)));
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result.value().partition, p);
  EXPECT_EQ(result.value().summary,
            "Firmware-20.6.3 — 17920 bytes (35 sectors), and it fits MBR partition 0 exactly. Images: aupd 128 KiB @ "
            "0x10000000 · osos 3072 KiB @ 0x10000000\n  **Updater family 20.** This must match the iPod your NOR "
            "dump came from. A mismatch does not fail loudly: RetailOS boots and then asks you to restore it from "
            "iTunes, after roughly 70 ATA commands instead of 600.");

  // The family is what comes before the first dot, or the whole rest.
  for (const auto& [name, family] : {std::pair{"Firmware-20", "20"}, {"Firmware-1.2.3", "1"}, {"Firmware-", ""}}) {
    auto named = ipsw::inspect(write(partition_fixture::bundle(p, name)));
    ASSERT_TRUE(named) << named.error().message;
    // A name with nothing after the dash gives an empty family in the summary and is not an error.
    EXPECT_NE(named.value().summary.find(fmt::format("**Updater family {}.**", family)), std::string::npos) << name;
  }

  // Other images may load anywhere: only `osos` is judged.
  auto elsewhere = ipsw::inspect(write(partition_fixture::bundle(
      partition_fixture::partition({{"rsrc", 0, 0, 2047, 0x08000000}, {"osos", 0, 0, 1024, 0x10000000}}))));
  ASSERT_TRUE(elsewhere) << elsewhere.error().message;
  // Sizes are rounded down to whole KiB: the 2047-byte `rsrc` is listed as 1 KiB.
  EXPECT_NE(elsewhere.value().summary.find("Images: rsrc 1 KiB @ 0x08000000 · osos 1 KiB @ 0x10000000"),
            std::string::npos);
}

// The cases follow the order of the checks: the archive opens, it has a firmware member, the
// member has a directory, the directory lists `osos`, and `osos` loads at the right address.
// Failures of the first two are `unreadable`, the later ones `not_this_machine`. The 17408-byte
// member is just long enough for a directory and the 17407-byte one is a byte short, yet both get
// the same wording. `OSOS` does not count as `osos`.
TEST_F(BundleTest, JudgesBundlesThatCannotBeUsed) {
  struct Case {
    const char* what;
    Bytes bundle;
    Verdict expected;
  } cases[] = {
      {"not a zip", Bytes(100, 'x'),
       Verdict::unreadable("not a zip archive: no end-of-central-directory record\nAn IPSW is a zip archive containing a "
                           "firmware partition image and `manifest.plist`. A `.ipsw` that will not open as a zip is a "
                           "partial download.")},
      {"no firmware member",
       zip_builder::build({zip_builder::member("manifest.plist", "<plist/>"), zip_builder::member("big", Bytes(900, 1))})
           .bytes,
       Verdict::unreadable("no `Firmware-…` member in this archive — its largest is `big`. An iPod IPSW contains "
                           "exactly two files: the firmware partition image and `manifest.plist`.")},
      {"no directory", partition_fixture::bundle(Bytes(17408, 0)),
       Verdict::not_this_machine("`Firmware-20.6.3` is 17408 bytes but has no `!ATA` directory at 0x4200. Every iPod "
                                 "firmware partition carries one; this is a bundle for a device that does not use this "
                                 "layout.")},
      {"too short for a directory", partition_fixture::bundle(Bytes(17407, 0), "Firmware-x"),
       Verdict::not_this_machine("`Firmware-x` is 17407 bytes but has no `!ATA` directory at 0x4200. Every iPod "
                                 "firmware partition carries one; this is a bundle for a device that does not use this "
                                 "layout.")},
      {"no osos", partition_fixture::bundle(partition_fixture::partition({{"aupd"}, {"rsrc"}, {"OSOS"}})),
       Verdict::not_this_machine(
           "`Firmware-20.6.3` lists aupd · rsrc · OSOS but no `osos` — there is no OS image in it to boot.")},
      {"osos elsewhere", partition_fixture::bundle(partition_fixture::partition({{"osos", 0, 0, 1, 0x08000000}})),
       Verdict::not_this_machine("`Firmware-20.6.3` loads `osos` at 0x08000000, not 0x10000000. A 5G/5.5G loads its OS "
                                 "at 0x10000000 — this is a bundle for a different iPod, and this emulator models the "
                                 "5G/5.5G (PP5021C) only.")},
  };
  for (const auto& c : cases) {
    auto result = ipsw::inspect(write(c.bundle));
    ASSERT_FALSE(result) << c.what;
    // Compares the whole verdict, so a right message under the wrong kind fails as well.
    EXPECT_EQ(result.error(), c.expected) << c.what << "\n" << result.error().message;
  }
}

class BuildDiskTest : public ::testing::Test {
 protected:
  // Lists bare file names in whatever order the file system gives them. Comparing with a fixed
  // list works because these tests expect at most one file; with more, sort first.
  std::vector<fs::path> files() const {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(dir_.path())) out.push_back(entry.path().filename());
    return out;
  }
  ScratchDir dir_;
};

// Each row must fail with its own message and leave the folder empty, temporary files included.
// The volume is the drive less its first 32768 sectors, so 2130625 sectors leave 2097857, which is
// 65524 clusters, one short of the smallest volume accepted. At the other end, 32768 + 2^32 leaves
// a volume count that no longer fits in 32 bits.
TEST_F(BuildDiskTest, RefusesImpossibleSizesBeforeTouchingTheOutput) {
  const Bytes small(512, 1);
  struct Case {
    size_t partition_bytes;
    uint64_t total;
    std::string error;
  } cases[] = {
      {1000, ipsw::DEFAULT_TOTAL_SECTORS,
       "the firmware partition is 1000 bytes, which is not a whole number of 512-byte sectors"},
      {512 * 32705, ipsw::DEFAULT_TOTAL_SECTORS,
       "the firmware partition is 32705 sectors and would run past LBA 32768, where the data partition starts"},
      {512, 98304, "a 98304-sector drive is too small for a FAT32 volume"},
      {512, 0, "a 0-sector drive is too small for a FAT32 volume"},
      {512, 98305, "a 65537-sector volume with 32-sector clusters gives 2046 clusters, which is FAT16 territory, not FAT32"},
      {512, 2130625,
       "a 2097857-sector volume with 32-sector clusters gives 65524 clusters, which is FAT16 territory, not FAT32"},
      {512, 32768 + 0x100000000,
       "a 4295000064-sector drive is too large: its partition and volume sector counts are 32-bit fields, so "
       "4295000063 sectors is the most"},
  };
  const auto output = dir_ / "drive.img";
  for (const auto& c : cases) {
    auto built = ipsw::build_disk(Bytes(c.partition_bytes, 0), output, c.total);
    ASSERT_FALSE(built) << c.total;
    EXPECT_EQ(built.error(), c.error);
    EXPECT_TRUE(files().empty()) << c.error;
  }
}

TEST_F(BuildDiskTest, LaysOutTheDefaultDrive) {
  // 27140 sectors end well before LBA 32768, so there is a gap behind the partition that can be
  // checked for zeros.
  const Bytes p = partition_fixture::partition(partition_fixture::retail_entries(), 27140 * 512);
  const auto output = dir_ / "drive.img";
  auto built = ipsw::build_disk(p, output, ipsw::DEFAULT_TOTAL_SECTORS);
  ASSERT_TRUE(built) << built.error();
  EXPECT_EQ(files(), std::vector<fs::path>{"drive.img"}) << "no partial file is left behind";

  struct stat st;
  ASSERT_EQ(::stat(output.c_str(), &st), 0);
  EXPECT_EQ(uint64_t(st.st_size), uint64_t(8) << 30);

  const Bytes mbr = test_files::read_file_at(output, 0, 512);
  // Comparing the full sector also requires everything outside the two 16-byte entries at offset
  // 446 and the closing signature to be zero, including the boot code area and the two unused
  // entries.
  Bytes expected_mbr(512, 0);
  const Bytes entries = {0x00, 0xFE, 0xFF, 0xFF, 0x00, 0xFE, 0xFF, 0xFF, 63, 0, 0, 0, 0x04, 0x6A, 0, 0,
                         0x00, 0xFE, 0xFF, 0xFF, 0x0B, 0xFE, 0xFF, 0xFF, 0, 0x80, 0, 0, 0, 0x80, 0xFF, 0};
  std::copy(entries.begin(), entries.end(), expected_mbr.begin() + 446);
  expected_mbr[510] = 0x55, expected_mbr[511] = 0xAA;
  EXPECT_EQ(mbr, expected_mbr);  // 27140 = 0x6A04 sectors; 16744448 = 0xFF8000
  // 0x7E00 is LBA 63 times 512, the start given in the first partition entry.
  EXPECT_EQ(test_files::read_file_at(output, 0x7E00, p.size()), p);
  EXPECT_EQ(test_files::read_file_at(output, 0x7E00 + p.size(), 4096), Bytes(4096, 0));

  const uint64_t volume = uint64_t(32768) * 512;
  const Bytes boot = test_files::read_file_at(output, volume, 512);
  // FAT32 keeps a backup of the boot sector, here at sector 6; the two must be identical.
  EXPECT_EQ(test_files::read_file_at(output, volume + 6 * 512, 512), boot);
  EXPECT_EQ(le::u32(boot, 32), 16744448u);
  EXPECT_EQ(le::u32(boot, 36), 4087u);
  const Bytes fsinfo = test_files::read_file_at(output, volume + 512, 512);
  // Free clusters are the 523007 of the volume less the one the root directory occupies. The
  // next-free hint that follows is therefore 3, as cluster numbering starts at 2 and the root has
  // cluster 2.
  EXPECT_EQ(le::u32(fsinfo, 488), 523006u);
  EXPECT_EQ(le::u32(fsinfo, 492), 3u);
  // Three 4-byte FAT entries: 0 and 1 are reserved, and entry 2 ends the root directory's
  // one-cluster chain.
  const Bytes fat_start = {0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F};
  // The first FAT follows the 32 reserved sectors, and the second follows the first: 32 + 4087 =
  // 4119.
  for (uint64_t fat_sector : {32, 4119}) {
    const Bytes fat = test_files::read_file_at(output, volume + fat_sector * 512, 512);
    EXPECT_EQ(Bytes(fat.begin(), fat.begin() + 12), fat_start) << fat_sector;
    EXPECT_EQ(Bytes(fat.begin() + 12, fat.end()), Bytes(500, 0)) << fat_sector;
  }
  // The data area begins behind both FATs at 4119 + 4087 = 8206. Its first cluster is the root
  // directory, whose first entry is the volume label, marked by attribute 0x08.
  const Bytes root = test_files::read_file_at(output, volume + 8206 * 512, 32);
  EXPECT_EQ(std::string(root.begin(), root.begin() + 11), "IPOD       ");
  EXPECT_EQ(root[11], 0x08);
}

TEST(Fat32, ComputesTheVolumeGeometry) {
  struct Case {
    uint64_t sectors;
    uint32_t fat, clusters;
  } cases[] = {
      {16744448, 4087, 523007},  // the default 8 GiB drive
      {2097858, 513, 65525},     // the smallest volume accepted
      {0xFFFFFFFF, 1048321, 134152206},  // the largest the 32-bit fields hold
  };
  // Clusters are what remains after 32 reserved sectors and two FATs, divided by 32 and rounded
  // down. For the default drive that is (16744448 - 32 - 2 * 4087) / 32 = 523007. The smallest
  // volume comes out even: (2097858 - 32 - 2 * 513) / 32 = 65525.
  for (const auto& c : cases) {
    auto g = ipsw::fat32_geometry(c.sectors);
    ASSERT_TRUE(g) << g.error();
    EXPECT_EQ(g.value().fat_sectors, c.fat) << c.sectors;
    EXPECT_EQ(g.value().clusters, c.clusters) << c.sectors;
  }
  EXPECT_FALSE(ipsw::fat32_geometry(0));
  EXPECT_FALSE(ipsw::fat32_geometry(uint64_t(0xFFFFFFFF) + 1));

  auto blocks = ipsw::fat32(16744448);
  ASSERT_TRUE(blocks) << blocks.error();
  std::vector<uint32_t> sectors;
  for (const auto& block : blocks.value()) sectors.push_back(block.sector);
  // Just the sectors with content are returned, in ascending order: boot sector and FSInfo, their
  // backups at 6 and 7, the start of each FAT, and the root directory. Whatever is not listed has
  // to read as zero on the finished drive.
  EXPECT_EQ(sectors, (std::vector<uint32_t>{0, 1, 6, 7, 32, 4119, 8206}));
  const auto& boot = blocks.value()[0].bytes;
  const std::string boot_text(boot.begin(), boot.begin() + 90);
  EXPECT_EQ(boot_text.substr(0, 11), "\xEB\x58\x90MSWIN4.1");
  EXPECT_EQ(boot_text.substr(71, 19), "IPOD       FAT32   ");
  EXPECT_EQ(le::u32(boot, 67), 0x12345678u);
  // The hidden-sector count must equal the LBA where the volume starts, so it changes together
  // with the partition table.
  EXPECT_EQ(le::u32(boot, 28), 32768u);
}

TEST_F(BuildDiskTest, AcceptsTheExtremesItAllows) {
  const auto output = dir_ / "smallest.img";
  // Both limits at once: 32704 sectors is the largest partition the builder takes, and 2130626 -
  // 32768 = 2097858 is the smallest volume.
  auto built = ipsw::build_disk(Bytes(512 * 32704, 0x5A), output, 2130626);
  ASSERT_TRUE(built) << built.error();
  EXPECT_EQ(fs::file_size(output), uint64_t(2130626) * 512);
  const Bytes mbr = test_files::read_file_at(output, 0, 512);
  // Offsets 458 and 474 are the sector counts of the first and second partition entries: 446 + 12
  // and 446 + 16 + 12.
  EXPECT_EQ(le::u32(mbr, 458), 32704u);
  EXPECT_EQ(le::u32(mbr, 474), 2097858u);

  // The largest drive whose sector counts fit their 32-bit fields: 2 TiB, nearly all of it holes.
  const auto largest = dir_ / "largest.img";
  // The temporary folder's file system must support holes and files above 2 TiB for this to
  // succeed.
  built = ipsw::build_disk(Bytes(512, 0x5A), largest, 32768 + uint64_t(0xFFFFFFFF));
  ASSERT_TRUE(built) << built.error();
  EXPECT_EQ(fs::file_size(largest), (32768 + uint64_t(0xFFFFFFFF)) * 512);
  EXPECT_EQ(le::u32(test_files::read_file_at(largest, 0, 512), 474), 0xFFFFFFFFu);
  const Bytes boot = test_files::read_file_at(largest, uint64_t(32768) * 512, 512);
  EXPECT_EQ(le::u32(boot, 32), 0xFFFFFFFFu);
  EXPECT_EQ(le::u32(boot, 36), 1048321u);
}

TEST_F(BuildDiskTest, ReplacesAnExistingFileWhole) {
  const auto output = dir_ / "drive.img";
  test_files::write_file(output, Bytes(uint64_t(3) << 20, 0xAA));
  ASSERT_EQ(::truncate(output.c_str(), off_t(20) << 30), 0);  // longer than the new image
  auto built = ipsw::build_disk(Bytes(512, 0x11), output, 2130626);
  ASSERT_TRUE(built) << built.error();
  EXPECT_EQ(fs::file_size(output), uint64_t(2130626) * 512);
  // This offset lies inside the 3 MiB of 0xAA written above, and in the new image in the unused
  // gap between the one-sector partition and the volume at 16 MiB. Reusing the old file's blocks
  // would show up here as 0xAA.
  EXPECT_EQ(test_files::read_file_at(output, 1 << 20, 4096), Bytes(4096, 0));
  EXPECT_EQ(files(), std::vector<fs::path>{"drive.img"});
}

TEST_F(BuildDiskTest, AFailedBuildLeavesNothingAndKeepsWhatWasThere) {
  // A folder that does not exist.
  const auto nowhere = dir_ / "missing" / "drive.img";
  auto built = ipsw::build_disk(Bytes(512, 0), nowhere, ipsw::DEFAULT_TOTAL_SECTORS);
  ASSERT_FALSE(built);
  // The message names the path the caller asked for, followed by the system's own error text.
  EXPECT_EQ(built.error(), nowhere.string() + ": No such file or directory");

  // A file-size limit makes sizing the image fail part way through the build.
  const auto output = dir_ / "drive.img";
  test_files::write_file(output, "the previous image");
  struct rlimit old_limit;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  // Exceeding the file-size limit raises SIGXFSZ, which by default kills the process. With the
  // signal ignored, the call fails with EFBIG and the builder can report it.
  const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit = old_limit;
  // Lowers just the soft limit to 1 MiB. The hard limit stays, so the old value can be put back
  // without privileges.
  limit.rlim_cur = 1 << 20;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  built = ipsw::build_disk(Bytes(512, 0), output, ipsw::DEFAULT_TOTAL_SECTORS);
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::signal(SIGXFSZ, old_handler);
  // Asserted after the limit and handler are restored, because a failing ASSERT returns at once
  // and would leave both in force for later tests in this process.
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error(), output.string() + ": File too large");
  EXPECT_EQ(test_files::read_file(output), Bytes(std::string_view("the previous image").begin(),
                                                 std::string_view("the previous image").end()));
  EXPECT_EQ(files(), (std::vector<fs::path>{"drive.img"}));
}

TEST(WriteAt, WritesAtTheOffsetOrSaysWhy) {
  ScratchDir dir;
  const auto path = dir / "file";
  test_files::write_file(path, "0123456789");
  int fd = ::open(path.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(ipsw::write_at(fd, 4, Bytes{'a', 'b'}));
  // Writing at 12 in a 10-byte file extends it; the skipped bytes 10 and 11 read as zero.
  ASSERT_TRUE(ipsw::write_at(fd, 12, Bytes{'z'}));
  ::close(fd);
  EXPECT_EQ(test_files::read_file(path), (Bytes{'0', '1', '2', '3', 'a', 'b', '6', '7', '8', '9', 0, 0, 'z'}));

  fd = ::open(path.c_str(), O_RDONLY);
  // Seeking works on a read-only descriptor, so it is the write that fails. The pipe below already
  // fails at the seek, and the message tells the two steps apart.
  EXPECT_EQ(ipsw::write_at(fd, 3, Bytes{'x'}).error(), "write at 3: Bad file descriptor");
  ::close(fd);
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  EXPECT_EQ(ipsw::write_at(pipe_ends[1], 5, Bytes{'x'}).error(), "seek to 5: Illegal seek");
  ::close(pipe_ends[0]);
  ::close(pipe_ends[1]);
}

TEST(BuildFromIpsw, BuildsADriveTheChecksAccept) {
  ScratchDir dir;
  const Bytes p = partition_fixture::partition(partition_fixture::retail_entries(), 0x328000);
  const auto bundle = dir / "update.ipsw";
  test_files::write_file(bundle, partition_fixture::bundle(p));
  // Neither `cache` nor `nested` exists. build_disk refuses a missing folder, so build_from_ipsw
  // has to create them first.
  const auto output = dir / "cache" / "nested" / "ipod-from-ipsw.img";
  auto built = inspect::build_from_ipsw(bundle, output);
  ASSERT_TRUE(built) << built.error();
  EXPECT_EQ(built.value(), "built " + output.string() +
                               " — 8 GiB, sparse, about 20 MB on disk. Apple's firmware partition byte for byte, and "
                               "an empty FAT32 volume that RetailOS populates itself on first boot.");
  const Verdict verdict = inspect::disk(output);
  EXPECT_EQ(verdict.kind, Verdict::Kind::Ok) << verdict.message;
}

TEST(BuildFromIpsw, PassesOnTheReasonsItCannotBuild) {
  ScratchDir dir;
  const auto bundle = dir / "update.ipsw";
  const Bytes bundle_bytes = partition_fixture::bundle(partition_fixture::partition({{"aupd"}}));
  test_files::write_file(bundle, bundle_bytes);
  EXPECT_EQ(inspect::build_from_ipsw(bundle, dir / "out.img").error(),
            "`Firmware-20.6.3` lists aupd but no `osos` — there is no OS image in it to boot.");

  // This bundle passes the inspection, since it has a directory and a good `osos`. Its 0x4400 +
  // 100 = 17508 bytes are refused later by build_disk, whose message must arrive unchanged.
  const Bytes odd = partition_fixture::bundle(partition_fixture::partition({{"osos"}}, 0x4400 + 100));
  test_files::write_file(bundle, odd);
  EXPECT_EQ(inspect::build_from_ipsw(bundle, dir / "out.img").error(),
            "the firmware partition is 17508 bytes, which is not a whole number of 512-byte sectors");
  EXPECT_FALSE(fs::exists(dir / "out.img"));
}

TEST(BuildFromIpsw, NeverWritesOverTheBundle) {
  ScratchDir dir;
  const auto bundle = dir / "update.ipsw";
  const Bytes bundle_bytes = partition_fixture::bundle(partition_fixture::partition({{"osos"}}));
  test_files::write_file(bundle, bundle_bytes);
  fs::create_symlink(bundle, dir / "link.img");
  // Three spellings of one file: the path itself, a symbolic link to it, and a path with a `.`
  // component. Comparing path texts would catch just the first.
  for (const auto& output : {bundle, dir / "link.img", dir / "." / "update.ipsw"}) {
    auto built = inspect::build_from_ipsw(bundle, output);
    ASSERT_FALSE(built) << output;
    EXPECT_EQ(built.error(), output.string() + " is the bundle being read; the drive image needs a path of its own");
    EXPECT_EQ(test_files::read_file(bundle), bundle_bytes);
  }
}

}  // namespace
