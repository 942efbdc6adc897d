#include "file_clone.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "text.h"

namespace platform {

namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  // Closes now, reporting a failure (a delayed write error shows here).
  int close() {
    const int r = ::close(fd_);
    fd_ = -1;
    return r < 0 ? errno : 0;
  }

 private:
  int fd_;
};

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
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::pwrite(out, buffer.data() + done, size_t(got - done), offset + done);
      if (put < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      done += put;
    }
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

std::filesystem::path partial_name(const std::filesystem::path& to) {
  std::random_device random;
  const std::string name =
      "." + to.filename().native() + ".partial-" + std::to_string(::getpid()) + "-" + std::to_string(random());
  return to.parent_path() / name;
}

}  // namespace

dravenna::Status clone_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.ok()) return dravenna::Error{text::system_error_text(errno)};
  struct stat st;
  if (::fstat(in.get(), &st) < 0) return dravenna::Error{text::system_error_text(errno)};
  if (S_ISDIR(st.st_mode)) return dravenna::Error{text::system_error_text(EISDIR)};

  const std::filesystem::path partial = partial_name(to);
  Fd out(::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 0666));
  if (!out.ok()) return dravenna::Error{text::system_error_text(errno)};
  const auto fail = [&](int err) {
    ::unlink(partial.c_str());
    return dravenna::Error{text::system_error_text(err)};
  };

  if (::ioctl(out.get(), FICLONE, in.get()) != 0) {
    // No clone here: the file gets its length once, then only its data.
    if (::ftruncate(out.get(), st.st_size) < 0) return fail(errno);
    if (int err = copy_extents(in.get(), out.get(), st.st_size)) return fail(err);
  }
  if (int err = out.close()) return fail(err);
  // Never replace a file that appeared meanwhile.
  if (::renameat2(AT_FDCWD, partial.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) < 0) {
    if (errno != EINVAL) return fail(errno);
    if (::link(partial.c_str(), to.c_str()) < 0) return fail(errno);  // no such rename on this file system
    ::unlink(partial.c_str());
  }
  return dravenna::success();
}

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
  struct stat sa, sb;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace platform
