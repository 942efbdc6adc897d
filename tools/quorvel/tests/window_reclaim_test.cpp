#include "reclaim.h"

#include <gtest/gtest.h>

#include <fstream>

#include "ipsw_test_files.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

void file_of(const fs::path& path, size_t bytes) { std::ofstream(path, std::ios::binary) << std::string(bytes, 'x'); }

TEST(WindowReclaim, RemovesOtherCachedImagesAndSumsThem) {
  test_files::ScratchDir dir;
  const fs::path keep_snap = dir / "idle-00000000000000aa.snap";
  const fs::path keep_img = dir / "idle-00000000000000aa.img";
  file_of(keep_snap, 10);
  file_of(keep_img, 20);
  file_of(dir / "idle-00000000000000bb.snap", 300);
  file_of(dir / "idle-00000000000000bb.img", 4000);
  file_of(dir / "settings.txt", 50);
  file_of(dir / "ipod-from-ipsw.img", 60);
  EXPECT_EQ(reclaim_cache(dir.path(), keep_snap, keep_img), 4300u);
  EXPECT_TRUE(fs::exists(keep_snap));
  EXPECT_TRUE(fs::exists(keep_img));
  EXPECT_TRUE(fs::exists(dir / "settings.txt"));
  EXPECT_TRUE(fs::exists(dir / "ipod-from-ipsw.img"));
  EXPECT_FALSE(fs::exists(dir / "idle-00000000000000bb.img"));
  EXPECT_EQ(reclaim_cache(dir.path(), keep_snap, keep_img), 0u);
}

TEST(WindowReclaim, SkipsWhatItCannotRemove) {
  test_files::ScratchDir dir;
  fs::create_directories(dir / "idle-folder" / "inside");
  file_of(dir / "idle-gone.img", 7);
  EXPECT_EQ(reclaim_cache(dir.path(), {}, {}), 7u);
  EXPECT_TRUE(fs::exists(dir / "idle-folder"));
  EXPECT_EQ(reclaim_cache(dir / "no-such-folder", {}, {}), 0u);
}

}  // namespace
}  // namespace velmora
