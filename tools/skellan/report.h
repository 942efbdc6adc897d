// The text report: one section per file, optional hex dumps of the first
// import blocks, and the table of frameworks across all files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analyze.h"

namespace skellan {

// Entropy verdicts: strictly above each threshold.
inline constexpr double ENCRYPTED_ABOVE = 7.9;
inline constexpr double AMBIGUOUS_ABOVE = 7.0;

inline constexpr size_t HEX_DUMPED_BLOCKS = 2;
inline constexpr uint64_t HEX_DUMP_BYTES = 96;
inline constexpr uint64_t HEX_ROW_BYTES = 16;

// Reads a file again for the hex dumps; none when it cannot be read.
using Reread = std::function<std::optional<std::vector<uint8_t>>(const std::filesystem::path&)>;

std::string_view entropy_verdict(double bits_per_byte);

// The note after an atom line, with its leading spaces; empty for none.
std::string_view atom_note(const SinfBlock& atom);

// Rows of up to 16 bytes from `offset`: at most 96 bytes, fewer at the end.
void write_hex_rows(std::ostream& out, std::span<const uint8_t> data, uint64_t offset);

// One file's section. With `hex_source` set, the first two blocks of an
// eApp are dumped from the bytes it returns.
void write_text_report(std::ostream& out, const Report& report, const Reread& hex_source = {});

void write_aggregate(std::ostream& out, std::span<const Report> reports);

// Every section, then the aggregate when there are two reports or more.
void write_text(std::ostream& out, std::span<const Report> reports, const Reread& hex_source = {});

}  // namespace skellan
