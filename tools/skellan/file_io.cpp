#include "file_io.h"

#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "input_file.h"
#include "text.h"

namespace skellan {
namespace {

constexpr size_t READ_CHUNK = 1 << 16;

std::string too_large() {
  return fmt::format("larger than any eApp can be ({} MiB), so it is not read", MAX_INPUT_BYTES >> 20);
}

}  // namespace

std::expected<std::vector<uint8_t>, std::string> read_whole_file(const std::filesystem::path& file) {
  auto fd = platform::open_input(file);
  if (!fd) return std::unexpected(fd.error());
  const auto length = platform::input_length(fd->get());
  if (length && *length > MAX_INPUT_BYTES) return std::unexpected(too_large());
  // Read to the end rather than trusting the reported length, and never past
  // the limit: a file may grow while it is read.
  std::vector<uint8_t> bytes;
  for (;;) {
    const size_t used = bytes.size();
    if (used > MAX_INPUT_BYTES) return std::unexpected(too_large());
    bytes.resize(used + READ_CHUNK);
    const ssize_t got = ::read(fd->get(), bytes.data() + used, READ_CHUNK);
    if (got < 0) {
      if (errno == EINTR) {
        bytes.resize(used);
        continue;
      }
      return std::unexpected(text::system_error_text(errno));
    }
    bytes.resize(used + size_t(got));
    if (got == 0) break;
  }
  return bytes;
}

}  // namespace skellan
