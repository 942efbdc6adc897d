// The names of the cached idle snapshot and working drive in the data folder:
// a hash of everything that decides what they hold, so that other inputs
// (other paths, or other files at the same paths), another clock, another
// snapshot point or a changed machine model or emulator thread never meet an
// old cache entry.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "settings.h"

namespace velmora {

inline constexpr const char* SNAPSHOT_NAME = "idle-{:016x}.snap";
inline constexpr const char* WORKDISK_NAME = "idle-{:016x}.img";
inline constexpr std::string_view CACHE_PREFIX = "idle-";
inline constexpr std::string_view SNAPSHOT_SUFFIX = ".snap";
inline constexpr std::string_view WORKDISK_SUFFIX = ".img";
inline constexpr size_t KEY_DIGITS = 16;

struct CachePaths {
  std::filesystem::path snapshot;
  std::filesystem::path workdisk;
  bool operator==(const CachePaths&) const = default;
};

// The key in the name of a cache file: the sixteen lower-case hexadecimal
// digits of "idle-{key}.snap" or "idle-{key}.img"; none for any other name.
std::optional<std::string_view> cache_name_key(std::string_view file_name);

// The source text of the machine model and of the emulator thread, as this
// program was built from it.
std::span<const uint8_t> model_source();

// What tells one file at a path from another put there later: its size and
// its modification time in nanoseconds (both 0 when it cannot be examined).
struct FileStamp {
  uint64_t size = 0;
  int64_t mtime_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

// The stamp of the file a path leads to, links followed.
FileStamp stamp_of(const std::filesystem::path& file);

// FNV-1a over both paths as UTF-8 text, the clock and the snapshot point,
// the NOR dump's size and modification time and the drive image's, each as
// 8 bytes little-endian, then `model`.
uint64_t cache_key(const std::filesystem::path& flash, const std::filesystem::path& disk, uint64_t clock,
                   uint64_t snap_at, FileStamp flash_stamp, FileStamp disk_stamp, std::span<const uint8_t> model);

// The cached pair in `data_dir` for the files as they are now; the folder is
// created with its parents (a failure is ignored).
CachePaths cache_paths_in(const std::filesystem::path& data_dir, const std::filesystem::path& flash,
                          const std::filesystem::path& disk, uint64_t clock, uint64_t snap_at);

// The same in the data folder of this process.
CachePaths cache_paths(const std::filesystem::path& flash, const std::filesystem::path& disk, uint64_t clock,
                       uint64_t snap_at);

}  // namespace velmora
