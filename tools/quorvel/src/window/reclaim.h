// Starting a machine clears the data folder of cached snapshots and working
// drives made for other inputs.
#pragma once

#include <cstdint>
#include <filesystem>

namespace velmora {

inline constexpr const char* CACHE_PREFIX = "idle-";

// Removes every entry of `dir` whose name starts with "idle-" and that is
// neither `keep_snapshot` nor `keep_workdisk`, and returns the bytes removed
// (as the listing sizes them). Entries that cannot be read or removed are
// skipped; a folder that cannot be listed gives 0.
uint64_t reclaim_cache(const std::filesystem::path& dir, const std::filesystem::path& keep_snapshot,
                       const std::filesystem::path& keep_workdisk);

}  // namespace velmora
