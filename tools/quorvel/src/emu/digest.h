// The panel digest: 64-bit FNV-1a over a converted picture, written as 16
// lower-case hexadecimal digits. It only tells one picture from another.
#pragma once

#include <cstdint>
#include <span>

namespace emu {

inline constexpr uint64_t FNV_OFFSET = 0xcbf29ce484222325;
inline constexpr uint64_t FNV_PRIME = 0x100000001b3;

// Continues an FNV-1a hash over more bytes.
uint64_t fnv1a(std::span<const uint8_t> bytes, uint64_t hash = FNV_OFFSET);

inline uint64_t panel_digest(std::span<const uint8_t> rgb) { return fnv1a(rgb); }

}  // namespace emu
