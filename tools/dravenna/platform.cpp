/*
 * Puts Linux calls behind functions that report failure as an empty optional or false and drop the
 * error code. The folder lookups build on each other: env feeds env_nonempty, that feeds
 * env_absolute, and the per-user folders try their XDG variable before falling back on home_dir.
 * Nothing is cached, so a changed environment shows on the next call. ensure_private_dir and
 * can_create change the file system, while the lookups only ask.
 */
#include "platform.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "descriptor.h"
#include "input_file.h"
#include "text.h"

namespace platform {
namespace fs = std::filesystem;

namespace {

// First and largest buffer for one password-database entry.
constexpr size_t PASSWD_BUFFER = 1024;
// Doubling from 1024 reaches this after ten steps, so the lookup makes at most eleven attempts.
constexpr size_t PASSWD_BUFFER_MAX = 1 << 20;
// Bytes read from a file at a time.
constexpr size_t READ_CHUNK = 64 * 1024;

std::optional<fs::path> home_from_passwd() {
  passwd entry{};
  passwd* found = nullptr;
  for (size_t size = PASSWD_BUFFER; size <= PASSWD_BUFFER_MAX; size *= 2) {
    std::vector<char> buffer(size);
    const int err = ::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found);
    if (err == ERANGE) continue;
    // An unknown user id is no error to getpwuid_r: it returns 0 and leaves found null.
    if (err != 0 || !found || !found->pw_dir) return std::nullopt;
    // The entry's strings lie in buffer, so the path must copy the text before buffer goes out of
    // scope.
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
  // A string_view need not end in a NUL, which getenv requires, hence the temporary string.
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
  // An entry that already exists, of whatever kind, passes here and is judged below.
  if (::mkdir(dir.c_str(), PRIVATE_DIR_MODE) != 0 && errno != EEXIST) return false;
  // Judge the folder through a descriptor, so that what is checked is what is
  // changed; O_NOFOLLOW refuses a link planted in its place.
  Descriptor fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return false;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
  // Mode 0755 leaves 055 under the mask and is cut to 0700; a folder already at 0700 is not
  // touched.
  if ((st.st_mode & 077) != 0 && ::fchmod(fd.get(), PRIVATE_DIR_MODE) != 0) return false;
  return true;
}

bool can_create(const fs::path& file) {
  // A file already there is emptied and then removed, so pass only a name whose contents may be
  // lost.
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
  auto fd = open_input(file);
  if (!fd) return std::nullopt;
  const auto length = input_length(fd->get());
  if (!length || *length > max_bytes) return std::nullopt;
  std::string bytes;
  char chunk[READ_CHUNK];
  for (;;) {
    const ssize_t n = ::read(fd->get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return bytes;
    // The file may grow while it is read; the limit holds all the same.
    if (size_t(n) > max_bytes - bytes.size()) return std::nullopt;
    // The check above keeps the size at or below max_bytes, so its subtraction cannot wrap.
    bytes.append(chunk, size_t(n));
  }
}

}  // namespace platform
