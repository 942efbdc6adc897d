// The files the recipes read and the working copies they write: the
// existence check with its help text, the never-overwriting copy, and the
// writer that lays a firmware bundle into a drive image's firmware partition.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "ipsw.h"

namespace brennick {

// The firmware partition starts at LBA 63 and must end before the FAT32
// volume at LBA 32768.
inline constexpr uint64_t FIRMWARE_PARTITION_OFFSET = ipsw::FIRMWARE_LBA * ipsw::SECTOR_SIZE;
inline constexpr uint64_t FIRMWARE_PARTITION_ROOM = (ipsw::DATA_LBA - ipsw::FIRMWARE_LBA) * ipsw::SECTOR_SIZE;

// A path as the messages and the argument lists write it: bytes that are no
// UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path);

// A path as the console shows it: UTF-8, with control characters as visible
// escapes, so that a file name cannot reprogram the terminal.
std::string shown(const std::filesystem::path& path);

// Whether the path's metadata can be read (links followed): a file or a
// folder of that name exists.
bool path_exists(const std::filesystem::path& path);

// Removes a file, ignoring any failure.
void remove_quietly(const std::filesystem::path& file);

// Renames a finished copy onto its name; the error names the destination.
[[nodiscard]] std::expected<void, std::string> rename_into_place(const std::filesystem::path& from,
                                                                 const std::filesystem::path& to);

// Passes when the path exists; else the help text that says what is missing
// (`what`, e.g. "NOR dump (FLASH=)"), where the two files come from, and
// where the settings file is.
[[nodiscard]] std::expected<void, std::string> require(const std::filesystem::path& path, std::string_view what);

// Refuses a working copy that is one of the recipe's inputs (links
// resolved): `trace` is handed its working copy writable, and an input is
// never written. `what` names each input as `require` does; `remedy` says
// what to do instead.
[[nodiscard]] std::expected<void, std::string> refuse_input_as_work(
    const std::filesystem::path& work, std::initializer_list<std::pair<std::filesystem::path, std::string_view>> inputs,
    std::string_view remedy);

// Copies `source` to `destination`, creating its folder; a destination that
// exists already is kept as it is and nothing is copied. The copy keeps the
// source's holes and appears whole or not at all.
[[nodiscard]] std::expected<void, std::string> clone_file(const std::filesystem::path& source,
                                                          const std::filesystem::path& destination);

// Writes a firmware bundle file into the firmware partition of an existing
// drive image, from byte 0x7E00. A bundle larger than the partition's room
// is refused before the image is opened.
[[nodiscard]] std::expected<void, std::string> write_firmware_partition(const std::filesystem::path& image,
                                                                        const std::filesystem::path& bundle);

}  // namespace brennick
