/*
 * Checks which files reclaim_cache deletes from a cache folder and the byte count it returns. Each
 * test fills a scratch folder with entries of known size, makes the call, then compares the sum
 * and looks at what is left on disk. Together the tests hold it to a narrow rule: a regular file
 * goes only if its whole name fits the pattern, it is not one of the two paths to keep, and the
 * image of its pair is not locked.
 */
#include "reclaim.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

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
  // Only the bb pair counts: 300 + 4000 = 4300.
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
  fs::create_directories(dir / "idle-00000000000000cc.img" / "inside");
  file_of(dir / "idle-00000000000000dd.snap", 7);
  // Empty keep paths spare nothing, so the 7 bytes go. The folder named like an image stays and
  // adds nothing to the sum.
  EXPECT_EQ(reclaim_cache(dir.path(), {}, {}), 7u);
  EXPECT_TRUE(fs::exists(dir / "idle-00000000000000cc.img" / "inside"));
  EXPECT_EQ(reclaim_cache(dir / "no-such-folder", {}, {}), 0u);
}

// Every entry that began with "idle-" used to go, the files of a machine that
// was still running and the user's own among them.
TEST(WindowReclaim, LeavesWhatIsNotItsOwnOrStillInUse) {
  test_files::ScratchDir dir;
  const fs::path running_img = dir / "idle-00000000000000ee.img";
  const fs::path running_snap = dir / "idle-00000000000000ee.snap";
  file_of(running_img, 100);
  file_of(running_snap, 200);
  // A flock belongs to the open file description, so this descriptor conflicts with a separate
  // open of the image even inside one process.
  const int held = ::open(running_img.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0) << "another machine's hold on its drive";

  file_of(dir / "idle-notes.txt", 1);
  file_of(dir / "idle-00000000000000FF.img", 1);   // not lower-case
  file_of(dir / "idle-00000000000000ff.img.bak", 1);
  file_of(dir / "idle-0000000000000ff.img", 1);    // fifteen digits
  fs::create_directories(dir / "idle-0000000000000011.snap");
  file_of(dir / "elsewhere.img", 5);
  fs::create_symlink(dir / "elsewhere.img", dir / "idle-0000000000000022.img");

  // The .snap carries no lock of its own; it stays because the .img beside it is held.
  EXPECT_EQ(reclaim_cache(dir.path(), {}, {}), 0u);
  // symlink_status looks at the link itself, so a deleted link would show even though its target
  // remains.
  for (const char* name : {"idle-00000000000000ee.img", "idle-00000000000000ee.snap", "idle-notes.txt",
                           "idle-00000000000000FF.img", "idle-00000000000000ff.img.bak", "idle-0000000000000ff.img",
                           "idle-0000000000000011.snap", "idle-0000000000000022.img", "elsewhere.img"})
    EXPECT_TRUE(fs::exists(fs::symlink_status(dir / name))) << name;

  ::close(held);
  EXPECT_EQ(reclaim_cache(dir.path(), {}, {}), 300u) << "once its machine lets go, the pair goes";
}

}  // namespace
}  // namespace velmora
