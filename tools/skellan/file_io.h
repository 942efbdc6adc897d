// Reading an input whole, with the reason when that fails.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace skellan {

// No eApp is larger than this; a larger input is reported, not read.
inline constexpr uint64_t MAX_INPUT_BYTES = uint64_t{256} << 20;

// The whole of a regular file of at most MAX_INPUT_BYTES. Anything else (a
// folder, a pipe, a device, a larger file) fails with what it is, without
// blocking or reading it.
[[nodiscard]] std::expected<std::vector<uint8_t>, std::string> read_whole_file(const std::filesystem::path& file);

}  // namespace skellan
