// Recipes run as a program with the stand-in `trace`: the working copies,
// the boots in order, the exit status, and the idle-snapshot cache.
#include "cli.h"
#include "launcher_sandbox.h"
#include "sha256.h"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using launcher::contents;
using launcher::LauncherSandbox;
using launcher::put;

// Gives each test a NOR dump and a source drive with known contents, so that a later comparison
// shows whether an input was changed.
class Run : public LauncherSandbox {
 protected:
  // The base SetUp has to run first, since input and set work on the sandbox it prepares.
  void SetUp() override {
    LauncherSandbox::SetUp();
    set("FLASH", input("nor.bin", "nor").string());
    set("DISK", input("disk.img", "the source drive").string());
  }

  fs::path seen() const { return root() / "seen.img"; }
  // Sorted because a directory iterator gives names in no fixed order.
  std::vector<std::string> files_in(const fs::path& dir) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Returns what follows the first --disk=, whose length is 7. The equals sign keeps
  // --disk-writable from matching, and a list without the option gives an empty string.
  static std::string disk_of(const std::vector<std::string>& args) {
    for (const std::string& arg : args)
      if (arg.starts_with("--disk=")) return arg.substr(7);
    return {};
  }
};

TEST_F(Run, CommandLineStatuses) {
  const std::string usage(brennick::usage_text());
  // The line count and both ends are pinned here because the cases below compare against
  // usage_text itself and would not notice a change in it.
  EXPECT_EQ(std::count(usage.begin(), usage.end(), '\n'), 44);
  EXPECT_TRUE(usage.starts_with("brennick — Apple's firmware, booted under the emulator\n\n"));
  EXPECT_TRUE(usage.ends_with("`--print` shows it, and a test asserts the two agree.\n"));
  // Help is recognised only as the first word, so "nope -h" is still an unknown recipe with status
  // 2. make-disk reports its own usage error with status 1.
  const struct {
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {{}, 2, usage},
      {{"-h"}, 0, usage},
      {{"--help", "retail"}, 0, usage},
      {{"nope", "-h"}, 2, "unknown recipe `nope`\n\n" + usage},
      {{"Retail"}, 2, "unknown recipe `Retail`\n\n" + usage},
      {{"make-disk"},
       1,
       "brennick make-disk: usage: brennick make-disk IPSW OUT.img [SECTORS]\nIPSW is an iPod "
       "software-update bundle — a zip holding `Firmware-<version>` and `manifest.plist`. It is not "
       "distributed with this project.\n"},
      {{"make-disk", "--print", "a.ipsw"}, 1, "brennick make-disk: usage: brennick make-disk IPSW OUT.img [SECTORS]\n"},
  };
  for (const auto& c : cases) {
    const auto outcome = brennick_run(c.args);
    EXPECT_EQ(outcome.status, c.status) << (c.args.empty() ? "" : c.args[0]);
    EXPECT_EQ(outcome.err, c.err);
    EXPECT_EQ(outcome.out, "");
  }
  EXPECT_FALSE(fs::exists(log())) << "nothing started";
}

TEST_F(Run, RetailBootsAFreshCopyOfTheDriveAndRemovesIt) {
  set("STANDIN_SEEN_DISK", seen().string());
  const auto outcome = brennick_run({"retail", "-h", "--clock=5"});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "") << "one boot has no header";
  const auto runs = trace_runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(std::vector<std::string>(runs[0].end() - 2, runs[0].end()), (std::vector<std::string>{"-h", "--clock=5"}))
      << "an option after the recipe goes to trace";
  // The copy is already deleted at this point, so its path is taken from the recorded arguments
  // and its contents from seen().
  const fs::path copy = disk_of(runs[0]);
  EXPECT_EQ(copy.parent_path(), temp());
  EXPECT_TRUE(copy.filename().string().starts_with("ipod-retail-boot-"));
  EXPECT_EQ(contents(seen()), "the source drive") << "the copy existed during the run";
  EXPECT_TRUE(fs::is_empty(temp())) << "and is gone after it";
  EXPECT_EQ(contents(root() / "files/disk.img"), "the source drive");
}

