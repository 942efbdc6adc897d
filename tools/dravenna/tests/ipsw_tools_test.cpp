// Drive images from the builder, checked by the system's own tools: sfdisk
// for the MBR, mtools and fsck.fat for the FAT32 volume, and the file
// system's own account of the space the sparse image takes.
#include "ipsw.h"
#include "ipsw_partition.h"
#include "ipsw_test_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>


namespace {

namespace fs = std::filesystem;
using partition_fixture::Bytes;
using test_files::quoted;
using test_files::run;
using test_files::ScratchDir;

constexpr uint64_t VOLUME_OFFSET = uint64_t(32768) * 512;

std::string without_blanks(std::string text) {
  std::erase_if(text, [](char c) { return c == ' ' || c == '\t'; });
  return text;
}

// Copies the bytes of `from` beyond `offset` into a new sparse file, one
// data extent at a time, so an 8 GiB volume costs what was written of it.
void copy_tail_sparse(const fs::path& from, uint64_t offset, const fs::path& to) {
  const int in = ::open(from.c_str(), O_RDONLY);
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(in, 0);
  ASSERT_GE(out, 0);
  struct stat st;
  ASSERT_EQ(::fstat(in, &st), 0);
  ASSERT_EQ(::ftruncate(out, off_t(uint64_t(st.st_size) - offset)), 0);
  std::vector<uint8_t> buffer(1 << 20);
  off_t at = off_t(offset);
  while (at < st.st_size) {
    const off_t data = ::lseek(in, at, SEEK_DATA);
    if (data < 0) break;  // no data after `at`
    const off_t hole = ::lseek(in, data, SEEK_HOLE);
    ASSERT_GT(hole, data);
    for (off_t pos = data; pos < hole;) {
      const size_t n = size_t(std::min<off_t>(hole - pos, off_t(buffer.size())));
      ASSERT_EQ(::pread(in, buffer.data(), n, pos), ssize_t(n));
      ASSERT_EQ(::pwrite(out, buffer.data(), n, pos - off_t(offset)), ssize_t(n));
      pos += off_t(n);
    }
    at = hole;
  }
  ::close(in);
  ::close(out);
}

class BuiltImage : public ::testing::Test {
 protected:
  fs::path build(uint64_t total_sectors, size_t partition_sectors) {
    const auto path = dir_ / "drive.img";
    partition_ = partition_fixture::partition(partition_fixture::retail_entries(), partition_sectors * 512);
    auto built = ipsw::build_disk(partition_, path, total_sectors);
    EXPECT_TRUE(built) << built.error();
    return path;
  }
  // The FAT32 volume as its own file, for fsck.fat, which takes no offset.
  fs::path volume_of(const fs::path& image) {
    const auto path = dir_ / "volume.img";
    copy_tail_sparse(image, VOLUME_OFFSET, path);
    return path;
  }
  std::string mtools(const std::string& command, const fs::path& image) {
    const auto result = run("MTOOLS_SKIP_CHECK=1 " + command + " -i " + quoted(image.string() + "@@16777216") + " ::");
    EXPECT_EQ(result.status, 0) << command << "\n" << result.output;
    return result.output;
  }

  ScratchDir dir_;
  Bytes partition_;
};

TEST_F(BuiltImage, TheDefaultDrivePassesTheSystemsTools) {
  REQUIRE_TOOL("sfdisk");
  REQUIRE_TOOL("minfo");
  REQUIRE_TOOL("mdir");
  REQUIRE_TOOL("fsck.fat");
  const auto image = build(ipsw::DEFAULT_TOTAL_SECTORS, 27140);

  const auto dump = run("sfdisk --dump " + quoted(image.string()));
  ASSERT_EQ(dump.status, 0) << dump.output;
  const std::string table = without_blanks(dump.output);
  EXPECT_NE(table.find("label:dos"), std::string::npos) << dump.output;
  EXPECT_NE(table.find("start=63,size=27140,type=0"), std::string::npos) << dump.output;
  EXPECT_NE(table.find("start=32768,size=16744448,type=b"), std::string::npos) << dump.output;

  const std::string info = mtools("minfo", image);
  for (const char* field : {"sector size: 512 bytes", "cluster size: 32 sectors", "reserved (boot) sectors: 32",
                            "fats: 2", "hidden sectors: 32768", "big size: 16744448 sectors", "serial number: 12345678",
                            "disk label=\"IPOD       \"", "disk type=\"FAT32   \"", "Big fatlen=4087", "rootCluster=2",
                            "infoSector location=1", "backup boot sector=6", "free clusters=523006"})
    EXPECT_NE(info.find(field), std::string::npos) << field << "\n" << info;
  const std::string listing = mtools("mdir", image);
  EXPECT_NE(listing.find("Volume in drive : is IPOD"), std::string::npos) << listing;
  EXPECT_NE(listing.find("No files"), std::string::npos) << listing;

  const auto fsck = run("fsck.fat -n -v " + quoted(volume_of(image).string()));
  EXPECT_EQ(fsck.status, 0) << fsck.output;
  // The volume label counts as its one file; the root directory holds the one cluster in use.
  EXPECT_NE(fsck.output.find("1 files, 1/523007 clusters"), std::string::npos) << fsck.output;
  EXPECT_NE(fsck.output.find("(sector 8206)"), std::string::npos) << fsck.output;
  for (const char* complaint : {"differ", "wrong", "Free cluster summary"})
    EXPECT_EQ(fsck.output.find(complaint), std::string::npos) << complaint << "\n" << fsck.output;

  // 8 GiB apparent, and on disk little more than the partition.
  const auto du = [&](const std::string& options) {
    const auto result = run("du --block-size=1 " + options + quoted(image.string()));
    EXPECT_EQ(result.status, 0) << result.output;
    return std::stoull(result.output);
  };
  EXPECT_EQ(du("--apparent-size "), uint64_t(8) << 30);
  EXPECT_LT(du(""), partition_.size() + (uint64_t(2) << 20));
}

TEST_F(BuiltImage, TheSmallestDrivePassesFsck) {
  REQUIRE_TOOL("fsck.fat");
  REQUIRE_TOOL("minfo");
  const auto image = build(2130626, 32704);
  const auto fsck = run("fsck.fat -n -v " + quoted(volume_of(image).string()));
  EXPECT_EQ(fsck.status, 0) << fsck.output;
  EXPECT_NE(fsck.output.find("1 files, 1/65525 clusters"), std::string::npos) << fsck.output;
  const std::string info = mtools("minfo", image);
  EXPECT_NE(info.find("big size: 2097858 sectors"), std::string::npos) << info;
}

}  // namespace
