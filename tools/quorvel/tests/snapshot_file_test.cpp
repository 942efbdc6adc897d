// The idle snapshot's file: what its path may hold, and a writer killed at
// any moment.
#include "snapshot_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "atomic_file.h"
#include "emu_files.h"

namespace emu {
namespace {

namespace fs = std::filesystem;
using testing::EmuFiles;

// The size must be at least 8, since the magic is copied in whatever the size is. An image of 16
// bytes is 8 of magic and 8 of fill, and the fill is what tells two images of one size apart.
std::vector<uint8_t> image_of(size_t size, uint8_t fill) {
  std::vector<uint8_t> image(size, fill);
  std::memcpy(image.data(), "IPODSNP4", 8);
  return image;
}

// The partial files in the folder, or those of one writer.
std::vector<std::string> partial_files(const fs::path& folder, std::optional<pid_t> writer = std::nullopt) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename();
    // A name that is not a partial file's yields no writer and is skipped. With a writer given,
    // that process's files alone are kept.
    const auto of = platform::partial_writer(name);
    if (of && (!writer || of == writer)) names.push_back(name);
  }
  return names;
}

TEST(SnapshotFile, WhatThePathHolds) {
  EmuFiles files("snapfile");
  const fs::path& d = files.dir;
  Config config = files.config;
  fs::create_directories(config.workdisk.parent_path());
  // The working drive is all zeros, so it would fail the magic check as well. Its row expects the
  // working-drive text, which holds only if a path is compared with the program's own files before
  // its content is judged.
  EmuFiles::write(config.workdisk, std::vector<uint8_t>(4096, 0));
  EmuFiles::write(d / "old.snap", image_of(64, 1));
  EmuFiles::write(d / "empty", {});
  EmuFiles::write(d / "notes.txt", {'n', 'o', 't', 'e', 's'});
  EmuFiles::write(d / "short", {'I', 'P', 'O'});
  fs::create_directories(d / "folder");
  ASSERT_EQ(::mkfifo((d / "pipe").c_str(), 0600), 0);
  fs::create_symlink(d / "old.snap", d / "to-snap");
  fs::create_symlink(config.disk, d / "to-reference");
  fs::create_symlink(d / "nowhere", d / "dangling");

  using Kind = SnapshotPlace::Kind;
  // Builds the text for a name directly in the test folder. The flash and disk rows therefore rely
  // on those files being nor.bin and ref.img there, while the working drive's row spells out its
  // own path.
  const auto left = [&](const char* name, const char* why) {
    return (d / name).string() + " " + why + ": it is left as it is, and this run writes no snapshot.";
  };
  struct Case {
    fs::path path;
    Kind kind;
    std::string refusal;
  } cases[] = {
      {d / "missing.snap", Kind::Missing, ""},
      {d / "empty", Kind::Empty, ""},
      {d / "old.snap", Kind::Image, ""},
      {d / "to-snap", Kind::Image, ""},
      {d / "notes.txt", Kind::Refused, left("notes.txt", "is not a snapshot (it does not begin with \"IPODSNP4\")")},
      {d / "short", Kind::Refused, left("short", "is not a snapshot (it does not begin with \"IPODSNP4\")")},
      {config.flash, Kind::Refused, left("nor.bin", "is the NOR dump, not a snapshot")},
      {config.disk, Kind::Refused, left("ref.img", "is the reference drive image, not a snapshot")},
      {d / "to-reference", Kind::Refused, left("to-reference", "is the reference drive image, not a snapshot")},
      {config.workdisk, Kind::Refused,
       config.workdisk.string() + " is the working drive, not a snapshot: it is left as it is, and this run writes "
                                  "no snapshot."},
      {d / "folder", Kind::Refused, left("folder", "is a folder, not a file")},
      {d / "pipe", Kind::Refused, left("pipe", "is a named pipe (FIFO), not a file")},
      {d / "dangling", Kind::Refused, left("dangling", "is a link that leads nowhere, not a file")},
  };
  for (const Case& c : cases) {
    // Nothing but the snapshot path changes from row to row, so the flash, disk and working drive
    // stay in place to be recognised, directly or through a link.
    config.snapshot = c.path;
    const SnapshotPlace place = judge_snapshot(config);
    EXPECT_EQ(place.kind, c.kind) << c.path;
    EXPECT_EQ(place.refusal, c.refusal) << c.path;
  }
}

