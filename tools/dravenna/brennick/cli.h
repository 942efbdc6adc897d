// The command line of `brennick`: a recipe word, "setup", "make-disk", or
// "-h"/"--help" first; "--print" anywhere; every other argument passed on.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "console.h"

namespace brennick {

inline constexpr std::string_view PRINT_FLAG = "--print";
inline constexpr std::string_view SETUP_COMMAND = "setup";
inline constexpr std::string_view MAKE_DISK_COMMAND = "make-disk";

// Exit statuses of the launcher itself; a recipe run exits with the status
// of `trace`.
inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_FAILED = 1;
inline constexpr int EXIT_USAGE = 2;

// The 44 lines written for "--help" and for a command line it cannot use.
std::string_view usage_text();

// Runs one command; `args` are the arguments after the program's name.
int main(const std::vector<std::string>& args, Console& console);

}  // namespace brennick
