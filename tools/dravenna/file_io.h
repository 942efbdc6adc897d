// Reading a file at absolute offsets without loading it whole, so that a
// check or an archive walk touches only the bytes it needs.
#pragma once

#include "expected.h"

#include <cstdint>
#include <filesystem>
#include <vector>

namespace ipsw {

// The text of a failed read that met the end of the file first.
inline constexpr const char* SHORT_READ = "failed to fill whole buffer";

// A file opened for reading, closed when the object goes.
class ReadOnlyFile {
 public:
  // Fails with the system's text.
  static Expected<ReadOnlyFile> open(const std::filesystem::path& path);

  ReadOnlyFile(ReadOnlyFile&& other) noexcept;
  ReadOnlyFile& operator=(ReadOnlyFile&& other) noexcept;
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
  ~ReadOnlyFile();

  // The file's length from its metadata; fails with the system's text.
  Expected<uint64_t> size() const;

  // Exactly n bytes from an absolute offset; SHORT_READ when the file ends
  // first, else the system's text.
  Expected<std::vector<uint8_t>> read_at(uint64_t offset, size_t n) const;

 private:
  explicit ReadOnlyFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace ipsw
