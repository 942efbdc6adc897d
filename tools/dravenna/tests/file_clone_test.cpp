/*
 * Checks clone_file and same_file on real files in a temporary folder. A test builds a mostly
 * empty source, clones it, then compares sampled contents and the folder's listing, so a stray
 * file shows up as well as wrong bytes. The fixture makes the folder anew before each test and
 * deletes it afterwards, which lets a test expect an exact set of names.
 */
#include "file_clone.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace platform {
namespace {

namespace fs = std::filesystem;

struct Clone : ::testing::Test {
  fs::path dir;
  void SetUp() override {
    // The process id and the test's name keep runs that overlap in time out of each other's
    // folder.
    dir = fs::temp_directory_path() / ("file-clone-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override {
    fs::permissions(dir, fs::perms::owner_all);
    fs::remove_all(dir);
  }
  // A sparse file: `size` bytes with a few written blocks.
  fs::path sparse(const char* name, off_t size) {
    const fs::path p = dir / name;
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_EQ(::ftruncate(fd, size), 0);
    for (off_t at : {off_t(0), size / 2, size - 4096}) {
      // The letter follows from the offset: in a 1 GiB file the three blocks hold A, G and Y, so a
      // block that lands in the wrong place changes the samples.
      const std::string block(4096, char('A' + at % 26));
      EXPECT_EQ(::pwrite(fd, block.data(), block.size(), at), ssize_t(block.size()));
    }
    ::close(fd);
    return p;
  }
  static std::string contents(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // The written blocks and a few places in the holes, with the length.
  static std::string samples(const fs::path& p) {
    const off_t size = off_t(fs::file_size(p));
    std::string out = std::to_string(size);
    const int fd = ::open(p.c_str(), O_RDONLY);
    for (off_t at : {off_t(0), off_t(4096), size / 4, size / 2, size / 2 + 4096, size - 8192, size - 4096}) {
      // Bytes that a short read leaves untouched stay '?', unlike the zeros a hole reads as.
      std::string block(4096, '?');
      EXPECT_EQ(::pread(fd, block.data(), block.size(), at), ssize_t(block.size()));
      out += block;
    }
    ::close(fd);
    return out;
  }
  std::vector<std::string> listing() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    // directory_iterator promises no order, and the tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(Clone, KeepsHolesAndTheSource) {
  const fs::path from = sparse("ref.img", off_t(1) << 30);
  const std::string before = samples(from);
  ASSERT_TRUE(clone_file(from, dir / "work.img").has_value());
  struct stat st;
  ASSERT_EQ(::stat((dir / "work.img").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, off_t(1) << 30);
  // st_blocks counts 512-byte units. Only 12 KiB of the source is written, so 16 MiB leaves ample
  // room for how the file system allocates.
  EXPECT_LT(st.st_blocks * 512, 16 << 20) << "a gigabyte of holes must not be written out";
  EXPECT_EQ(samples(dir / "work.img"), before);
  EXPECT_EQ(samples(from), before);
  EXPECT_EQ(listing(), (std::vector<std::string>{"ref.img", "work.img"}));
  EXPECT_TRUE(same_file(from, dir / "." / "ref.img"));
  EXPECT_FALSE(same_file(from, dir / "work.img"));
}

TEST_F(Clone, FailuresLeaveNothingBehind) {
  const fs::path from = sparse("ref.img", 1 << 20);
  std::ofstream(dir / "taken.img") << "mine";
  struct Case {
    const char* name;
    fs::path from, to;
  } cases[] = {
      {"existing destination", from, dir / "taken.img"},
      {"missing source", dir / "absent.img", dir / "a.img"},
      {"source is a folder", dir, dir / "b.img"},
  };
  for (const auto& c : cases) {
    const auto result = clone_file(c.from, c.to);
    EXPECT_FALSE(result.has_value()) << c.name;
    // Checked after each case, so a leftover is blamed on the call that made it.
    EXPECT_EQ(listing(), (std::vector<std::string>{"ref.img", "taken.img"})) << c.name;
  }
  EXPECT_EQ(contents(dir / "taken.img"), "mine") << "an existing file is never replaced";
  EXPECT_EQ(clone_file(dir / "absent.img", dir / "a.img").error(), "No such file or directory");

  if (::geteuid() != 0) {  // root ignores folder permissions
    const fs::path locked = dir / "locked";
    fs::create_directory(locked);
    // Read and execute let is_empty look inside, while the missing write permission stops a file
    // being created.
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(clone_file(from, locked / "c.img").has_value());
    EXPECT_TRUE(fs::is_empty(locked));
  }
}

}  // namespace
}  // namespace platform
