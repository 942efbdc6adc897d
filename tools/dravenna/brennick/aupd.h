// Marks Apple's flash updater `aupd` as applied in a firmware partition, so
// that the bootloader starts the OS on the first boot of a fresh drive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace ipsw {

inline constexpr std::string_view UPDATER_IMAGE = "aupd";
// Where an entry keeps its done word, and the value that means applied.
inline constexpr size_t ENTRY_DONE_OFFSET = 8;
inline constexpr uint32_t IMAGE_APPLIED = 1;

// Sets the done word of the first `aupd` entry of the partition's `!ATA`
// directory; true when it did, false when there is no such entry or it is
// marked already.
bool mark_aupd_applied(std::span<uint8_t> partition);

}  // namespace ipsw
