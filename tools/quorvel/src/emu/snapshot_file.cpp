/*
 * Decides whether the configured snapshot path may be restored from or written to, and does the
 * reading and writing. judge_snapshot resolves the path, rules out the machine's own files by
 * identity, then looks at the first bytes. Its verdict describes the moment of the call, so the
 * session asks again just before write_snapshot.
 */
#include "snapshot_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>

#include "atomic_file.h"
#include "files.h"
#include "input_file.h"
#include "snapshot_magic.h"
#include "text.h"

namespace emu {
namespace fs = std::filesystem;

namespace {

// Device and inode are compared, not path text, so a link or another spelling of the same file
// still matches. A file that cannot be examined counts as different.
bool same_file(const struct stat& a, const fs::path& b) {
  struct stat other {};
  return ::stat(b.c_str(), &other) == 0 && a.st_dev == other.st_dev && a.st_ino == other.st_ino;
}

SnapshotPlace refused(const fs::path& path, const std::string& why) {
  return {SnapshotPlace::Kind::Refused,
          fmt::format("{} {}: it is left as it is, and this run writes no snapshot.", shown(path), why)};
}

}  // namespace

SnapshotPlace judge_snapshot(const Config& config) {
  const fs::path& path = *config.snapshot;
  const auto target = platform::write_target(path);
  if (!target) return refused(path, "is " + target.error());
  struct stat st {};
  if (::stat(target.value().c_str(), &st) != 0) {
    // ENOENT alone means a free path, and the default SnapshotPlace already says Missing; other
    // errors refuse it.
    if (errno == ENOENT) return {};
    return refused(path, "cannot be examined (" + text::system_error_text(errno) + ")");
  }
  const std::pair<const fs::path*, const char*> own[] = {
      {&config.flash, "the NOR dump"}, {&config.disk, "the reference drive image"}, {&config.workdisk, "the working drive"}};
  // This comes before the content check, so a drive image is refused even if it is empty or
  // happens to begin with the snapshot magic.
  for (const auto& [file, what] : own)
    if (same_file(st, *file)) return refused(path, fmt::format("is {}, not a snapshot", what));

  auto fd = platform::open_input(target.value());
  if (!fd) return refused(path, "cannot be read (" + fd.error() + ")");
  uint8_t head[sizeof dravenna::SNAPSHOT_MAGIC] = {};
  ssize_t got;
  do {
    got = ::pread(fd->get(), head, sizeof head, 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return refused(path, "cannot be read (" + text::system_error_text(errno) + ")");
  if (got == 0) return {SnapshotPlace::Kind::Empty, {}};
  // Just the bytes actually read are passed on, so the zero padding of a shorter file is not taken
  // for its content. A match vouches for the beginning only; the machine's restore judges the
  // rest.
  if (!dravenna::begins_as_snapshot(std::span<const uint8_t>(head, size_t(got))))
    return refused(path, fmt::format("is not a snapshot (it does not begin with \"{}\")",
                                     std::string_view(dravenna::SNAPSHOT_MAGIC, sizeof dravenna::SNAPSHOT_MAGIC)));
  return {SnapshotPlace::Kind::Image, {}};
}

std::optional<std::vector<uint8_t>> read_snapshot(const fs::path& path) {
  auto fd = platform::open_input(path);
  if (!fd) return std::nullopt;
  const auto length = platform::input_length(fd->get());
  // Checked before the buffer is allocated. A file of exactly 1,073,741,824 bytes is still
  // accepted, one byte more is not.
  if (!length || *length > MAX_SNAPSHOT_BYTES) return std::nullopt;
  std::vector<uint8_t> bytes(static_cast<size_t>(*length));
  size_t done = 0;
  // A read may return less than asked, so the loop continues at done. Bytes added after the length
  // was taken are not read.
  while (done < bytes.size()) {
    const ssize_t got = ::read(fd->get(), bytes.data() + done, bytes.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;  // shrank while being read: what is there is judged as it is
    done += size_t(got);
  }
  bytes.resize(done);
  return bytes;
}

std::expected<void, std::string> write_snapshot(const fs::path& path, std::span<const uint8_t> image) {
  const auto target = platform::write_target(path);
  if (!target) return std::unexpected(target.error());
  auto partial = platform::PartialFile::create(target.value(), 0644);
  if (!partial) return std::unexpected(partial.error());
  // A nonzero result is the error number. Returning here skips commit, so the final name keeps
  // what it held.
  if (int err = platform::write_all_at(partial->fd(), 0, image.data(), image.size()))
    return std::unexpected(text::system_error_text(err));
  return partial->commit();
}

}  // namespace emu
