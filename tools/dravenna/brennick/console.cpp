/*
 * Reads answers one byte per system call, the price of leaving later input for a child, and
 * flushes output through both of its buffers.
 */
#include "console.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "fail.h"
#include "text.h"

namespace brennick {

std::expected<std::optional<std::string>, std::string> LineReader::read_line() {
  std::string line;
  for (;;) {
    char c;
    const ssize_t n = ::read(fd_, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(text::system_error_text(errno));
    if (n == 0) {
      if (line.empty()) return std::optional<std::string>();
      return std::optional<std::string>(std::move(line));
    }
    if (c == '\n') return std::optional<std::string>(std::move(line));
    if (c == '\0') return std::optional<std::string>();
    // Checked before the byte is added: 4096 bytes and a line feed pass, a 4097th byte fails.
    if (line.size() == MAX_LINE_BYTES)
      return dravenna::fail("an answer of more than {} bytes; nothing saved", MAX_LINE_BYTES);
    line.push_back(c);
  }
}

void Console::flush_out() {
  // The stream goes first, since it may hand its bytes to stdio's buffer.
  out.flush();
  std::fflush(stdout);
}

}  // namespace brennick
