/*
 * Checks how .sinf bytes become a flat list of atoms, each parent before its children, with depth
 * and file offset. read_atom_tree has to find the byte order itself, while walk_atoms is told it
 * and is tested on damaged sizes and deep nesting. The last test goes through analyze, where the
 * file name decides whether the walk happens.
 */
#include "atoms.h"

#include <gtest/gtest.h>

#include "analyze.h"
#include "fixtures.h"

namespace skellan {
namespace {

using fixtures::Image;

// The size includes the 8-byte header, and the offset is that of the header, counted from the
// start of the file.
struct Expected {
  const char* name;
  uint64_t offset;
  uint32_t depth;
  uint32_t size;
  bool known;
};

void expect_atoms(const std::vector<SinfBlock>& atoms, const std::vector<Expected>& expected) {
  // A fatal assertion, so the loop never indexes past the shorter list; it leaves only this
  // helper, and the calling test goes on.
  ASSERT_EQ(atoms.size(), expected.size());
  for (size_t i = 0; i < atoms.size(); ++i) {
    EXPECT_EQ(atoms[i].name, expected[i].name) << i;
    EXPECT_EQ(atoms[i].offset, expected[i].offset) << i;
    EXPECT_EQ(atoms[i].depth, expected[i].depth) << i;
    EXPECT_EQ(atoms[i].size, expected[i].size) << i;
    EXPECT_EQ(atoms[i].known, expected[i].known) << i;
  }
}

// The sizes add up: schi is 8 + 112 = 120, and sinf is 8 + 12 + 16 + 120 + 16 = 172. Only zzzz is
// unknown, and it has no payload.
const std::vector<Expected> SAMPLE_TREE = {
    {"sinf", 0x00, 0, 172, true}, {"frma", 0x08, 1, 12, true}, {"schm", 0x14, 1, 16, true},
    {"schi", 0x24, 1, 120, true}, {"user", 0x2c, 2, 12, true}, {"key ", 0x38, 2, 12, true},
    {"iviv", 0x44, 2, 24, true},  {"righ", 0x5c, 2, 16, true}, {"name", 0x6c, 2, 16, true},
    {"priv", 0x7c, 2, 24, true},  {"zzzz", 0x94, 2, 8, false}, {"sign", 0x9c, 1, 16, true},
};

TEST(AtomTree, ReadsEitherByteOrder) {
  for (bool big_endian : {true, false}) {
    SCOPED_TRACE(big_endian ? "big-endian" : "little-endian");
    const auto tree = read_atom_tree(fixtures::sample_sinf(big_endian));
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->endianness, big_endian ? "big-endian" : "little-endian");
    expect_atoms(tree->atoms, SAMPLE_TREE);
  }
}

TEST(AtomTree, LittleEndianWhenBigEndianFindsOneKnownName) {
  // The outer size reads the same both ways; the inner one fits only little-endian.
  Image image(0x00010100);
  fixtures::put_bytes(image, 0, std::array<uint8_t, 4>{0x00, 0x01, 0x01, 0x00});
  fixtures::put_text(image, 4, "sinf");
  // Read big-endian this is 0x10000000, far past the end, so that order finds sinf alone. The zero
  // size after frma ends the inner level in the right order.
  fixtures::put_le32(image, 8, 16);
  fixtures::put_text(image, 12, "frma");
  const auto tree = read_atom_tree(image);
  ASSERT_TRUE(tree);
  EXPECT_EQ(tree->endianness, "little-endian");
  expect_atoms(tree->atoms, {{"sinf", 0, 0, 0x00010100, true}, {"frma", 8, 1, 16, true}});
}

// Two known names are needed before a byte order is accepted; here there is one, and then no data
// at all.
TEST(AtomTree, OneKnownNameEitherWayIsNoTree) {
  EXPECT_FALSE(read_atom_tree(fixtures::atom("frma", fixtures::text_bytes("game"), true)));
  EXPECT_FALSE(read_atom_tree({}));
}

TEST(WalkAtoms, ALevelEndsAtABadSize) {
  const auto a = [](std::string_view name, const Image& payload) {
    return fixtures::atom(name, payload, true);
  };
  Image size_four = a("user", {});
  // Less than the 8-byte header. The walk must end the level here, since stepping by such a size
  // would land inside the header.
  fixtures::put_be32(size_four, 0, 4);
  // schi[user, size-4 atom, name]: the walk resumes after schi at the outer level.
  const Image image = a(
      "sinf", fixtures::concat(
                  {a("schi", fixtures::concat({a("user", {1, 2, 3, 4}), size_four, a("name", {5, 6, 7, 8})})),
                   a("sign", {9})}));
  std::vector<SinfBlock> atoms;
  walk_atoms(image, 0, image.size(), 0, true, atoms);
  // The name atom after the bad one is not listed, yet sign is: the outer level steps by schi's
  // own size, 8 + 40 = 48.
  expect_atoms(atoms, {{"sinf", 0, 0, 57, true},
                       {"schi", 8, 1, 40, true},
                       {"user", 16, 2, 12, true},
                       {"sign", 48, 1, 9, true}});

  // An atom running past its container's end stops that level.
  Image overrun = a("schi", fixtures::concat({a("frma", {1}), a("iviv", {2})}));
  // iviv starts at 17, after schi's header and the 9 bytes of frma; sizes need not be multiples of
  // four.
  fixtures::put_be32(overrun, 8 + 9, 100);
  atoms.clear();
  walk_atoms(overrun, 0, overrun.size(), 0, true, atoms);
  expect_atoms(atoms, {{"schi", 0, 0, 26, true}, {"frma", 8, 1, 9, true}});
}

TEST(WalkAtoms, SizeNearTheTopOfThirtyTwoBitsDoesNotWrap) {
  Image image =
      fixtures::concat({fixtures::atom("frma", Image(8), true), fixtures::atom("schm", Image(8), true)});
  // In 32 bits 16 + 0xFFFFFFF8 wraps to 8, which would pass as an end inside the file.
  fixtures::put_be32(image, 16, 0xFFFFFFF8);
  std::vector<SinfBlock> atoms;
  walk_atoms(image, 0, image.size(), 0, true, atoms);
  expect_atoms(atoms, {{"frma", 0, 0, 16, true}});
}

TEST(WalkAtoms, ContainersDeeperThanSixtyFourAreListedNotEntered) {
  Image nested;
  // Each round wraps the image so far, so the atom at depth n starts at 8 * n.
  for (int level = 0; level < 70; ++level) nested = fixtures::atom("sinf", nested, true);
  std::vector<SinfBlock> atoms;
  walk_atoms(nested, 0, nested.size(), 0, true, atoms);
  // Depths 0 to 64 make 65 atoms; the one at depth 64 is listed, but its contents are not walked.
  ASSERT_EQ(atoms.size(), 65u);
  for (uint32_t depth = 0; depth < atoms.size(); ++depth) {
    EXPECT_EQ(atoms[depth].depth, depth);
    EXPECT_EQ(atoms[depth].offset, 8u * depth);
  }
}

// The dots keep control bytes out of the printed list; such a name is also not a known one.
TEST(WalkAtoms, UnprintableNameBytesBecomeDots) {
  Image image = fixtures::atom("ab\x01\xff", {}, true);
  std::vector<SinfBlock> atoms;
  walk_atoms(image, 0, image.size(), 0, true, atoms);
  expect_atoms(atoms, {{"ab..", 0, 0, 8, false}});
}

TEST(Analyze, OnlyTheLowerCaseSinfExtensionIsWalked) {
  const Image sinf = fixtures::sample_sinf(true);
  const Report lower = analyze("dir/Game_1_2_3.bin.sinf", sinf);
  EXPECT_EQ(lower.atoms.size(), SAMPLE_TREE.size());
  EXPECT_EQ(lower.endianness, "big-endian");
  // An upper-case extension, a name that is nothing but ".sinf", and another extension: the same
  // valid bytes give no atoms.
  for (const char* name : {"dir/x.SINF", "dir/.sinf", "dir/x.bin"}) {
    const Report other = analyze(name, sinf);
    EXPECT_TRUE(other.atoms.empty()) << name;
    EXPECT_FALSE(other.endianness) << name;
  }
}

}  // namespace
}  // namespace skellan
