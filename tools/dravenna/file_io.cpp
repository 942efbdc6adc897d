/*
 * Owns one descriptor and reads from it with pread, so no file position is kept or moved between
 * calls. A moved-from object holds -1, which its destructor and assignment skip.
 */
#include "file_io.h"

#include "fail.h"
#include "text.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <new>

namespace ipsw {

using dravenna::fail;

std::expected<ReadOnlyFile, std::string> ReadOnlyFile::open(const std::filesystem::path& path,
                                                            platform::Accept accept) {
  auto fd = platform::open_input(path, accept);
  if (!fd) return std::unexpected(fd.error());
  // Ownership passes on here; without release() the descriptor would be closed when `fd` goes out
  // of scope.
  return ReadOnlyFile(fd->release());
}

ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

ReadOnlyFile::~ReadOnlyFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<uint64_t, std::string> ReadOnlyFile::size() const {
  const auto length = platform::input_length(fd_);
  if (!length) return std::unexpected(text::system_error_text(errno));
  return *length;
}

std::expected<std::vector<uint8_t>, std::string> ReadOnlyFile::read_at(uint64_t offset, size_t n) const {
  // Offsets past off_t would turn negative in the cast for pread, so they count as lying beyond
  // the end of the file.
  if (offset > uint64_t(std::numeric_limits<off_t>::max())) return std::unexpected(SHORT_READ);
  std::vector<uint8_t> out;
  // resize throws length_error above the vector's maximum size and bad_alloc when memory runs out;
  // both become an error text.
  try {
    out.resize(n);
  } catch (const std::bad_alloc&) {
    return fail("cannot set aside {} bytes to read into", n);
  } catch (const std::length_error&) {
    return fail("cannot set aside {} bytes to read into", n);
  }
  size_t done = 0;
  // pread may return fewer bytes than asked, so the loop resumes at offset + done; n = 0 skips it.
  while (done < n) {
    const uint64_t at = offset + done;
    if (at > uint64_t(std::numeric_limits<off_t>::max())) return std::unexpected(SHORT_READ);
    ssize_t got = ::pread(fd_, out.data() + done, n - done, off_t(at));
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(text::system_error_text(errno));
    }
    if (got == 0) return std::unexpected(SHORT_READ);
    done += size_t(got);
  }
  return out;
}

}  // namespace ipsw
