#include "reclaim.h"

#include <string>
#include <system_error>

#include "text.h"

namespace velmora {

namespace fs = std::filesystem;

uint64_t reclaim_cache(const fs::path& dir, const fs::path& keep_snapshot, const fs::path& keep_workdisk) {
  std::error_code error;
  fs::directory_iterator it(dir, error);
  if (error) return 0;
  uint64_t reclaimed = 0;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    const fs::path& path = it->path();
    if (!text::lossy_utf8(path.filename().string()).starts_with(CACHE_PREFIX)) continue;
    if (path == keep_snapshot || path == keep_workdisk) continue;
    std::error_code entry_error;
    const uint64_t size = it->is_regular_file(entry_error) ? it->file_size(entry_error) : 0;
    if (entry_error) continue;
    if (fs::remove(path, entry_error) && !entry_error) reclaimed += size;
  }
  return reclaimed;
}

}  // namespace velmora
