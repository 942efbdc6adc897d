// The names of the cached idle snapshot and working drive in the data folder:
// a hash of everything that decides what they hold, so that other inputs,
// another clock, another snapshot point or a changed machine model or
// emulator thread never meet an old cache entry.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "settings.h"

namespace velmora {

inline constexpr const char* SNAPSHOT_NAME = "idle-{:016x}.snap";
inline constexpr const char* WORKDISK_NAME = "idle-{:016x}.img";

struct CachePaths {
  std::filesystem::path snapshot;
  std::filesystem::path workdisk;
  bool operator==(const CachePaths&) const = default;
};

// The source text of the machine model and of the emulator thread, as this
// program was built from it.
std::span<const uint8_t> model_source();

// FNV-1a over both paths as UTF-8 text, the clock and the snapshot point as
// 8 bytes little-endian each, then `model`.
uint64_t cache_key(const std::filesystem::path& flash, const std::filesystem::path& disk, uint64_t clock,
                   uint64_t snap_at, std::span<const uint8_t> model);

// The cached pair in `data_dir`, which is created with its parents (a failure
// is ignored).
CachePaths cache_paths_in(const std::filesystem::path& data_dir, const std::filesystem::path& flash,
                          const std::filesystem::path& disk, uint64_t clock, uint64_t snap_at);

// The same in the data folder of this process.
CachePaths cache_paths(const std::filesystem::path& flash, const std::filesystem::path& disk, uint64_t clock,
                       uint64_t snap_at);

}  // namespace velmora