// The first run finds no WORKDISK, nor its folder, and makes the file from DISK. The second finds
// it and must leave it alone, unlike the per-run copy, which is removed after the boot.
TEST_F(Run, AWorkdiskIsMadeOnceAndKept) {
  const fs::path kept = root() / "files/keep/work.img";
  set("WORKDISK", kept.string());
  set("STANDIN_SEEN_DISK", seen().string());
  ASSERT_EQ(brennick_run({"retail"}).status, 0);
  EXPECT_EQ(contents(kept), "the source drive") << "made from DISK when missing";

  // New contents that differ from DISK, so a fresh copy made by the second run would show at once.
  put(kept, "booted before");
  ASSERT_EQ(brennick_run({"retail"}).status, 0);
  EXPECT_EQ(contents(seen()), "booted before") << "an existing WORKDISK is booted as it is";
  EXPECT_EQ(contents(kept), "booted before");
  EXPECT_EQ(disk_of(trace_runs().back()), kept.string());
  EXPECT_TRUE(fs::is_empty(temp()));
}

// A WORKDISK that was the drive image (or a link to it), or a flash-update
// WORK/disk.img linked to its source, used to be handed to `trace` writable.
TEST_F(Run, AnInputIsNeverHandedToTraceAsItsWorkingDrive) {
  const fs::path disk = root() / "files/disk.img", nor = root() / "files/nor.bin";
  const fs::path source = input("src.img", "the update's source");
  set("SRCDISK", source.string());
  set("FW", input("Firmware-20.6.3", "FW").string());
  // A link has another path but is the same file, so comparing path texts would let it through.
  fs::create_symlink(disk, root() / "files/link-to-disk");
  fs::create_directories(root() / "files/work");
  fs::create_symlink(source, root() / "files/work/disk.img");
  const std::string workdisk_remedy =
      "`trace` would be handed it as a writable drive, and an input is never written. Point WORKDISK= at a file of "
      "its own, or leave it unset for a per-run copy.\n";
  // Three cases reach an input through WORKDISK, and the last through the image that flash-update
  // would take from its WORK folder as already built.
  const struct {
    std::string recipe;
    std::pair<std::string, fs::path> variable;
    std::string err;
  } cases[] = {
      {"retail", {"WORKDISK", disk}, disk.string() + " is the disk image (DISK=) itself: " + workdisk_remedy},
      {"retail",
       {"WORKDISK", root() / "files/link-to-disk"},
       (root() / "files/link-to-disk").string() + " is the disk image (DISK=) itself: " + workdisk_remedy},
      {"retail", {"WORKDISK", nor}, nor.string() + " is the NOR dump (FLASH=) itself: " + workdisk_remedy},
      {"flash-update",
       {"WORK", root() / "files/work"},
       (root() / "files/work/disk.img").string() +
           " is the disk image (SRCDISK=) itself: `trace` would be handed it as a writable drive, and an input is "
           "never written. Move it away, or point WORK= at a folder of its own.\n"},
  };
  for (const auto& c : cases) {
    set(c.variable.first, c.variable.second.string());
    const auto outcome = brennick_run({c.recipe});
    EXPECT_EQ(outcome.status, 1) << c.err;
    EXPECT_EQ(outcome.err, "brennick " + c.recipe + ": " + c.err);
    EXPECT_FALSE(fs::exists(log())) << "trace is never started";
    set(c.variable.first, "");
  }
  // The refusal alone would not show that an input had been written before it, so all three are
  // compared with what they held at the start.
  EXPECT_EQ(contents(disk), "the source drive");
  EXPECT_EQ(contents(nor), "nor");
  EXPECT_EQ(contents(source), "the update's source");
}

TEST_F(Run, TheCopyGoesAlsoWhenTraceCannotRun) {
  // The script is valid but has no execute permission, so starting it fails with "Permission
  // denied", a different failure from a file that is not there.
  const fs::path not_executable = input("trace-without-x", launcher::standin_script());
  const struct {
    std::string trace;
    std::string err;
  } cases[] = {
      {(root() / "missing-trace").string(),
       "brennick retail: no trace binary at " + root().string() + "/missing-trace"},
      {not_executable.string(), "brennick retail: " + not_executable.string() + ": Permission denied\n"},
  };
  for (const auto& c : cases) {
    set("TRACE", c.trace);
    const auto outcome = brennick_run({"retail"});
    EXPECT_EQ(outcome.status, 1) << c.trace;
    EXPECT_TRUE(outcome.err.starts_with(c.err)) << outcome.err;
    // Whichever way the start fails, no working copy may stay in the temporary folder.
    EXPECT_TRUE(fs::is_empty(temp())) << c.trace;
  }
}

