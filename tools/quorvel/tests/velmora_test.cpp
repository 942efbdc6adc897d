// The velmora program itself, started with an environment of its own: the
// usage text, the release check through a stand-in curl on PATH, and the
// dispatch to a run with no window or to the window.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "arm_fixture.h"
#include "cache_paths.h"
#include "config.h"
#include "hostile_files.h"
#include "program_run.h"
#include "sandbox.h"
#include "usage.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// The status stays -1 when the program could not be started, which no exit status can equal.
struct Ran {
  int status = -1;
  std::string out;
  std::string err;
};

// Gives each test a private PATH folder, data folder and home under the sandbox root. Tests change
// the members first and then call velmora() or start(), which build the environment anew each
// time, so a change takes effect from the next run on.
struct Program : sandbox::Sandbox {
  fs::path bin;   // first on the program's PATH
  fs::path data;  // its VELMORA_DATA
  // Entries of the form NAME=value, added last, so they replace a variable of the same name. Each
  // needs its equals sign.
  std::vector<std::string> extra_env;

  void SetUp() override {
    Sandbox::SetUp();
    bin = root() / "bin";
    data = root() / "data";
    fs::create_directories(bin);
  }

  // The program's environment, the sanitizers' settings passed on.
  programs::Environment environment() const {
    programs::Environment env = {{"PATH", bin.string() + ":/usr/bin:/bin"},
                                 {"HOME", (root() / "home").string()},
                                 {"VELMORA_DATA", data.string()},
                                 {"XDG_DATA_HOME", (root() / "share").string()},
                                 {"XDG_CONFIG_HOME", (root() / "config").string()},
                                 {"TMPDIR", (root() / "tmp").string()}};
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
      if (const char* value = ::getenv(name)) env[name] = value;
    for (const std::string& variable : extra_env) {
      // Splits at the first equals sign, so a value may contain more of them.
      const size_t equals = variable.find('=');
      env[variable.substr(0, equals)] = variable.substr(equals + 1);
    }
    return env;
  }

