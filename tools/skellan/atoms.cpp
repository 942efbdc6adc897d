/*
 * Turns a container's bytes into a flat list of atom headers marked with their depth.
 * read_atom_tree tries both byte orders, walk_atoms steps from size to size and recurses into
 * containers, and the number of known names decides whether a reading is accepted. Each attempt
 * fills its own list, so nothing of a rejected one remains.
 */
#include "atoms.h"

#include <algorithm>

namespace skellan {
namespace {

uint32_t read_size_field(std::span<const uint8_t> data, uint64_t at, bool big_endian) {
  uint32_t value = 0;
  for (uint64_t i = 0; i < 4; ++i) {
    // The most significant byte comes first in either order: little-endian 20 00 00 00 starts at
    // the fourth byte and gives 32.
    const uint32_t byte = data[at + (big_endian ? i : 3 - i)];
    value = value << 8 | byte;
  }
  return value;
}

std::string read_name(std::span<const uint8_t> data, uint64_t at) {
  std::string name;
  for (uint64_t i = 0; i < ATOM_NAME_SIZE; ++i) {
    const uint8_t byte = data[at + i];
    name += byte >= 0x20 && byte <= 0x7E ? char(byte) : '.';
  }
  return name;
}

template <size_t N>
bool is_one_of(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

size_t count_known(const std::vector<SinfBlock>& atoms) {
  return size_t(std::count_if(atoms.begin(), atoms.end(), [](const SinfBlock& atom) { return atom.known; }));
}

}  // namespace

bool is_known_atom(std::string_view name) { return is_one_of(KNOWN_ATOM_NAMES, name); }
bool is_container_atom(std::string_view name) { return is_one_of(CONTAINER_ATOM_NAMES, name); }

void walk_atoms(std::span<const uint8_t> data, uint64_t start, uint64_t end, uint32_t depth, bool big_endian,
                std::vector<SinfBlock>& out) {
  end = std::min<uint64_t>(end, data.size());
  uint64_t at = start;
  while (at + ATOM_HEADER_SIZE <= end) {
    const uint32_t size = read_size_field(data, at, big_endian);
    // A size of 0 would never advance, and one below 8 would land inside the same header. The sum
    // is 64-bit, so a huge size cannot wrap past the check.
    if (size < ATOM_HEADER_SIZE || at + size > end) return;
    SinfBlock atom{read_name(data, at + ATOM_NAME_OFFSET), at, depth, size, false};
    atom.known = is_known_atom(atom.name);
    const bool enter = is_container_atom(atom.name) && depth < MAX_ATOM_DEPTH;
    // A container goes in before its children. `enter` is worked out first because the move
    // empties the name.
    out.push_back(std::move(atom));
    if (enter) walk_atoms(data, at + ATOM_HEADER_SIZE, at + size, depth + 1, big_endian, out);
    at += size;
  }
}

std::optional<AtomTree> read_atom_tree(std::span<const uint8_t> data) {
  for (bool big_endian : {true, false}) {
    AtomTree tree;
    walk_atoms(data, 0, data.size(), 0, big_endian, tree.atoms);
    // A file holding nothing but an empty "sinf" atom counts 1 and gives no tree.
    if (count_known(tree.atoms) > 1) {
      tree.endianness = big_endian ? BIG_ENDIAN_NAME : LITTLE_ENDIAN_NAME;
      return tree;
    }
  }
  return std::nullopt;
}

}  // namespace skellan
