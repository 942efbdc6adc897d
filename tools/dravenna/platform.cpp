#include "platform.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "text.h"

namespace platform {
namespace fs = std::filesystem;

namespace {

// Attempts at a free name for the file that replaces another.
constexpr int REPLACEMENT_NAME_TRIES = 100;
// First and largest buffer for one password-database entry.
constexpr size_t PASSWD_BUFFER = 1024;
constexpr size_t PASSWD_BUFFER_MAX = 1 << 20;
// Bytes read from a file at a time.
constexpr size_t READ_CHUNK = 64 * 1024;

std::string path_error(const fs::path& path, int err) {
  return fmt::format("{}: {}", text::lossy_utf8(path.native()), text::system_error_text(err));
}

// Closes a descriptor when it goes out of scope.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now and says whether the kernel accepted the close.
  bool close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return errno = EIO, false;
    bytes.remove_prefix(size_t(n));
  }
  return true;
}

std::optional<fs::path> home_from_passwd() {
  passwd entry{};
  passwd* found = nullptr;
  for (size_t size = PASSWD_BUFFER; size <= PASSWD_BUFFER_MAX; size *= 2) {
    std::vector<char> buffer(size);
    const int err = ::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found);
    if (err == ERANGE) continue;
    if (err != 0 || !found || !found->pw_dir) return std::nullopt;
    fs::path home = found->pw_dir;
    if (home.is_absolute()) return home;
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> executable_path() {
  std::error_code ec;
  fs::path exe = fs::read_symlink(SELF_EXE, ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe;
}

std::optional<std::string> env(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> env_nonempty(std::string_view name) {
  auto value = env(name);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

std::optional<fs::path> env_absolute(std::string_view name) {
  auto value = env_nonempty(name);
  if (!value) return std::nullopt;
  fs::path path = *value;
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

std::optional<fs::path> home_dir() {
  if (auto home = env_absolute("HOME")) return home;
  return home_from_passwd();
}

std::optional<fs::path> user_data_dir() {
  if (auto dir = env_absolute("XDG_DATA_HOME")) return dir;
  if (auto home = home_dir()) return *home / ".local" / "share";
  return std::nullopt;
}

std::optional<fs::path> user_config_dir() {
  if (auto dir = env_absolute("XDG_CONFIG_HOME")) return dir;
  if (auto home = home_dir()) return *home / ".config";
  return std::nullopt;
}

fs::path temp_dir() { return env_absolute("TMPDIR").value_or(DEFAULT_TEMP); }

std::optional<fs::path> current_dir() {
  std::error_code ec;
  fs::path dir = fs::current_path(ec);
  if (ec || dir.empty()) return std::nullopt;
  return dir;
}

uid_t user_id() { return ::geteuid(); }

bool ensure_private_dir(const fs::path& dir) {
  if (::mkdir(dir.c_str(), PRIVATE_DIR_MODE) != 0 && errno != EEXIST) return false;
  // Judge the folder through a descriptor, so that what is checked is what is
  // changed; O_NOFOLLOW refuses a link planted in its place.
  Descriptor fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return false;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
  if ((st.st_mode & 077) != 0 && ::fchmod(fd.get(), PRIVATE_DIR_MODE) != 0) return false;
  return true;
}

bool can_create(const fs::path& file) {
  Descriptor fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd.valid()) return false;
  fd.close();
  ::unlink(file.c_str());
  return true;
}

std::optional<uint64_t> own_size(const fs::path& entry) {
  struct stat st {};
  if (::lstat(entry.c_str(), &st) != 0 || st.st_size < 0) return std::nullopt;
  return uint64_t(st.st_size);
}

std::optional<std::string> read_file(const fs::path& file, size_t max_bytes) {
  // O_NONBLOCK keeps a named pipe from stalling the open; it is no regular
  // file and is refused below.
  Descriptor fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (st.st_size < 0 || uint64_t(st.st_size) > max_bytes) return std::nullopt;
  std::string bytes;
  char chunk[READ_CHUNK];
  for (;;) {
    const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return bytes;
    // The file may grow while it is read; the limit holds all the same.
    if (size_t(n) > max_bytes - bytes.size()) return std::nullopt;
    bytes.append(chunk, size_t(n));
  }
}

dravenna::Status replace_file(const fs::path& file, std::string_view contents) {
  const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
  const std::string stem = "." + file.filename().native();
  fs::path temp;
  int raw = -1;
  for (int attempt = 0; attempt < REPLACEMENT_NAME_TRIES && raw < 0; ++attempt) {
    temp = folder / fmt::format("{}.{}-{}.tmp", stem, ::getpid(), attempt);
    raw = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (raw < 0 && errno != EEXIST) return dravenna::Error{path_error(file, errno)};
  }
  if (raw < 0) return dravenna::Error{path_error(file, EEXIST)};
  Descriptor fd(raw);

  const auto fail = [&](int err) {
    ::unlink(temp.c_str());
    return dravenna::Error{path_error(file, err)};
  };
  // A replaced file keeps its access bits.
  struct stat old {};
  if (::stat(file.c_str(), &old) == 0 && S_ISREG(old.st_mode)) ::fchmod(fd.get(), old.st_mode & 07777);
  if (!write_all(fd.get(), contents) || ::fsync(fd.get()) != 0) return fail(errno);
  if (!fd.close()) return fail(errno);
  if (::rename(temp.c_str(), file.c_str()) != 0) return fail(errno);
  return dravenna::success();
}

}  // namespace platform