  // Starts the program with its output going to `tag`.out and `tag`.err in
  // the sandbox; gives its process id.
  pid_t start(const std::vector<std::string>& args, const std::string& tag) {
    std::vector<std::string> env;
    for (const auto& [name, value] : environment()) env.push_back(name + "=" + value);
    std::vector<std::string> argv = {VELMORA_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    // These hold pointers into the strings of argv and env, so both vectors must stay unchanged
    // until posix_spawn returns. The null entry after the last pointer is how the new program
    // finds the end of each list.
    std::vector<char*> argv_c, env_c;
    for (auto& a : argv) argv_c.push_back(a.data());
    argv_c.push_back(nullptr);
    for (auto& e : env) env_c.push_back(e.data());
    env_c.push_back(nullptr);

    const fs::path out = root() / (tag + ".out"), err = root() / (tag + ".err");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // An empty standard input keeps the program from waiting on the terminal of whoever runs the
    // tests.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The program starts in the sandbox root, so relative paths it uses are resolved there and not
    // in the folder the tests run from.
    posix_spawn_file_actions_addchdir_np(&actions, root().c_str());
    pid_t pid = 0;
    // This takes argv[0] as a path and does not search PATH. It returns an error number, and
    // start() turns a failure into -1 for its caller.
    const int spawned = posix_spawn(&pid, argv_c[0], &actions, nullptr, argv_c.data(), env_c.data());
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(spawned, 0);
    return spawned == 0 ? pid : -1;
  }

  // Runs the program to its end, waiting without a time limit. Each call writes run.out and
  // run.err afresh, so only the returned Ran keeps the output of an earlier run.
  Ran velmora(const std::vector<std::string>& args) {
    Ran ran;
    const pid_t pid = start(args, "run");
    if (pid < 0) return ran;
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    // The exit status below has a meaning only if the program ended by itself. A death by signal
    // fails here.
    EXPECT_TRUE(WIFEXITED(status));
    ran.status = WEXITSTATUS(status);
    ran.out = sandbox::contents(root() / "run.out");
    ran.err = sandbox::contents(root() / "run.err");
    return ran;
  }

  // A curl that answers `body` and leaves a mark that it was asked.
  void fake_curl(const std::string& body) {
    sandbox::put(root() / "body", body);
    sandbox::put(bin / "curl", "#!/bin/sh\ntouch '" + (root() / "asked").string() + "'\ncat '" +
                                   (root() / "body").string() + "'\n");
    fs::permissions(bin / "curl", fs::perms::owner_all);
  }

  // The boot ROM fixture as a 1 MiB dump and a sparse 16 MiB drive.
  std::pair<fs::path, fs::path> images() {
    auto rom = arm_fixture::image("quorvel_boot_rom");
    // Fills up with FF, the value of erased NOR flash, to 1 << 20 = 1048576 bytes.
    rom.resize(1 << 20, 0xFF);
    const fs::path flash = root() / "nor.bin", disk = root() / "ref.img";
    sandbox::put(flash, std::string(rom.begin(), rom.end()));
    // An empty file is made first and then lengthened. The 16 MiB are a hole that reads as zeros
    // and takes almost no disk space.
    sandbox::put(disk, "");
    fs::resize_file(disk, 16 << 20);
    return {flash, disk};
  }
};

TEST_F(Program, HelpPrintsTheUsageTextOnly) {
  fake_curl(R"({"tag_name":"v9"})");
  // The help option comes second here and still wins: the update check that stands before it must
  // not ask curl.
  const Ran ran = velmora({"--check-update", "--help"});
  EXPECT_EQ(ran.status, 0);
  EXPECT_EQ(ran.out, usage_text());
  EXPECT_EQ(ran.err, "");
  EXPECT_FALSE(fs::exists(root() / "asked"));
}

TEST_F(Program, CheckUpdateAsksCurlOnThePath) {
  fake_curl(R"({"tag_name": "v0.5.0", "html_url": "https://h/r/v0.5.0"})");
  Ran ran = velmora({"--check-update"});
  EXPECT_EQ(ran.status, 0);
  EXPECT_EQ(ran.out, "v0.5.0 is available. You have 0.4.0. https://h/r/v0.5.0\n");

  // Without this the mark of the first run would still be there, and the check at the end would
  // say nothing about the second.
  fs::remove(root() / "asked");
  // The spaces make the repository unusable, so the program reports no answer without calling
  // curl. The status is 0 all the same: a check without an answer is not a failed run.
  extra_env = {"VELMORA_UPDATE_REPO=not a repository"};
  ran = velmora({"--check-update"});
  EXPECT_EQ(ran.status, 0);
  EXPECT_EQ(ran.out.rfind("No answer from GitHub.", 0), 0u) << ran.out;
  EXPECT_FALSE(fs::exists(root() / "asked"));
}

TEST_F(Program, WindowlessRunWithoutItsFiles) {
  const Ran ran = velmora({"--selftest", "--flash=" + (root() / "a").string(), "--disk=" + (root() / "b").string()});
  // Status 2 stands for missing files or a bad option, while 1 is used for a run that fails later.
  // Both missing files are named in one go, ahead of the longer explanation.
  EXPECT_EQ(ran.status, 2);
  EXPECT_EQ(ran.out, "");
  EXPECT_EQ(ran.err.rfind("no NOR dump at " + (root() / "a").string() + "\nno disk image at " +
                              (root() / "b").string() + "\n\nThis emulator needs two files",
                          0),
            0u)
      << ran.err;
}

TEST_F(Program, HeadlessRunUsesTheCachedWorkingDrive) {
  const auto [flash, disk] = images();
  const Ran ran = velmora({"--headless=2000", "--flash=" + flash.string(), "--disk=" + disk.string()});
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.out.rfind("headless: ", 0), 0u) << ran.out;
  // The test works out the cache path by itself from the two images and the default settings. If
  // the program derived another path, the file would not be found here.
  const CachePaths cached = cache_paths_in(data, flash, disk, emu::DEFAULT_CLOCK, emu::DEFAULT_SNAP_AT);
  EXPECT_TRUE(fs::exists(cached.workdisk)) << "the program carries the same model text as this test";

  // The folder "own" does not exist yet, so the program has to create the parent folder of the
  // drive as well.
  const fs::path own = root() / "own" / "drive.img";
  EXPECT_EQ(velmora({"--headless=2000", "--flash=" + flash.string(), "--disk=" + disk.string(),
                     "--workdisk=" + own.string()})
                .status,
            0);
  EXPECT_TRUE(fs::exists(own));
}

// A window-less run whose machine could not be built used to print nothing
// and end with status 0.
TEST_F(Program, AMachineThatCannotBeBuiltFailsTheRun) {
  const auto [flash, disk] = images();
  // The dump is read before the run, so that the comparison at the end shows that the refused
  // clone left every byte as it was.
  const std::string nor = sandbox::contents(flash);
  const Ran ran = velmora({"--headless=2000", "--flash=" + flash.string(), "--disk=" + disk.string(),
                           "--workdisk=" + flash.string()});
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.out, "");
  EXPECT_EQ(ran.err, "cloning " + disk.string() + " -> " + flash.string() +
                         ": the working drive is the NOR dump itself, which is never written; choose another working "
                         "drive\n");
  EXPECT_EQ(sandbox::contents(flash), nor);
}

