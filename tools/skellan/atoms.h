// The atoms of a FairPlay `.sinf` container: an 8-byte header (a size that
// counts the header, then a 4-byte name) and the payload. Only headers are
// read; payloads are never decoded or shown.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace skellan {

inline constexpr uint64_t ATOM_HEADER_SIZE = 8;
inline constexpr uint64_t ATOM_NAME_OFFSET = 4;
inline constexpr uint64_t ATOM_NAME_SIZE = 4;
// A container this deep is listed but not entered.
inline constexpr uint32_t MAX_ATOM_DEPTH = 64;

inline constexpr std::array<std::string_view, 12> KNOWN_ATOM_NAMES = {
    "sinf", "frma", "schm", "schi", "user", "key ", "iviv", "righ", "tran", "name", "priv", "sign"};
inline constexpr std::array<std::string_view, 2> CONTAINER_ATOM_NAMES = {"sinf", "schi"};

inline constexpr std::string_view BIG_ENDIAN_NAME = "big-endian";
inline constexpr std::string_view LITTLE_ENDIAN_NAME = "little-endian";

struct SinfBlock {
  std::string name;  // 4 characters, each byte outside 0x20..0x7E shown as '.'
  uint64_t offset = 0;
  uint32_t depth = 0;
  uint32_t size = 0;  // the size field, header included
  bool known = false;
};

bool is_known_atom(std::string_view name);
bool is_container_atom(std::string_view name);

// Appends the atoms between `start` and `end` (clamped to the data) and those
// inside their containers. A level ends at the first atom whose size is
// below the header's or runs past `end`.
void walk_atoms(std::span<const uint8_t> data, uint64_t start, uint64_t end, uint32_t depth, bool big_endian,
                std::vector<SinfBlock>& out);

struct AtomTree {
  std::vector<SinfBlock> atoms;
  std::string_view endianness;  // BIG_ENDIAN_NAME or LITTLE_ENDIAN_NAME
};

// The whole file walked big-endian, else little-endian: the first reading in
// which more than one atom has a known name, or none.
std::optional<AtomTree> read_atom_tree(std::span<const uint8_t> data);

}  // namespace skellan
