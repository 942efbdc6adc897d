// The idle snapshot's file: what its path holds before a session restores
// from it or writes it, and the write that never leaves a torn image under
// the final name. A snapshot is only ever written where nothing is, over an
// empty file or over an earlier snapshot; never over one of the machine's
// own files, or over anything else the path may name by mistake.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "config.h"

namespace emu {

// No snapshot of this machine comes near this; a larger file is not read.
inline constexpr uint64_t MAX_SNAPSHOT_BYTES = uint64_t{1} << 30;

struct SnapshotPlace {
  enum class Kind {
    Missing,  // nothing there yet
    Empty,    // an empty file
    Image,    // begins as a snapshot
    Refused,  // anything else: neither restored from nor written over
  };
  Kind kind = Kind::Missing;
  std::string refusal;  // Refused: the message, which names the file
};

// Judges `config.snapshot` (which must be set) against the machine's own
// files: the NOR dump, the reference drive and the working drive, links
// resolved. Only its first bytes are read.
SnapshotPlace judge_snapshot(const Config& config);

// The whole image at `path`; none when it cannot be read or is larger than
// any snapshot.
std::optional<std::vector<uint8_t>> read_snapshot(const std::filesystem::path& path);

// Writes the image as a partial file beside `path` (through a link, beside
// its target), flushes it and renames it into place; the error is the
// system's text.
[[nodiscard]] std::expected<void, std::string> write_snapshot(const std::filesystem::path& path,
                                                              std::span<const uint8_t> image);

}  // namespace emu
