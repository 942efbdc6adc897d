// The first bytes of an "IPODSNP4" snapshot image, by which a file is known
// as one before it is read whole or written over.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>

namespace dravenna {

inline constexpr char SNAPSHOT_MAGIC[8] = {'I', 'P', 'O', 'D', 'S', 'N', 'P', '4'};

// Whether the bytes begin with the magic.
inline bool begins_as_snapshot(std::span<const uint8_t> head) {
  return head.size() >= sizeof SNAPSHOT_MAGIC && std::memcmp(head.data(), SNAPSHOT_MAGIC, sizeof SNAPSHOT_MAGIC) == 0;
}

}  // namespace dravenna
