// Child programs whose answer is their standard output: started from an
// argument vector, never through a shell, with standard input and standard
// error on the null device, and waited for.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace update {

// More than any answer the release check reads; a child that writes past this
// is cut off and its answer discarded.
inline constexpr size_t MAX_CAPTURE_BYTES = 16u << 20;

struct Captured {
  bool exited = false;  // ended by itself rather than by a signal
  int status = 0;       // its exit status when it exited
  std::string output;   // everything it wrote to standard output

  bool succeeded() const { return exited && status == 0; }
};

// Runs `argv[0]` (looked up on PATH when it holds no "/") with `argv` and
// waits for it. None when it cannot be started or writes more than
// `max_bytes`.
std::optional<Captured> run_captured(const std::vector<std::string>& argv, size_t max_bytes = MAX_CAPTURE_BYTES);

}  // namespace update