TEST_F(Run, BootsRunInOrderWithTheirHeadersAndStopAtAFailure) {
  set("SRCDISK", input("src.img", std::string(0x8000, 's')).string());
  set("FW", input("Firmware-20.6.3", "FW").string());
  set("STANDIN_SAY", "trace speaking");
  // WORK is not set, so the image goes to ipod-flash-update in the temporary folder. The firmware
  // is written at 0x7E00, which lies inside the 0x8000-byte source.
  const auto both = brennick_run({"flash-update"});
  EXPECT_EQ(both.status, 0) << both.err;
  EXPECT_EQ(both.out, "built " + (temp() / "ipod-flash-update/disk.img").string() +
                          " — firmware partition written from " + (root() / "files/Firmware-20.6.3").string() +
                          "\n===== boot 1 =====\ntrace speaking\n===== boot 2 =====\ntrace speaking\n");
  EXPECT_EQ(trace_runs().size(), 2u);

  // The log grows with each start, so it is removed to count the second run alone.
  fs::remove(log());
  set("STANDIN_STATUS", "3");
  const auto failed = brennick_run({"flash-update"});
  EXPECT_EQ(failed.status, 3);
  // There is no "built" line this time, because the image of the first run is still in place and
  // is used again.
  EXPECT_EQ(failed.out, "===== boot 1 =====\ntrace speaking\n") << "the second boot is not started";
  EXPECT_EQ(failed.err, "");
  // The status of the first boot, 3, becomes the launcher's own, and the second boot depends on
  // the first having succeeded.
  EXPECT_EQ(trace_runs().size(), 1u);
}

// A program ended by a signal has no exit status, so the launcher reports 128 plus the signal
// number as a shell does: KILL is 9 and gives 137, TERM is 15 and gives 143, SEGV is 11 and gives
// 139.
TEST_F(Run, AChildEndedByASignalNeverCountsAsSuccess) {
  const struct {
    const char* signal;
    int status;
  } cases[] = {{"KILL", 137}, {"TERM", 143}, {"SEGV", 139}};
  for (const auto& c : cases) {
    set("STANDIN_SIGNAL", c.signal);
    const auto outcome = brennick_run({"retail"});
    EXPECT_EQ(outcome.status, c.status) << c.signal;
    EXPECT_TRUE(fs::is_empty(temp())) << c.signal;
  }
}

TEST_F(Run, FlashUpdateBuildsItsImageOnce) {
  const std::string source(0x9000, 's');
  set("SRCDISK", input("src.img", source).string());
  set("FW", input("Firmware-20.6.3", "FIRMWARE").string());
  const fs::path work = root() / "files/work";
  set("WORK", work.string());
  const auto first = brennick_run({"flash-update"});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_TRUE(first.out.starts_with("built " + (work / "disk.img").string() + " — firmware partition written from "));
  std::string expected = source;
  // The partition starts at sector 63, and 63 * 512 = 0x7E00. Just the 8 firmware bytes replace
  // the source there; what lies before and after them must be unchanged.
  expected.replace(0x7E00, 8, "FIRMWARE");
  EXPECT_EQ(contents(work / "disk.img"), expected);
  // No partly written file may remain beside the image.
  EXPECT_EQ(files_in(work), std::vector<std::string>{"disk.img"});

  // Stands for an image that earlier boots have changed. Building again would throw those changes
  // away.
  put(work / "disk.img", "written by the first boots");
  const auto second = brennick_run({"flash-update"});
  ASSERT_EQ(second.status, 0);
  EXPECT_TRUE(second.out.starts_with("===== boot 1 =====\n")) << "nothing built the second time";
  EXPECT_EQ(contents(work / "disk.img"), "written by the first boots");
}

TEST_F(Run, FlashUpdateRefusesABundleLargerThanThePartitionAndLeavesNoImage) {
  set("SRCDISK", input("src.img", std::string(0x9000, 's')).string());
  const fs::path bundle = input("Firmware-big", "");
  // The partition ends at sector 32768, so it holds (32768 - 63) * 512 = 16744960 bytes, and this
  // file is one byte larger. Growing an empty file avoids writing 16 MB of data.
  fs::resize_file(bundle, (32768 - 63) * 512 + 1);
  set("FW", bundle.string());
  const fs::path work = root() / "files/work";
  set("WORK", work.string());
  // The second attempt has to fail in the same way. If the first had left an image, the second
  // would take it as already built and boot it.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const auto outcome = brennick_run({"flash-update"});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_TRUE(outcome.err.starts_with("brennick flash-update: " + bundle.string() + ": 16744961 bytes do not fit"))
        << outcome.err;
    EXPECT_TRUE(fs::is_empty(work)) << "no image, whole or partial, for the next run to take";
  }
  EXPECT_FALSE(fs::exists(log()));
}

