// The checks of the two files a user supplies, the 1 MiB NOR dump and the
// drive image, and their report. A check reads only the few sectors it
// needs and never fails: every problem becomes a verdict.
#pragma once

#include "directory.h"
#include "verdict.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace inspect {

constexpr uint64_t NOR_SIZE = 1048576;
// Above this a dump is no ROM of any iPod.
constexpr uint64_t LARGEST_ROM = 4194304;
constexpr uint64_t NOR_DIRECTORY_OFFSET = 0xFFE00;
// An ARM `B` in the top byte of the reset vector, and the retail 5G's own.
constexpr uint8_t ARM_BRANCH_ALWAYS = 0xEA;
constexpr uint32_t RETAIL_RESET_VECTOR = 0xEA001FFE;
constexpr std::string_view BUILD_MARKER = "Bootloader UI Shell";
constexpr size_t BUILD_TEXT_MAX = 96;
constexpr std::string_view GPT_SIGNATURE = "EFI PART";
constexpr std::string_view APPLE_PARTITION_MAP = "ER";
// Where MBR entry 0 keeps its type, first LBA and sector count.
constexpr size_t MBR_ENTRY_0_TYPE = 450;
constexpr size_t MBR_ENTRY_0_LBA = 454;
constexpr size_t MBR_ENTRY_0_SECTORS = 458;

Verdict flash(const std::filesystem::path& path);
Verdict disk(const std::filesystem::path& path);

// The report of both verdicts, as `report` prints it.
std::string report_text(const std::filesystem::path& flash_path, const Verdict& flash_verdict,
                        const std::filesystem::path& disk_path, const Verdict& disk_verdict);

// Judges both files, prints the report, and tells whether either is unusable.
bool report(const std::filesystem::path& flash_path, const std::filesystem::path& disk_path,
            std::ostream& out);
bool report(const std::filesystem::path& flash_path, const std::filesystem::path& disk_path);

// A byte count as reports write it: bytes, then MiB, then GiB with two decimals.
std::string bytes(uint64_t n);

// Exactly n bytes at an offset; "failed to fill whole buffer" when the file ends first.
[[nodiscard]] std::expected<std::vector<uint8_t>, std::string> read_at(const std::filesystem::path& path,
                                                                       uint64_t offset, size_t n);

// The build text of a NOR dump: from "Bootloader UI Shell" to the next NUL.
std::optional<std::string> build_string(const std::filesystem::path& path);

// Builds an 8 GiB drive image from an IPSW for the setup screen; the
// success text or the reason.
[[nodiscard]] std::expected<std::string, std::string> build_from_ipsw(const std::filesystem::path& bundle,
                                                                      const std::filesystem::path& output);

}  // namespace inspect
