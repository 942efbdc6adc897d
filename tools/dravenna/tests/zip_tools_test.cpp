// Archives written by real tools at test time (Debian's zip, Python's
// zipfile) and the zip files already on the machine, read back by our reader.
#include "crc32.h"
#include "ipsw_test_files.h"
#include "zip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

namespace {

namespace fs = std::filesystem;
using test_files::quoted;
using test_files::run;
using test_files::ScratchDir;
using Bytes = std::vector<uint8_t>;

#ifndef PYTHON3
#define PYTHON3 "python3"
#endif

// Files worth archiving: compressible text, noise, an empty file, one that
// crosses many deflate blocks.
std::map<std::string, Bytes> sample_files() {
  std::mt19937 random(77);
  Bytes noise(50000), text;
  for (auto& b : noise) b = uint8_t(random());
  for (int i = 0; i < 20000; ++i) {
    const std::string line = "line " + std::to_string(i % 137) + " of the firmware partition\n";
    text.insert(text.end(), line.begin(), line.end());
  }
  return {{"text.txt", text}, {"noise.bin", noise}, {"empty", {}}, {"zeros", Bytes(300000, 0)}};
}

void expect_members(const fs::path& archive, const std::map<std::string, Bytes>& files) {
  auto zip = ipsw::Zip::open(archive);
  ASSERT_TRUE(zip) << zip.error();
  std::map<std::string, Bytes> found;
  for (const auto& member : zip.value().members) {
    auto bytes = zip.value().extract(member);
    ASSERT_TRUE(bytes) << archive << ": " << bytes.error();
    found[member.name] = std::move(bytes.value());
  }
  EXPECT_EQ(found, files) << archive;
}

class ZipTools : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& [name, bytes] : files_) test_files::write_file(dir_ / name, bytes);
  }
  // Runs a command in the scratch folder and fails the test when it fails.
  void in_dir(const std::string& command) {
    const auto result = run("cd " + quoted(dir_.path().string()) + " && " + command);
    ASSERT_EQ(result.status, 0) << command << "\n" << result.output;
  }
  std::string names() const {
    std::string out;
    for (const auto& [name, bytes] : files_) out.append(1, ' ').append(quoted(name));
    return out;
  }

  ScratchDir dir_;
  const std::map<std::string, Bytes> files_ = sample_files();
};

TEST_F(ZipTools, ReadsDebianZipArchives) {
  REQUIRE_TOOL("zip");
  in_dir("zip -q -0 stored.zip" + names());
  expect_members(dir_ / "stored.zip", files_);
  in_dir("zip -q -9 deflated.zip" + names());
  expect_members(dir_ / "deflated.zip", files_);
  // An archive comment comes after the end record.
  in_dir("zip -q -9 commented.zip" + names() + " && echo 'a comment for the archive' | zip -q -z commented.zip");
  expect_members(dir_ / "commented.zip", files_);
}

TEST_F(ZipTools, ReadsAMemberAddedFromAPipe) {
  REQUIRE_TOOL("zip");
  // Streamed input of unknown size: zip writes a local header with 64-bit
  // size placeholders and an extra field that the central record lacks.
  in_dir("cat text.txt | zip -q -9 piped.zip -");
  auto zip = ipsw::Zip::open(dir_ / "piped.zip");
  ASSERT_TRUE(zip) << zip.error();
  ASSERT_EQ(zip.value().members.size(), 1u);
  const auto& member = zip.value().members[0];
  const auto local = test_files::read_file_at(dir_ / "piped.zip", member.offset, 30);
  ASSERT_EQ(local.size(), 30u);
  const uint32_t local_size = uint32_t(local[22] | local[23] << 8 | local[24] << 16 | uint32_t(local[25]) << 24);
  EXPECT_NE(local_size, member.size) << "the local header should differ from the central one";
  EXPECT_GT(local[28] | local[29] << 8, 0) << "the local header should carry an extra field";
  auto bytes = zip.value().extract(member);
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(bytes.value(), files_.at("text.txt"));
}

TEST_F(ZipTools, ReadsPythonZipfileArchives) {
  REQUIRE_TOOL(PYTHON3);
  const std::string script =
      "import sys, zipfile\n"
      "for name, method in (('py-stored.zip', zipfile.ZIP_STORED), ('py-deflated.zip', zipfile.ZIP_DEFLATED)):\n"
      "    with zipfile.ZipFile(name, 'w', method, compresslevel=None if method == zipfile.ZIP_STORED else 9) as z:\n"
      "        for f in sys.argv[1:]:\n"
      "            z.write(f)\n"
      "        z.comment = b'written by zipfile'\n";
  test_files::write_file(dir_ / "make.py", script);
  in_dir(std::string(PYTHON3) + " make.py" + names());
  expect_members(dir_ / "py-stored.zip", files_);
  expect_members(dir_ / "py-deflated.zip", files_);
}

// Every member of the zip files the system ships (Java archives, Python
// wheels), extracted and checked against its CRC-32 by the reader itself.
TEST(ZipOnThisMachine, ExtractsEveryMemberOfInstalledArchives) {
  std::vector<fs::path> archives;
  for (const char* folder : {"/usr/share/java", "/usr/share/python-wheels"}) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
      const auto ext = entry.path().extension();
      if ((ext == ".jar" || ext == ".whl") && entry.is_regular_file() && !entry.is_symlink())
        archives.push_back(entry.path());
    }
  }
  if (archives.empty()) GTEST_SKIP() << "no .jar or .whl files on this machine";
  std::sort(archives.begin(), archives.end());
  uint64_t members = 0, bytes = 0;
  for (const auto& path : archives) {
    auto zip = ipsw::Zip::open(path);
    ASSERT_TRUE(zip) << zip.error();
    for (const auto& member : zip.value().members) {
      auto extracted = zip.value().extract(member);
      ASSERT_TRUE(extracted) << path << ": " << extracted.error();
      ASSERT_EQ(checksum::crc32(extracted.value()), member.crc32);
      ++members;
      bytes += extracted.value().size();
    }
    // Enough to meet every shape of archive without making the suite slow.
    if (bytes > (uint64_t(64) << 20)) break;
  }
  EXPECT_GT(members, 0u);
}

}  // namespace
