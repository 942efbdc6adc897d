/*
 * Opens a path once and judges the descriptor it got, not the path, so the file that was checked
 * is the one later read even if the path is replaced meanwhile. The type decision sits in one
 * switch that yields either nothing or the wording of the refusal. Measuring works on an already
 * open descriptor and takes a separate route for block devices.
 */
#include "input_file.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>

#include "text.h"

namespace platform {

std::optional<std::string> not_an_input(mode_t mode, Accept accept) {
  switch (mode & S_IFMT) {
    case S_IFREG: return std::nullopt;
    case S_IFBLK:
      if (accept == Accept::FileOrBlockDevice) return std::nullopt;
      return "a block device, not a file";
    case S_IFDIR: return "a folder, not a file";
    case S_IFIFO: return "a named pipe (FIFO), not a file";
    case S_IFSOCK: return "a socket, not a file";
    case S_IFCHR: return "a character device, not a file";
    default: return "not a file";
  }
}

std::expected<Descriptor, std::string> open_input(const std::filesystem::path& path, Accept accept) {
  // Without O_NONBLOCK a named pipe would hold the open until a writer came.
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(text::system_error_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(text::system_error_text(errno));
  if (auto what = not_an_input(st.st_mode, accept)) return std::unexpected(*what);
  // F_SETFL replaces all the status flags, so the current ones are read first and only the
  // non-blocking bit is taken out.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

std::optional<uint64_t> input_length(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  // For a block device `st_size` does not give the capacity, so the kernel is asked for it in
  // bytes.
  if (S_ISBLK(st.st_mode)) {
    uint64_t bytes = 0;
    if (::ioctl(fd, BLKGETSIZE64, &bytes) != 0) return std::nullopt;
    return bytes;
  }
  if (st.st_size < 0) return std::nullopt;
  return uint64_t(st.st_size);
}

}  // namespace platform
