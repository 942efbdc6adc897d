// Reading a file at absolute offsets without loading it whole, so that a
// check or an archive walk touches only the bytes it needs.
#pragma once

#include "input_file.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace ipsw {

// The text of a failed read that met the end of the file first.
inline constexpr const char* SHORT_READ = "failed to fill whole buffer";

// A file opened for reading, closed when the object goes.
class ReadOnlyFile {
 public:
  // Only a regular file, or a block device where `accept` allows one, is
  // opened (a named pipe is never waited on); fails with the system's text
  // or with what the path is instead.
  [[nodiscard]] static std::expected<ReadOnlyFile, std::string> open(const std::filesystem::path& path,
                                                                     platform::Accept accept = platform::Accept::File);

  ReadOnlyFile(ReadOnlyFile&& other) noexcept;
  ReadOnlyFile& operator=(ReadOnlyFile&& other) noexcept;
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
  ~ReadOnlyFile();

  // The file's length (a block device's capacity); fails with the system's text.
  [[nodiscard]] std::expected<uint64_t, std::string> size() const;

  // Exactly n bytes from an absolute offset; SHORT_READ when the file ends
  // first, else the system's text.
  [[nodiscard]] std::expected<std::vector<uint8_t>, std::string> read_at(uint64_t offset, size_t n) const;

 private:
  explicit ReadOnlyFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace ipsw
