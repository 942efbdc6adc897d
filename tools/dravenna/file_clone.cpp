#include "file_clone.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "atomic_file.h"
#include "input_file.h"
#include "text.h"

namespace platform {

namespace {

// Copies [offset, offset + length) between the same offsets of two files.
int copy_range(int in, int out, off_t offset, off_t length) {
  std::vector<char> buffer(1 << 20);
  while (length > 0) {
    const size_t want = size_t(std::min<off_t>(length, off_t(buffer.size())));
    const ssize_t got = ::pread(in, buffer.data(), want, offset);
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (got == 0) return 0;  // the source shrank under us: stop at its end
    if (int err = write_all_at(out, uint64_t(offset), buffer.data(), size_t(got))) return err;
    offset += got;
    length -= got;
  }
  return 0;
}

// Copies the data extents of `in` into `out`, which already has the full
// length; holes are left as they are.
int copy_extents(int in, int out, off_t size) {
  off_t at = 0;
  while (at < size) {
    const off_t data = ::lseek(in, at, SEEK_DATA);
    if (data < 0) {
      if (errno == ENXIO) return 0;                                         // nothing but a hole to the end
      if (errno == EINVAL && at == 0) return copy_range(in, out, 0, size);  // no extent map here
      return errno;
    }
    off_t hole = ::lseek(in, data, SEEK_HOLE);
    if (hole < 0) return errno;
    if (hole > size) hole = size;
    if (int err = copy_range(in, out, data, hole - data)) return err;
    at = hole;
  }
  return 0;
}

}  // namespace

std::expected<void, std::string> clone_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  auto in = open_input(from, Accept::FileOrBlockDevice);
  if (!in) return std::unexpected(in.error());
  struct stat st;
  if (::fstat(in->get(), &st) < 0) return std::unexpected(text::system_error_text(errno));
  const auto length = input_length(in->get());
  if (!length) return std::unexpected(text::system_error_text(errno));

  auto out = PartialFile::create(to, st.st_mode & 0666);
  if (!out) return std::unexpected(out.error());
  if (::ioctl(out->fd(), FICLONE, in->get()) != 0) {
    // No clone here: the file gets its length once, then only its data.
    if (::ftruncate(out->fd(), off_t(*length)) < 0) return std::unexpected(text::system_error_text(errno));
    if (int err = copy_extents(in->get(), out->fd(), off_t(*length)))
      return std::unexpected(text::system_error_text(err));
  }
  // Never replace a file that appeared meanwhile.
  return out->commit(PartialFile::Commit::KeepExisting);
}

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
  struct stat sa, sb;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace platform
