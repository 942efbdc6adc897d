// Starting a machine clears the data folder of cached snapshots and working
// drives made for other inputs, unless another machine still uses them.
#pragma once

#include <cstdint>
#include <filesystem>

namespace velmora {

// Removes the cache files of `dir` other than `keep_snapshot` and
// `keep_workdisk`: regular files whose whole name is "idle-", sixteen
// lower-case hexadecimal digits and ".snap" or ".img", and whose working
// drive no other machine holds locked. Folders, links and every other name
// stay. Returns the bytes removed (as the listing sizes them); entries that
// cannot be read or removed are skipped, and a folder that cannot be listed
// gives 0.
uint64_t reclaim_cache(const std::filesystem::path& dir, const std::filesystem::path& keep_snapshot,
                       const std::filesystem::path& keep_workdisk);

}  // namespace velmora
