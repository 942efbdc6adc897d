// The command line of `skellan`: inputs and options in any order, every file
// analysed before anything is printed.
#pragma once

#include <filesystem>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace skellan {

inline constexpr std::string_view USAGE = "usage: skellan <file.bin|dir> [--hex] [--json]\n";
inline constexpr std::string_view HEX_OPTION = "--hex";
inline constexpr std::string_view JSON_OPTION = "--json";
inline constexpr std::string_view OPTION_PREFIX = "--";

inline constexpr int EXIT_USAGE = 2;

struct Options {
  bool hex = false;
  bool json = false;
  std::vector<std::filesystem::path> inputs;
};

// "--hex" and "--json" set their flags, any other "--" argument is ignored,
// and everything else ("-" and one-letter names included) is an input.
Options parse_arguments(std::span<const std::string> args);

// The whole program: the reports on `out`, unreadable files and the usage
// line on `errors`; returns the exit status.
int run(std::span<const std::string> args, std::ostream& out, std::ostream& errors);

}  // namespace skellan
