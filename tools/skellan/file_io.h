// Reading a file whole, with the system's error text when that fails.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace skellan {

struct FileContents {
  std::optional<std::vector<uint8_t>> bytes;
  std::string error;  // set when there are no bytes
};

FileContents read_whole_file(const std::filesystem::path& file);

}  // namespace skellan