// Two runs on the same files used to write one working drive at once.
TEST_F(Program, ASecondProcessOnTheSameWorkingDriveIsRefused) {
  const auto [flash, disk] = images();
  const std::vector<std::string> files = {"--flash=" + flash.string(), "--disk=" + disk.string()};
  const fs::path drive = cache_paths_in(data, flash, disk, emu::DEFAULT_CLOCK, emu::DEFAULT_SNAP_AT).workdisk;
  // The power cycle is never reached, so the first run goes on until it is ended.
  std::vector<std::string> forever = files;
  // The first run gets no --headless count, so nothing else ends it in the time of this test.
  forever.push_back("--power-cycle-at=1000000000000000");
  const pid_t first = start(forever, "first");
  ASSERT_GT(first, 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool held = false;
  while (!held && std::chrono::steady_clock::now() < deadline) {
    // Opened without O_CREAT, so that the probe never creates the drive itself. Until the first
    // run has made it, the open fails and the loop tries again.
    const int fd = ::open(drive.c_str(), O_RDONLY | O_CLOEXEC);
    // A refused non-blocking lock means that another process holds the drive. If the lock is
    // granted instead, nobody held it, and closing the descriptor gives it back before the next
    // try.
    held = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    if (fd >= 0) ::close(fd);
    if (!held) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const std::string before = held ? sandbox::contents(drive) : "";
  std::vector<std::string> second = files;
  second.push_back("--headless=2000");
  const Ran ran = velmora(second);
  const std::string after = sandbox::contents(drive);
  ::kill(first, SIGKILL);
  ::waitpid(first, nullptr, 0);
  // Asserted only after the first run has been killed and waited for. A failed assertion leaves
  // the test at once, and would otherwise leave the endless run behind.
  ASSERT_TRUE(held) << "the first run never took its drive: " << sandbox::contents(root() / "first.err");
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.out, "");
  EXPECT_EQ(ran.err, drive.string() +
                         " is in use: another running velmora (or another program) holds this working drive, and two "
                         "machines writing one drive would corrupt it, so this machine does not start. Close the "
                         "other one first.\n");
  EXPECT_EQ(after, before) << "the second run never writes the drive";
}

// Pipes, folders, devices, huge files, names and files with terminal
// escapes, and each way a machine cannot be built: each run ends at once
// with its reason and status, in little memory, printing no control
// character raw. A pipe used to block a run for ever; a folder, an
// unbuildable machine and a full file system ended silently with status 0.
TEST_F(Program, BadInputEndsWithItsReasonAndPrintsNoControlCharacter) {
  const auto [flash, disk] = images();
  const fs::path f = root() / "files";
  fs::create_directories(f / "folder");
  // Nobody ever writes to this pipe, so a plain open for reading would wait for ever.
  ASSERT_EQ(::mkfifo((f / "pipe").c_str(), 0600), 0);
  sandbox::put(f / "evil-nor.bin", hostile::nor_dump());
  sandbox::put(f / "huge.bin", "not a snapshot");
  // The file is lengthened to 10 GiB as a hole, which costs no disk space. A run that read it
  // whole would show in its peak memory.
  fs::resize_file(f / "huge.bin", uint64_t(10) << 30);
  fs::create_symlink(f / "nowhere", f / "dangling");
  const std::string named = (f / ("nor" + hostile::ESCAPES + ".bin")).string();
  // The form in which the name must be printed: each control character as a backslash, x and two
  // hex digits, the rest unchanged. The raw name is what goes on the command line.
  const std::string named_shown = (f / "nor\\x1b]0;pwned\\x07\\x1b[2J.bin").string();
  const std::string headless = "--headless=2000", files = "--flash=" + flash.string(), drive = "--disk=" + disk.string();
  const std::string pipe = (f / "pipe").string(), folder = (f / "folder").string();
  // The text in `says` may appear anywhere in the output or error text. The last member marks the
  // cases where a bad snapshot is left aside and the machine runs anyway; they end with status 0
  // and get the higher memory bound.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string says;
    bool runs_a_machine = false;
  } cases[] = {
      {{"--check-images", "--flash=" + pipe, "--disk=" + pipe}, 1,
       "NOR dump    UNREADABLE  " + pipe + "\n             cannot read this file: a named pipe (FIFO), not a file\n"
       "disk image  UNREADABLE  " + pipe + "\n             cannot read the first sector: a named pipe (FIFO), not a file\n"},
      {{"--check-images", "--flash=/dev/zero", "--disk=" + folder}, 1,
       "cannot read this file: a character device, not a file"},
      {{"--check-images", "--flash=" + (f / "evil-nor.bin").string(), drive}, 1,
       "images at 0x10000000: disk · \\x1b[\\x9b\\x7f\n             Bootloader UI Shell \\x1b]0;pwned\\x07\\x1b[2J 2.4\n"},
      {{headless, "--flash=" + pipe, drive}, 1, pipe + ": a named pipe (FIFO), not a file\n"},
      {{headless, "--flash=/dev/zero", drive}, 1, "/dev/zero: a character device, not a file\n"},
      {{headless, "--flash=" + folder, drive}, 1, folder + ": a folder, not a file\n"},
      {{headless, "--flash=" + (f / "huge.bin").string(), drive}, 1, "huge.bin: File too large\n"},
      {{headless, files, "--disk=" + pipe}, 1, "cloning " + pipe + " -> "},
      {{headless, files, drive, "--workdisk=" + disk.string()}, 1,
       "the working drive is the reference drive image itself"},
      {{headless, files, drive, "--workdisk=" + (f / "dangling").string()}, 1, "disk: No such file or directory\n"},
      {{headless, files, drive, "--workdisk=" + folder}, 1, "disk: a folder, not a file\n"},
      {{headless, files, drive, "--workdisk="}, 1, " -> : No such file or directory\n"},
      {{headless, files, drive, "--workdisk=" + std::string(5000, 'w')}, 1, "File name too long\n"},
      {{headless, files, drive, "--snapshot=" + pipe}, 0, pipe + " is a named pipe (FIFO), not a file: it is left", true},
      {{headless, files, drive, "--snapshot=" + (f / "huge.bin").string()}, 0,
       "huge.bin is not a snapshot (it does not begin with \"IPODSNP4\")", true},
      {{headless, "--flash=" + named, drive}, 2, "no NOR dump at " + named_shown + "\n"},
      {{headless, files, drive, "--probe=" + hostile::ESCAPES}, 2, "--probe=\\x1b]0;pwned\\x07\\x1b[2J: expected"},
  };
  // A machine sets its own memory aside; a bad input adds nothing to it.
  const auto good = programs::run({VELMORA_EXE, headless, files, drive}, environment(), root());
  // The good run is the measure for the cases below. Without it their memory bound would mean
  // nothing, so the test stops here if it fails.
  ASSERT_EQ(good.status, 0) << good.err;
  for (const Case& c : cases) {
    std::vector<std::string> argv = {VELMORA_EXE};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto ran = programs::run(argv, environment(), root());
    // Cut to 200 characters because one case passes a path of 5000.
    SCOPED_TRACE(c.args.back().substr(0, 200));
    EXPECT_FALSE(ran.timed_out);
    EXPECT_EQ(ran.status, c.status) << ran.out << ran.err;
    EXPECT_NE((ran.out + ran.err).find(c.says), std::string::npos) << ran.out << ran.err;
    // A case that runs a machine may use 64 MiB more than the good run. The others must stay under
    // 200 MiB, far below the 10 GiB file.
    EXPECT_LT(ran.peak_rss_kb, c.runs_a_machine ? good.peak_rss_kb + 64 * 1024 : 200 * 1024);
    for (const std::string* stream : {&ran.out, &ran.err}) {
      const auto at = programs::raw_control(*stream);
      // The position is read only when the check fails, and then it has a value, since gtest
      // evaluates the message on failure alone.
      EXPECT_FALSE(at) << "a raw control character at " << *at << " of:\n" << *stream;
    }
  }
  // A size still at 10 GiB shows that the run given this file as its snapshot did not replace it
  // with one of its own.
  EXPECT_EQ(fs::file_size(f / "huge.bin"), uint64_t(10) << 30) << "what is no snapshot is never written over";
}

