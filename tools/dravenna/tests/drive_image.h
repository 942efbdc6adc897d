// Sparse drive images for the drive's tests: a file of the given number of
// sectors in a private temporary folder, with only the sectors a test asks
// for written. Every 32-bit word of sector k holds (k << 16) | its index in
// the sector, so any byte read back names the sector and place it came from.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

namespace drive_image {

inline constexpr size_t SECTOR = 512;

inline std::vector<uint8_t> pattern(uint64_t k) {
  std::vector<uint8_t> bytes(SECTOR);
  for (uint32_t index = 0; index < SECTOR / 4; ++index) {
    uint32_t word = uint32_t(k << 16) | index;
    for (uint32_t b = 0; b < 4; ++b) bytes[4 * index + b] = uint8_t(word >> (8 * b));
  }
  return bytes;
}

// A temporary folder that holds the test's images and goes with the test.
class Folder {
 public:
  Folder() {
    std::string templ = (std::filesystem::temp_directory_path() / "ata-test-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    root_ = templ;
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  ~Folder() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  // An image of `sectors` sectors with the pattern written into `filled`.
  std::string make(const std::string& name, uint64_t sectors, std::initializer_list<uint64_t> filled) {
    std::string path = (root_ / name).string();
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::ftruncate(fd, off_t(sectors * SECTOR)), 0);
    for (uint64_t k : filled) {
      auto bytes = pattern(k);
      EXPECT_EQ(::pwrite(fd, bytes.data(), bytes.size(), off_t(k * SECTOR)), ssize_t(SECTOR));
    }
    ::close(fd);
    return path;
  }

  // An image with the pattern written into every sector.
  std::string make_filled(const std::string& name, uint64_t sectors) {
    std::string path = make(name, sectors, {});
    int fd = ::open(path.c_str(), O_WRONLY);
    EXPECT_GE(fd, 0);
    for (uint64_t k = 0; k < sectors; ++k) {
      auto bytes = pattern(k);
      EXPECT_EQ(::pwrite(fd, bytes.data(), bytes.size(), off_t(k * SECTOR)), ssize_t(SECTOR));
    }
    ::close(fd);
    return path;
  }

  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
};

// `n` bytes of the file from byte `offset`; shorter where the file ends.
inline std::vector<uint8_t> file_bytes(const std::string& path, uint64_t offset, size_t n) {
  std::vector<uint8_t> bytes(n);
  int fd = ::open(path.c_str(), O_RDONLY);
  EXPECT_GE(fd, 0);
  ssize_t got = ::pread(fd, bytes.data(), n, off_t(offset));
  ::close(fd);
  bytes.resize(got < 0 ? 0 : size_t(got));
  return bytes;
}

}  // namespace drive_image
