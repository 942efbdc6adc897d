/*
 * Turns paths into message text and puts bytes on disk; `write_sample` encodes a picture, makes
 * the folder and then writes through `write_whole`.
 */
#include "files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "link.h"
#include "png.h"
#include "text.h"

namespace emu {

std::string shown(const std::filesystem::path& path) { return text::for_terminal(path.native()); }

std::expected<void, std::string> write_whole(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
  const auto failure = [](int err) { return std::unexpected(text::system_error_text(err)); };
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return failure(errno);
  size_t done = 0;
  // A write may take only part of the bytes, so each round goes on from `done`; an interrupted one
  // is repeated.
  while (done < bytes.size()) {
    const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) {
      // Saved first because `close` may overwrite errno.
      const int err = errno;
      ::close(fd);
      return failure(err);
    }
    done += size_t(put);
  }
  // Some write errors only show up at close.
  if (::close(fd) < 0) return failure(errno);
  return {};
}

void make_folders(const std::filesystem::path& folder) {
  std::error_code ec;
  // The error_code overload keeps a file system failure from throwing.
  if (!folder.empty()) std::filesystem::create_directories(folder, ec);
}

void write_sample(const std::filesystem::path& folder, const std::string& name, std::span<const uint8_t> rgb) {
  auto file = png::encode(rgb, FB_W, FB_H);
  if (!file) return;
  make_folders(folder);
  (void)write_whole(folder / name, file.value());
}

}  // namespace emu