// The first run starts trace twice, once to write the snapshot and once to restore it. Later runs
// with the same trace program and the same snapshot point go straight to the restore.
TEST_F(Run, FromIdleBuildsItsSnapshotOnceAndRestoresIt) {
  const fs::path cache = root() / "files/cache";
  set("CACHE", cache.string());
  set("STANDIN_SEEN_DISK", seen().string());
  // The cache names carry this key, so a snapshot is tied to the exact program that wrote it.
  const std::string key = brennick::sha256_hex(contents(trace())).substr(0, 16);
  const fs::path snapshot = cache / ("idle-" + key + "-1600000000.snap");
  const fs::path drive = cache / ("idle-" + key + "-1600000000.img");

  const auto first = brennick_run({"from-idle", "--x"});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.err, "building snapshot at 1600000000 for trace " + key + " (one-off, ~80 s) …\n");
  auto runs = trace_runs();
  ASSERT_EQ(runs.size(), 2u);
  // The building boot gets 1000000 more than the snapshot point, 1600000000 + 1000000, so it runs
  // past the moment at which the snapshot is taken.
  EXPECT_EQ(runs[0][0], "1601000000");
  // Only the folder is compared here. The final names are checked through the restore option and
  // the folder listing.
  EXPECT_TRUE(runs[0].back().starts_with("--snapshot=1600000000:" + cache.string() + "/")) << runs[0].back();
  EXPECT_EQ(std::vector<std::string>(runs[1].end() - 3, runs[1].end()),
            (std::vector<std::string>{"--clock=5", "--restore=" + snapshot.string(), "--x"}));
  EXPECT_EQ(disk_of(runs[1]), drive.string());
  // Exactly the pair remains, so nothing used while building is left in the cache.
  EXPECT_EQ(files_in(cache), (std::vector<std::string>{drive.filename().string(), snapshot.filename().string()}));
  EXPECT_EQ(contents(drive), "the source drive");

  // The pair is reused without looking at the inputs again.
  fs::remove(log());
  set("FLASH", (root() / "files/gone.bin").string());
  const auto second = brennick_run({"from-idle"});
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.err, "");
  // A single start means that nothing was rebuilt, even though FLASH now names a file that does
  // not exist.
  ASSERT_EQ(trace_runs().size(), 1u);
  EXPECT_EQ(disk_of(trace_runs()[0]), drive.string());
}

TEST_F(Run, AChangedTraceGetsAPairOfItsOwn) {
  const fs::path cache = root() / "files/cache";
  set("CACHE", cache.string());
  set("SNAP_AT", "500");
  ASSERT_EQ(brennick_run({"from-idle"}).status, 0);
  // New contents give the program a new hash. The key has to be computed after this line, or it
  // would name the old pair.
  write_trace("a later build");
  const std::string key = brennick::sha256_hex(contents(trace())).substr(0, 16);
  const auto outcome = brennick_run({"from-idle"});
  ASSERT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, "building snapshot at 500 for trace " + key + " (one-off, ~80 s) …\n");
  // Each pair is one .img and one .snap, so two programs make four files.
  EXPECT_EQ(files_in(cache).size(), 4u) << "the old pair stays beside the new one";
  EXPECT_TRUE(fs::exists(cache / ("idle-" + key + "-500.snap")));
}

