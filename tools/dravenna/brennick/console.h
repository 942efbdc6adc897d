// The launcher's console: its two output streams and its standard input,
// read a line at a time straight from the descriptor so that nothing beyond
// the line is taken from a child that shares the input.
#pragma once

#include <expected>
#include <optional>
#include <ostream>
#include <string>

namespace brennick {

// The longest line taken as an answer.
inline constexpr size_t MAX_LINE_BYTES = 4096;

class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}

  // The next line without its line feed; a last line without one counts.
  // None at the end of input, and at a NUL byte, which no typed answer
  // holds; an error for a line longer than MAX_LINE_BYTES, or the system's
  // error text when a read fails.
  [[nodiscard]] std::expected<std::optional<std::string>, std::string> read_line();

 private:
  int fd_;
};

struct Console {
  std::ostream& out;
  std::ostream& err;
  LineReader& in;

  // Pushes what was written to `out` onward to the standard output, before a
  // child writes there too or before the user is asked for an answer. A
  // failed flush changes nothing for the caller.
  void flush_out();
};

}  // namespace brennick
