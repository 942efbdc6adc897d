// Child programs of the launcher: started from an argument vector, never
// through a shell, sharing the launcher's environment and standard streams.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace brennick {

// A child ended by a signal reports this plus the signal's number, as a
// shell does, so that such an end is never taken for success.
inline constexpr int SIGNAL_STATUS_BASE = 128;

// Starts `program` (the path itself; no search of PATH) with `args` after its
// own name and waits for it. While it runs, the launcher ignores the
// terminal's interrupt and quit keys, which reach the child, so that the
// launcher outlives it and can tidy up. Gives the exit status, or
// SIGNAL_STATUS_BASE + the signal; the system's error text when the program
// cannot be started.
[[nodiscard]] std::expected<int, std::string> run_child(const std::filesystem::path& program,
                                                        const std::vector<std::string>& args);

}  // namespace brennick
