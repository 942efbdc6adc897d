/*
 * Replaces files so that a crash leaves either the old contents or the new. Data goes to a
 * dot-named partial file beside the target, and `commit` flushes it before renaming it into place.
 * The partial's name carries its writer's process id, which lets `create` first sweep out those
 * whose process is gone. `replace_file` runs the whole sequence: resolve links, create, write,
 * commit. A `PartialFile` that is not committed deletes its file when destroyed.
 */
#include "atomic_file.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <random>
#include <system_error>

#include <fmt/format.h>

#include "fail.h"
#include "input_file.h"
#include "text.h"

namespace platform {
namespace fs = std::filesystem;

namespace {

// Attempts at a free partial name before giving up.
constexpr int NAME_TRIES = 100;
// Hexadecimal digits of the random part of a partial name.
constexpr size_t NONCE_DIGITS = 8;

bool all_of(std::string_view s, bool (*accept)(char)) {
  // An empty string is refused, so a name with no process id before the dash does not pass.
  if (s.empty()) return false;
  for (char c : s)
    if (!accept(c)) return false;
  return true;
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Lower case only, matching what `partial_name` prints.
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f'); }

// Whether a process of this id runs: one that exists but belongs to another
// user counts as running.
bool runs(pid_t pid) { return pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH; }

// The folder's entry becomes durable too; a failure here loses nothing that
// a crash would not.
void sync_folder(const fs::path& folder) {
  const Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) ::fsync(fd.get());
}

// A bare name has an empty parent, which could not be opened or listed as a folder.
fs::path folder_of(const fs::path& file) { return file.has_parent_path() ? file.parent_path() : fs::path("."); }

// Renames without replacing; a file system without that rename gets a new
// link and the old name removed, which refuses an existing name all the same.
int rename_keeping(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // EINVAL is how a file system reports that it lacks this flag; other errors, an existing target
  // among them, are final.
  if (errno != EINVAL) return errno;
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

}  // namespace

fs::path partial_name(const fs::path& file) {
  std::random_device random;
  // Staying in the target's folder keeps the later rename within one file system. For save.bin,
  // process 42 and nonce 0x1f, the name is ".save.42-0000001f", then the mark, then ".bin".
  return folder_of(file) / fmt::format(".{}.{}-{:0{}x}{}{}", file.stem().native(), ::getpid(), uint32_t(random()),
                                       NONCE_DIGITS, PARTIAL_MARK, file.extension().native());
}

// Takes apart what `partial_name` builds and rejects any deviation, because `sweep_partials`
// deletes files on the strength of this answer.
std::optional<pid_t> partial_writer(std::string_view name) {
  if (!name.starts_with('.')) return std::nullopt;
  const size_t mark = name.rfind(PARTIAL_MARK);
  if (mark == std::string_view::npos) return std::nullopt;
  const std::string_view extension = name.substr(mark + PARTIAL_MARK.size());
  if (!extension.empty() && (extension.front() != '.' || extension.find('.', 1) != std::string_view::npos))
    return std::nullopt;
  const std::string_view head = name.substr(0, mark);
  // The last dot is the one sought, as the stem may contain dots itself: ".a.b.42-0000001f" yields
  // the tag "42-0000001f". A dot at position 0 would mean an empty stem.
  const size_t dot = head.rfind('.');
  if (dot == 0 || dot == std::string_view::npos) return std::nullopt;
  const std::string_view tag = head.substr(dot + 1);
  const size_t dash = tag.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view pid_text = tag.substr(0, dash), nonce = tag.substr(dash + 1);
  if (!all_of(pid_text, is_digit) || nonce.size() != NONCE_DIGITS || !all_of(nonce, is_hex)) return std::nullopt;
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), pid);
  // Refuses ids too large for `pid_t`, and 0, which `kill` would take as the caller's own process
  // group.
  if (error != std::errc() || end != pid_text.data() + pid_text.size() || pid <= 0) return std::nullopt;
  return pid;
}

