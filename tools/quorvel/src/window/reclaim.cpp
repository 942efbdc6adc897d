#include "reclaim.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "cache_paths.h"
#include "file_lock.h"

namespace velmora {

namespace fs = std::filesystem;

namespace {

struct CacheFile {
  fs::path path;
  uint64_t size;
};

// The working drive of a pair, locked for as long as the pair is removed; an
// empty lock when there is none. False when another machine holds it.
bool hold_drive(const fs::path& drive, platform::FileLock& lock) {
  platform::Descriptor fd(::open(drive.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return errno == ENOENT;
  auto attempt = platform::FileLock::try_exclusive(std::move(fd));
  lock = std::move(attempt.lock);
  return attempt.outcome == platform::FileLock::Outcome::Held;
}

}  // namespace

uint64_t reclaim_cache(const fs::path& dir, const fs::path& keep_snapshot, const fs::path& keep_workdisk) {
  std::error_code error;
  fs::directory_iterator it(dir, error);
  if (error) return 0;
  // The cache files by key, so that a snapshot goes only with its drive.
  std::map<std::string, std::vector<CacheFile>> pairs;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    const fs::path& path = it->path();
    const std::string name = path.filename().native();
    const auto key = cache_name_key(name);
    if (!key || path == keep_snapshot || path == keep_workdisk) continue;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    pairs[std::string(*key)].push_back({path, uint64_t(st.st_size)});
  }
  uint64_t reclaimed = 0;
  for (const auto& [key, files] : pairs) {
    platform::FileLock drive_lock;
    if (!hold_drive(dir / (std::string(CACHE_PREFIX) + key + std::string(WORKDISK_SUFFIX)), drive_lock)) continue;
    for (const CacheFile& file : files)
      if (::unlink(file.path.c_str()) == 0) reclaimed += file.size;
  }
  return reclaimed;
}

}  // namespace velmora
