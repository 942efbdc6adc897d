/*
 * Checks which names are collected, how paths are ordered, and how folders and input lists become
 * lists of files. The name and order tests are plain tables that touch no disk. The collecting
 * tests build real trees in a temporary folder and compare paths relative to it, since its name
 * differs on each run.
 */
#include "paths.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "fixtures.h"

namespace skellan {
namespace {

namespace fs = std::filesystem;

// A leading dot starts a hidden name, not an extension, so ".bin" is refused.
TEST(CollectedName, BinAndSinfInAnyAsciiCase) {
  struct Case {
    const char* name;
    bool collected;
  } cases[] = {
      {"a.BIN", true}, {"b.sinf", true}, {"c.SiNf", true},     {"x.tar.bin", true}, {"c.txt", false},
      {".bin", false}, {"bin", false},   {"a.bin.txt", false}, {"a.", false},       {"a.b\xFFn", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_collected_name(c.name), c.collected) << c.name;
}

// "a/b" comes before "a.b" although '.' is a smaller byte than '/', because the component "a" is
// compared with "a.b" first. Case counts, so "B" precedes "a".
TEST(PathOrder, ComponentByComponent) {
  struct Case {
    const char* a;
    const char* b;
  } ordered[] = {
      {"a/b", "a.b"}, {"a/b", "a/c"}, {"/z", "a"}, {"./z", "../a"},
      {"../z", "a"},  {"a", "a/b"},   {"B", "a"},  {"a/b/c", "a/bb"},
  };
  for (const auto& c : ordered) {
    EXPECT_TRUE(path_less(c.a, c.b)) << c.a << " < " << c.b;
    EXPECT_FALSE(path_less(c.b, c.a)) << c.b << " < " << c.a;
  }
  // Neither path is less than the other, which makes the two spellings equivalent for sorting.
  const Case same[] = {{"a//b", "a/b"}, {"a/./b", "a/b"}, {"a/b/", "a/b"}};
  for (const auto& c : same) {
    EXPECT_FALSE(path_less(c.a, c.b)) << c.a << " vs " << c.b;
    EXPECT_FALSE(path_less(c.b, c.a)) << c.a << " vs " << c.b;
  }
}

// Works on the text of the paths alone, so links stay unresolved and "lnk/d.bin" keeps its own
// name.
std::vector<std::string> relative_to(const fs::path& base, const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(p.lexically_relative(base).string());
  return out;
}

TEST(CollectBins, WalksFoldersAndFollowsLinksWithoutLooping) {
  fixtures::TempDir dir;
  const fs::path top = dir.path() / "top";
  for (const char* name :
       {"a.BIN", "b.sinf", "c.txt", ".bin", "sub/d.bin", "sub/deeper/e.SINF", "x.bin/f.bin"}) {
    dir.write(fs::path("top") / name, fixtures::Image{});
  }
  // The target is relative to the link's folder, so "up" leads from sub back to top and forms a
  // cycle.
  fs::create_directory_symlink("..", top / "sub" / "up");
  // A second name for sub. Its files are expected under both names, so remembering every folder
  // once visited would lose some of them.
  fs::create_directory_symlink("sub", top / "lnk");
  fs::create_symlink("nowhere", top / "dead.bin");

  std::vector<fs::path> found;
  collect_bins(top, found);
  std::sort(found.begin(), found.end());
  EXPECT_EQ(relative_to(top, found),
            (std::vector<std::string>{"a.BIN", "b.sinf", "dead.bin", "lnk/d.bin", "lnk/deeper/e.SINF",
                                      "sub/d.bin", "sub/deeper/e.SINF", "x.bin/f.bin"}));

  std::vector<fs::path> none;
  collect_bins(dir.path() / "missing", none);
  EXPECT_TRUE(none.empty());
}

TEST(CollectInputs, FoldersExpandedFilesKeptAllSorted) {
  fixtures::TempDir dir;
  dir.write("games/b.bin", fixtures::Image{});
  dir.write("games/a.bin", fixtures::Image{});
  dir.write("notes.txt", fixtures::Image{});
  const fs::path base = dir.path();
  // Named inputs are kept whatever their extension and even when missing. a.bin is given directly
  // and also found through its folder, so it is expected twice.
  const std::vector<fs::path> inputs = {base / "notes.txt", base / "games", base / "missing",
                                        base / "games/a.bin"};
  EXPECT_EQ(relative_to(base, collect_inputs(inputs)),
            (std::vector<std::string>{"games/a.bin", "games/a.bin", "games/b.bin", "missing", "notes.txt"}));
}

}  // namespace
}  // namespace skellan
