// One file's analysis: byte statistics, the eApp structures, the name fields
// and, for a `.sinf` file, its atom headers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "atoms.h"
#include "eapp.h"
#include "file_name.h"

namespace skellan {

inline constexpr std::string_view SINF_EXTENSION = "sinf";

struct Report {
  std::filesystem::path file;
  uint64_t size = 0;
  double entropy = 0.0;
  bool is_eapp = false;
  std::optional<uint32_t> load_base;
  std::optional<Header> header;
  std::vector<Block> blocks;  // terminators included, in file order
  std::vector<ThunkRun> thunk_runs;
  std::optional<NameFields> name_fields;
  std::vector<SinfBlock> atoms;
  std::optional<std::string_view> endianness;  // set when there are atoms
};

// A path as UTF-8 text, ill-formed bytes replaced.
std::string display_path(const std::filesystem::path& file);

// A path as the terminal is shown it: UTF-8, with its control characters as
// visible escapes.
std::string terminal_path(const std::filesystem::path& file);

// Analyses bytes already read; `file` supplies the name and is recorded.
Report analyze(const std::filesystem::path& file, std::span<const uint8_t> data);

// Reads the file and analyses it. An unreadable file is reported on `errors`
// as "path: system error" and gives no report.
std::optional<Report> analyze_file(const std::filesystem::path& file, std::ostream& errors);

}  // namespace skellan