void sweep_partials(const fs::path& folder) {
  std::error_code error;
  // The error-code forms do not throw, so a missing or unreadable folder just ends the sweep.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const fs::path& path = it->path();
    const auto writer = partial_writer(path.filename().native());
    // This process counts as running, so its own partials still being written survive.
    if (!writer || runs(*writer)) continue;
    struct stat st {};
    // `lstat` does not follow links, so only regular files owned by the effective user are
    // removed.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    ::unlink(path.c_str());
  }
}

std::expected<fs::path, std::string> write_target(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return path;
    return std::unexpected(text::system_error_text(errno));
  }
  if (S_ISREG(st.st_mode)) return path;
  if (!S_ISLNK(st.st_mode)) return std::unexpected(*not_an_input(st.st_mode, Accept::File));
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return dravenna::fail("a link that leads nowhere, not a file");
    return std::unexpected(text::system_error_text(errno));
  }
  if (auto what = not_an_input(st.st_mode, Accept::File)) return std::unexpected("a link to " + *what);
  std::error_code error;
  // Renaming onto a link would replace the link itself, so the file it finally leads to becomes
  // the target.
  fs::path target = fs::canonical(path, error);
  if (error) return std::unexpected(error.message());
  return target;
}

std::expected<PartialFile, std::string> PartialFile::create(const fs::path& target, mode_t mode) {
  // A path without a file name ("" or "folder/") names nothing to put in place.
  if (target.filename().empty()) return std::unexpected(text::system_error_text(ENOENT));
  sweep_partials(folder_of(target));
  for (int attempt = 0; attempt < NAME_TRIES; ++attempt) {
    fs::path path = partial_name(target);
    // O_EXCL makes a taken name fail with EEXIST, which leads to another random name; other errors
    // end the attempts.
    Descriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (fd.valid()) return PartialFile(std::move(fd), std::move(path), target);
    if (errno != EEXIST) return std::unexpected(text::system_error_text(errno));
  }
  return std::unexpected(text::system_error_text(EEXIST));
}

PartialFile::PartialFile(PartialFile&& other) noexcept
    : fd_(std::move(other.fd_)), path_(std::exchange(other.path_, {})), target_(std::move(other.target_)) {}

PartialFile::~PartialFile() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

std::expected<void, std::string> PartialFile::commit(Commit how) {
  // Flushing comes before the rename; otherwise a crash could leave the final name on incomplete
  // data. The descriptor is closed even after a failed flush, and the first error is the one
  // reported.
  int err = ::fsync(fd_.get()) == 0 ? 0 : errno;
  if (const int closed = fd_.close(); err == 0) err = closed;
  if (err == 0) {
    if (how == Commit::Replace) {
      err = ::rename(path_.c_str(), target_.c_str()) == 0 ? 0 : errno;
    } else {
      err = rename_keeping(path_, target_);
    }
  }
  if (err != 0) ::unlink(path_.c_str());
  // Whether renamed or deleted, the partial name is finished with, so the destructor must not
  // unlink it.
  path_.clear();
  if (err != 0) return std::unexpected(text::system_error_text(err));
  sync_folder(folder_of(target_));
  return {};
}

std::expected<void, std::string> replace_file(const fs::path& file, std::string_view contents) {
  const auto failed = [&](const std::string& why) {
    return dravenna::fail("{}: {}", text::lossy_utf8(file.native()), why);
  };
  auto target = write_target(file);
  if (!target) return failed(target.error());
  auto partial = PartialFile::create(target.value(), 0666);
  if (!partial) return failed(partial.error());
  // A replaced file keeps its access bits.
  struct stat old {};
  // The mode is set directly because the one given to `create` is reduced by the umask; a new file
  // keeps that reduced mode.
  if (::stat(target.value().c_str(), &old) == 0) ::fchmod(partial->fd(), old.st_mode & 07777);
  if (int err = write_all_at(partial->fd(), 0, contents.data(), contents.size())) return failed(text::system_error_text(err));
  if (auto done = partial->commit(); !done) return failed(done.error());
  return {};
}

int write_all_at(int fd, uint64_t offset, const void* bytes, size_t size) {
  const auto* at = static_cast<const uint8_t*>(bytes);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pwrite(fd, at + done, size - done, off_t(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    // A zero return sets no errno, so EIO stands in and the loop cannot spin.
    if (n == 0) return EIO;
    done += size_t(n);
  }
  return 0;
}

}  // namespace platform