// A file system that mounts while the test holds it, and goes with it.
struct SmallFileSystem {
  fs::path where;
  bool mounted = false;
  SmallFileSystem(fs::path at, const char* size) : where(std::move(at)) {
    // The mount point must exist before the mount. Mounting needs rights that a test run may lack,
    // so a failure is only recorded in `mounted` and the test decides what to do.
    fs::create_directories(where);
    mounted = ::mount("tmpfs", where.c_str(), "tmpfs", 0, size) == 0;
  }
  ~SmallFileSystem() {
    // Runs when the test body ends, before the fixture is torn down, so the sandbox no longer
    // contains a mount by then. The detach flag lets this succeed even while something still uses
    // the file system.
    if (mounted) ::umount2(where.c_str(), MNT_DETACH);
  }
};

TEST_F(Program, AFullFileSystemFailsTheRunWithItsReason) {
  const SmallFileSystem full(root() / "full", "size=1m");
  if (!full.mounted) GTEST_SKIP() << "no file system can be mounted here";
  const auto [flash, disk] = images();
  // images() makes a drive that is one large hole, and a sparse copy of that could fit. Two MiB of
  // real data cannot fit into 1 MiB, so the clone must run out of space.
  sandbox::put(disk, std::string(2 << 20, 'd'));  // more data than the file system holds
  fs::resize_file(disk, 16 << 20);
  // Moves the cache onto the small file system. environment() reads this member at the start of
  // the run, so setting it after SetUp is enough.
  data = full.where / "data";
  const Ran ran = velmora({"--headless=2000", "--flash=" + flash.string(), "--disk=" + disk.string()});
  EXPECT_EQ(ran.status, 1);
  const fs::path drive = cache_paths_in(data, flash, disk, emu::DEFAULT_CLOCK, emu::DEFAULT_SNAP_AT).workdisk;
  EXPECT_EQ(ran.err, "cloning " + disk.string() + " -> " + drive.string() + ": No space left on device\n");
  // The data folder itself was created and remains; is_empty would throw if it were missing.
  EXPECT_TRUE(fs::is_empty(data)) << "no partial copy is left";
}

TEST_F(Program, NoWindowlessModeOpensTheWindow) {
  // No display in this environment: the window cannot be created.
  const Ran ran = velmora({"--headless=1e9"});
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.err.rfind("Error: ", 0), 0u) << ran.err;
}

}  // namespace
}  // namespace velmora
