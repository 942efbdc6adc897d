// The shell recipes of tools/brennick and `brennick --print` compose the same
// argument lists: each shell recipe runs the stand-in `trace`, and so does
// each line that `--print` writes when a shell runs it.
#include "launcher_sandbox.h"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using launcher::LauncherSandbox;
using launcher::put;

using Runs = std::vector<std::vector<std::string>>;

class ShellRecipes : public LauncherSandbox {
 protected:
  void SetUp() override {
    LauncherSandbox::SetUp();
    for (const auto& entry : fs::directory_iterator(SHELL_RECIPES))
      fs::copy_file(entry.path(), root() / "tools/brennick" / entry.path().filename());
    // Every file a recipe checks for, at the repository's defaults or named.
    for (const char* file :
         {"reference/quillmere/A1238/internal_rom_000000-0FFFFF.bin", "derived/disk/ipod8g.img",
          "derived/disk/ipod8g-retail.img", "derived/fw/OSOS_correct.bin", "derived/fw/flsh/.bin",
          "derived/fw/flsh/diag.bin", "reference/rockbox/bin/rb-main.raw", "derived/fw/Firmware-20.6.3"})
      put(resources() / file, std::string(600, 'r'));
    set("TRACE", trace().string());
  }

  Runs shell_runs(const std::string& recipe, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/bin/sh", (root() / "tools/brennick" / (recipe + ".sh")).string()};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto outcome = launcher::run_program(argv, environment(), work());
    EXPECT_EQ(outcome.status, 0) << recipe << ": " << outcome.err;
    return take_runs();
  }

  // Each argument list `--print` writes, run by a shell.
  Runs printed_runs(const std::string& recipe, const std::vector<std::string>& args) {
    std::vector<std::string> print_args = {recipe, "--print"};
    print_args.insert(print_args.end(), args.begin(), args.end());
    const auto printed = brennick_run(print_args);
    EXPECT_EQ(printed.status, 0) << recipe << ": " << printed.err;
    for (const std::string& line : launcher::lines(printed.out)) {
      if (line.starts_with("# ")) continue;
      const auto outcome = launcher::run_program({"/bin/sh", "-c", line}, environment(), work());
      EXPECT_EQ(outcome.status, 0) << line;
    }
    return take_runs();
  }

  Runs take_runs() {
    Runs runs = trace_runs();
    std::error_code ignored;
    fs::remove(log(), ignored);
    // The per-run copy of `retail` is named after the process that made it.
    for (auto& run : runs)
      for (std::string& arg : run) arg = launcher::without_copy_pids(arg);
    return runs;
  }
};

TEST_F(ShellRecipes, ComposeWhatPrintShows) {
  put(root() / "files/remembered.bin", "rom");
  put(root() / "data/settings.txt", "flash = " + (root() / "files/remembered.bin").string() + "\n");
  const struct {
    std::string recipe;
    std::vector<std::pair<std::string, std::string>> env;
  } cases[] = {
      {"retail", {{"BUDGET", " +42 "}}},
      {"retail", {{"WORKDISK", (root() / "files/work.img").string()}, {"FLASH", ""}}},
      {"warm", {{"OSOS", input("os.bin").string()}, {"DISK", input("disk.img").string()}, {"BUDGET", "4G"}}},
      {"flsh", {{"IMG", ""}}},
      {"flsh", {{"FLASH", input("nor.bin").string()}}},
      {"rockbox", {{"BUDGET", "18446744073709551615"}}},
      {"flash-update", {{"SRCDISK", input("src.img", std::string(0x9000, 's')).string()}}},
      {"from-idle", {{"SNAP_AT", "777"}, {"DISK", input("idle-disk.img").string()}}},
      {"from-idle", {{"CACHE", (root() / "files/cache").string()}, {"BUDGET", "007"}}},
  };
  const std::vector<std::string> extra = {"--clock=5", "two words", "it's", "-h"};
  for (const auto& c : cases) {
    for (const auto& [name, value] : c.env) set(name, value);
    const Runs shell = shell_runs(c.recipe, extra);
    const Runs printed = printed_runs(c.recipe, extra);
    for (const auto& [name, value] : c.env) set(name, std::nullopt);

    ASSERT_FALSE(printed.empty()) << c.recipe;
    // The shell form also runs the snapshot build of `from-idle`, which
    // `--print` does not show; the boots themselves come last.
    ASSERT_GE(shell.size(), printed.size()) << c.recipe;
    EXPECT_EQ(Runs(shell.end() - long(printed.size()), shell.end()), printed) << c.recipe;
  }
}

TEST_F(ShellRecipes, RefuseAnInputAsTheWorkingDrive) {
  const fs::path disk = resources() / "derived/disk/ipod8g-retail.img";
  fs::create_symlink(disk, root() / "files-link.img");
  set("WORKDISK", (root() / "files-link.img").string());
  const auto outcome = launcher::run_program({"/bin/sh", (root() / "tools/brennick/retail.sh").string()},
                                             environment(), work());
  EXPECT_EQ(outcome.status, 1);
  EXPECT_TRUE(outcome.err.starts_with((root() / "files-link.img").string() + " is " + disk.string() + " itself"))
      << outcome.err;
  EXPECT_FALSE(fs::exists(log())) << "trace is never started";
}

}  // namespace
