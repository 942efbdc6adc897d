// The cache of `from-idle`: a snapshot of the machine taken at its idle
// point and the drive copy that belongs to it, one pair per `trace` program
// and snapshot point, built by one extra run of `trace` when missing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "console.h"

namespace brennick {

inline constexpr uint64_t DEFAULT_SNAP_AT = 1600000000;
// The snapshot build runs this many instructions past the snapshot point.
inline constexpr uint64_t SNAPSHOT_BUILD_MARGIN = 1000000;
// The clock divisor of every idle-snapshot run.
inline constexpr std::string_view IDLE_CLOCK_FLAG = "--clock=5";
// Hexadecimal digits of the `trace` program's SHA-256 that key the pair.
inline constexpr size_t TRACE_KEY_DIGITS = 16;
// The key printed when the `trace` program cannot be read.
inline constexpr std::string_view UNREADABLE_TRACE_KEY = "<sha256 of the trace binary, first 16 hex>";

struct IdleCache {
  std::filesystem::path folder;
  std::string key;  // of the `trace` program
  uint64_t snap_at;

  // "idle-<key>-<snap_at>.snap" and ".img" in the folder.
  std::filesystem::path snapshot() const;
  std::filesystem::path drive() const;
};

// The first 16 hexadecimal digits of the SHA-256 of the `trace` program. A
// program that cannot be read fails with "<path>: <error>"; when only
// printing, that is noted on the console and a placeholder stands in.
[[nodiscard]] std::expected<std::string, std::string> trace_key(const std::filesystem::path& trace, bool print,
                                                                Console& console);

// Builds the pair by a cold boot of `trace` on a fresh copy of the drive
// that stops past the snapshot point. Both files are made under temporary
// names and renamed into place only after a run that ended well and left a
// snapshot; a failed build leaves neither behind.
[[nodiscard]] std::expected<void, std::string> build_idle_snapshot(const IdleCache& cache,
                                                                   const std::filesystem::path& trace,
                                                                   const std::filesystem::path& flash,
                                                                   const std::filesystem::path& disk, Console& console);

}  // namespace brennick
