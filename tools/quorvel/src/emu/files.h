// Paths in messages, folders, and the plain writes of panel samples and
// screenshots.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace emu {

// A path as messages show it: UTF-8, with undecodable bytes replaced and
// control characters as visible escapes.
std::string shown(const std::filesystem::path& path);

// Writes the file whole, replacing what was there; the error is the system's text.
[[nodiscard]] std::expected<void, std::string> write_whole(const std::filesystem::path& path,
                                                           std::span<const uint8_t> bytes);

// Creates the folder and its parents; a failure is left to the write that follows.
void make_folders(const std::filesystem::path& folder);

// A panel sample: the RGB888 picture as `name` in `folder`, the folder made
// first. Failures are ignored: the report still carries counts and digests.
void write_sample(const std::filesystem::path& folder, const std::string& name, std::span<const uint8_t> rgb);

}  // namespace emu