TEST(SnapshotFile, WritesThroughALinkAndLeavesNoPartialFile) {
  EmuFiles files("snapwrite");
  const fs::path real = files.dir / "real.snap", link = files.dir / "idle.snap";
  EmuFiles::write(real, image_of(64, 1));
  fs::create_symlink(real, link);
  const auto image = image_of(128, 2);
  ASSERT_TRUE(write_snapshot(link, image).has_value());
  // A rename onto the link's own path would put a plain file in its place, so the writer has to
  // find the link's target first and replace that.
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(EmuFiles::read(real), std::string(image.begin(), image.end()));
  EXPECT_TRUE(partial_files(files.dir).empty());
  EXPECT_EQ(*read_snapshot(link), image);
}

// The snapshot used to be written in place: a writer killed part-way left a
// torn image under the final name, in place of a good one.
TEST(SnapshotFile, AWriterKilledAtAnyByteLeavesTheOldImageOrTheNewOneWhole) {
  EmuFiles files("snapkill");
  const fs::path snap = files.dir / "idle.snap";
  // The two sizes must differ: the wait loop below takes a final name that is no longer 8 MiB as a
  // sign that the writer has touched it.
  const auto old_image = image_of(8 << 20, 0x11);
  const auto new_image = image_of(48 << 20, 0x22);
  const std::string old_text(old_image.begin(), old_image.end()), new_text(new_image.begin(), new_image.end());
  // The seed is the process id, so the kill points vary from run to run. The failure message
  // prints the chosen byte for that reason.
  std::mt19937 random(::getpid());
  int killed_while_writing = 0;
  for (int round = 0; round < 6; ++round) {
    // Puts the old image back, since a writer that finished in the round before has left the new
    // one.
    EmuFiles::write(snap, old_image);
    const uint64_t kill_at = std::uniform_int_distribution<uint64_t>(1, new_image.size() - 1)(random);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit, which runs no exit handlers and does not flush output
    // buffers copied from the parent by the fork.
    if (child == 0) ::_exit(write_snapshot(snap, new_image).has_value() ? 0 : 1);
    // Wait until the partial file holds at least `kill_at` bytes, or the
    // writer has finished; a slow machine only makes the wait longer.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool exited = false;
    // If the deadline passes, the loop ends with `exited` still false, so the child is killed and
    // reaped like one that was caught.
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      // With WNOHANG the call returns 0 while the child runs. Once it returns the child's id the
      // child is reaped, and the id must not be signalled any more, hence the flag.
      if (::waitpid(child, &status, WNOHANG) == child) {
        exited = true;
        break;
      }
      // Far enough: the writer's partial file, or (for a writer that wrote
      // in place) the final name, has grown past the chosen byte.
      const auto grown = [&](const fs::path& path) {
        struct stat st {};
        // The partial file can be renamed away between the listing and this call. The failed stat
        // then counts as not grown, and the next turn looks again.
        return ::stat(path.c_str(), &st) == 0 && uint64_t(st.st_size) >= kill_at;
      };
      // The size comparison has to come first. The old image already has 8388608 bytes, so with a
      // kill point of 1000000 it would pass as grown before the writer had done anything.
      bool far_enough = fs::file_size(snap) != old_image.size() && grown(snap);
      // Asks for this child's files alone, because a partial file left by a writer killed in an
      // earlier round could already be past the chosen byte.
      for (const std::string& name : partial_files(files.dir, child)) far_enough = far_enough || grown(files.dir / name);
      if (far_enough) break;
      std::this_thread::yield();
    }
    if (!exited) {
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
      ++killed_while_writing;
    }
    const std::string now = EmuFiles::read(snap);
    EXPECT_TRUE(now == old_text || now == new_text)
        << "round " << round << ": " << now.size() << " bytes under the final name, killed at " << kill_at;
  }
  EXPECT_GT(killed_while_writing, 0) << "no writer was caught part-way";
  // The next write sweeps what the killed writers left.
  ASSERT_TRUE(write_snapshot(snap, old_image).has_value());
  EXPECT_TRUE(partial_files(files.dir).empty());
}

TEST(SnapshotFile, ReadsOnlyFilesOfASnapshotsSize) {
  EmuFiles files("snapread");
  const fs::path big = files.dir / "big.snap";
  EmuFiles::write(big, image_of(16, 3));
  // The file keeps its valid magic and grows to one byte over the limit, so the size is the only
  // ground for refusing it.
  fs::resize_file(big, MAX_SNAPSHOT_BYTES + 1);
  EXPECT_FALSE(read_snapshot(big));
  EXPECT_FALSE(read_snapshot(files.dir / "missing.snap"));
  EXPECT_FALSE(read_snapshot(files.dir));
}

}  // namespace
}  // namespace emu
