#include "file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace skellan {
namespace {

constexpr size_t READ_CHUNK = 1 << 16;

FileContents failure(int error) { return {std::nullopt, std::generic_category().message(error)}; }

}  // namespace

FileContents read_whole_file(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failure(errno);
  // Read to the end rather than trusting the reported length, which is 0
  // for many special files.
  std::vector<uint8_t> bytes;
  for (;;) {
    const size_t used = bytes.size();
    bytes.resize(used + READ_CHUNK);
    const ssize_t got = ::read(fd, bytes.data() + used, READ_CHUNK);
    if (got < 0) {
      if (errno == EINTR) {
        bytes.resize(used);
        continue;
      }
      const int error = errno;
      ::close(fd);
      return failure(error);
    }
    bytes.resize(used + size_t(got));
    if (got == 0) break;
  }
  ::close(fd);
  return {std::move(bytes), {}};
}

}  // namespace skellan
