// The velmora program itself, started with an environment of its own: the
// usage text, the release check through a stand-in curl on PATH, and the
// dispatch to a run with no window or to the window.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "arm_fixture.h"
#include "cache_paths.h"
#include "config.h"
#include "sandbox.h"
#include "usage.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

struct Ran {
  int status = -1;
  std::string out;
  std::string err;
};

struct Program : sandbox::Sandbox {
  fs::path bin;   // first on the program's PATH
  fs::path data;  // its VELMORA_DATA
  std::vector<std::string> extra_env;

  void SetUp() override {
    Sandbox::SetUp();
    bin = root() / "bin";
    data = root() / "data";
    fs::create_directories(bin);
  }

  // Starts the program with its output going to `tag`.out and `tag`.err in
  // the sandbox; gives its process id.
  pid_t start(const std::vector<std::string>& args, const std::string& tag) {
    std::vector<std::string> env = {"PATH=" + bin.string() + ":/usr/bin:/bin",
                                    "HOME=" + (root() / "home").string(),
                                    "VELMORA_DATA=" + data.string(),
                                    "XDG_DATA_HOME=" + (root() / "share").string(),
                                    "XDG_CONFIG_HOME=" + (root() / "config").string(),
                                    "TMPDIR=" + (root() / "tmp").string()};
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    std::vector<std::string> argv = {VELMORA_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> argv_c, env_c;
    for (auto& a : argv) argv_c.push_back(a.data());
    argv_c.push_back(nullptr);
    for (auto& e : env) env_c.push_back(e.data());
    env_c.push_back(nullptr);

    const fs::path out = root() / (tag + ".out"), err = root() / (tag + ".err");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, root().c_str());
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv_c[0], &actions, nullptr, argv_c.data(), env_c.data());
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(spawned, 0);
    return spawned == 0 ? pid : -1;
  }

  Ran velmora(const std::vector<std::string>& args) {
    Ran ran;
    const pid_t pid = start(args, "run");
    if (pid < 0) return ran;
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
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
    rom.resize(1 << 20, 0xFF);
    const fs::path flash = root() / "nor.bin", disk = root() / "ref.img";
    sandbox::put(flash, std::string(rom.begin(), rom.end()));
    sandbox::put(disk, "");
    fs::resize_file(disk, 16 << 20);
    return {flash, disk};
  }
};

TEST_F(Program, HelpPrintsTheUsageTextOnly) {
  fake_curl(R"({"tag_name":"v9"})");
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

  fs::remove(root() / "asked");
  extra_env = {"VELMORA_UPDATE_REPO=not a repository"};
  ran = velmora({"--check-update"});
  EXPECT_EQ(ran.status, 0);
  EXPECT_EQ(ran.out.rfind("No answer from GitHub.", 0), 0u) << ran.out;
  EXPECT_FALSE(fs::exists(root() / "asked"));
}

TEST_F(Program, WindowlessRunWithoutItsFiles) {
  const Ran ran = velmora({"--selftest", "--flash=" + (root() / "a").string(), "--disk=" + (root() / "b").string()});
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
  const CachePaths cached = cache_paths_in(data, flash, disk, emu::DEFAULT_CLOCK, emu::DEFAULT_SNAP_AT);
  EXPECT_TRUE(fs::exists(cached.workdisk)) << "the program carries the same model text as this test";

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
  forever.push_back("--power-cycle-at=1000000000000000");
  const pid_t first = start(forever, "first");
  ASSERT_GT(first, 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool held = false;
  while (!held && std::chrono::steady_clock::now() < deadline) {
    const int fd = ::open(drive.c_str(), O_RDONLY | O_CLOEXEC);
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
  ASSERT_TRUE(held) << "the first run never took its drive: " << sandbox::contents(root() / "first.err");
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.out, "");
  EXPECT_EQ(ran.err, drive.string() +
                         " is in use: another running velmora (or another program) holds this working drive, and two "
                         "machines writing one drive would corrupt it, so this machine does not start. Close the "
                         "other one first.\n");
  EXPECT_EQ(after, before) << "the second run never writes the drive";
}

TEST_F(Program, NoWindowlessModeOpensTheWindow) {
  // No display in this environment: the window cannot be created.
  const Ran ran = velmora({"--headless=1e9"});
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.err.rfind("Error: ", 0), 0u) << ran.err;
}

}  // namespace
}  // namespace velmora