TEST_F(Run, AFailedSnapshotBuildLeavesNothingBehind) {
  const fs::path cache = root() / "files/cache";
  set("CACHE", cache.string());
  // The first case is a boot that ends well but writes no snapshot, so the exit status alone is
  // not enough to accept a build.
  const struct {
    const char* name;
    std::pair<std::string, std::string> env;
    std::string error;
  } cases[] = {
      {"no snapshot written", {"STANDIN_NO_SNAPSHOT", "1"}, "snapshot was not written; refusing to continue"},
      {"trace failed", {"STANDIN_STATUS", "4"}, "the snapshot build did not finish"},
      {"trace killed", {"STANDIN_SIGNAL", "INT"}, "the snapshot build did not finish"},
  };
  for (const auto& c : cases) {
    set(c.env.first, c.env.second);
    // The variable is cleared right after this run, so that each case has one cause of failure.
    const auto outcome = brennick_run({"from-idle"});
    set(c.env.first, std::nullopt);
    EXPECT_EQ(outcome.status, 1) << c.name;
    // The progress line has already been printed when the build fails, so the error is expected
    // after it.
    EXPECT_TRUE(outcome.err.ends_with("…\nbrennick from-idle: " + c.error + "\n")) << c.name << ": " << outcome.err;
    EXPECT_TRUE(fs::is_empty(cache)) << c.name;
  }
  // A restore after a failed build would have added a start to this count.
  EXPECT_EQ(trace_runs().size(), 3u) << "only the three builds ran";

  set("FLASH", (root() / "files/none.bin").string());
  // A missing input is reported by name, and the cache folder stays empty in this case as well.
  const auto missing = brennick_run({"from-idle"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("brennick from-idle: no NOR dump (FLASH=) at "), std::string::npos);
  EXPECT_TRUE(fs::is_empty(cache));
}

TEST_F(Run, TheBareNameIsTheTraceInTheCurrentFolder) {
  // A `trace` on PATH must not be the one started.
  const fs::path elsewhere = root() / "path-bin";
  // This other trace writes "wrong" to the same log, so starting it would show up among the
  // recorded runs. PATH keeps the system folders for the tools the scripts need.
  fs::create_directories(elsewhere);
  put(elsewhere / "trace", "#!/bin/sh\necho wrong >>\"$STANDIN_LOG\"\n");
  fs::permissions(elsewhere / "trace", fs::perms::owner_all);
  set("PATH", elsewhere.string() + ":/usr/bin:/bin");
  // Moved, not copied: with no trace beside the launcher, the bare name has to be looked up in the
  // current folder.
  fs::rename(trace(), work() / "trace");
  // This run comes before OSOS is set and fails on the missing file. The single start counted
  // below therefore belongs to the run after it.
  const auto outcome = brennick_run({"warm"});
  set("OSOS", input("os.bin").string());
  EXPECT_EQ(outcome.status, 1) << "OSOS is missing";
  const auto started = brennick_run({"warm"});
  EXPECT_EQ(started.status, 0) << started.err;
  ASSERT_EQ(trace_runs().size(), 1u);
  EXPECT_EQ(trace_runs()[0][0], "600000000");

  fs::remove(work() / "trace");
  const auto none = brennick_run({"warm"});
  EXPECT_EQ(none.status, 1);
  // Even with a trace still on PATH, the error names ./trace.
  EXPECT_TRUE(none.err.starts_with("brennick warm: no trace binary at ./trace\n")) << none.err;
}

TEST_F(Run, SetupAndMakeDiskReportFailuresWithTheirPrefix) {
  // A regular file where a folder is needed: no data folder can be created below it, so saving
  // fails with "Not a directory".
  put(root() / "a-file", "");
  set("VELMORA_DATA", (root() / "a-file/data").string());
  const fs::path small = input("small.bin", "tiny");
  // The second argument is what the user types, one answer per line. The file holds just four
  // bytes, which makes setup ask whether to use it anyway. The save fails only after the questions
  // have been answered.
  const auto unwritable = brennick_run({"setup"}, small.string() + "\ny\n-\n");
  EXPECT_EQ(unwritable.status, 1);
  EXPECT_EQ(unwritable.err, "brennick setup: " + (root() / "a-file/data").string() + ": Not a directory\n");
  EXPECT_TRUE(unwritable.out.ends_with("  Use it anyway? [y/N] drive image, or an .ipsw to build one from\n  path: \n"))
      << unwritable.out;

  set("VELMORA_DATA", (root() / "data").string());
  // Answering no ends setup with status 1 and saves nothing, without going on to the drive
  // question.
  const auto refused = brennick_run({"setup"}, small.string() + "\nno\n");
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "brennick setup: nothing saved\n");
  // Setup saves its answers here even with --print, so that option does not turn it into a dry
  // run.
  const auto saved = brennick_run({"setup", "--print"}, small.string() + "\nyes\n\n");
  EXPECT_EQ(saved.status, 0) << saved.err;
  EXPECT_NE(contents(root() / "data/settings.txt").find("flash = " + small.string() + "\n"), std::string::npos);

  // make-disk returns its error without a prefix, as its own tests show; the launcher puts the
  // command name in front.
  const auto sectors = brennick_run({"make-disk", "a.ipsw", "out.img", "0x100"});
  EXPECT_EQ(sectors.status, 1);
  EXPECT_EQ(sectors.err, "brennick make-disk: SECTORS: invalid digit found in string\n");
}

}  // namespace
