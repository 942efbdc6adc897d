// `brennick <recipe> --print` run as a program: the argument lists and the
// source lines of every recipe, and nothing made, changed or started.
#include "cli.h"
#include "launcher_sandbox.h"
#include "sha256.h"

#include <gtest/gtest.h>

namespace {

using launcher::LauncherSandbox;
using launcher::put;

// The {R} stays literal until expand runs over the finished text, so this constant can be built
// before any sandbox exists.
const std::string DEFAULT_FLASH = "{R}/resources/reference/quillmere/A1238/internal_rom_000000-0FFFFF.bin";

// Expected output is written with marks because the sandbox's paths and the key of its trace
// program are known only at run time.
class Print : public LauncherSandbox {
 protected:
  // The sandbox's paths in place of {R} (its root), {T} (its temporary
  // folder) and {K} (the stand-in's key).
  std::string expand(std::string text) const {
    // The key is the first 16 hex digits of the SHA-256 of the trace program as it is at this
    // moment. A test that changes or removes the program has to mind when it calls expand.
    const std::string key = brennick::sha256_hex(launcher::contents(trace())).substr(0, 16);
    for (const auto& [mark, value] :
         {std::pair<std::string, std::string>{"{T}", temp().string()}, {"{R}", root().string()}, {"{K}", key}}) {
      // Each search starts again from the beginning, so the loop ends only if the value does not
      // contain its own mark.
      for (size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, mark.size(), value);
    }
    return text;
  }
};

// Each case sets its settings file and variables, runs the launcher once in print mode, and clears
// both again before the results are checked. The folder listing must be the same before and after
// the run, which is how creating a working copy, an image or a cache file would show.
TEST_F(Print, EveryRecipeComposesItsArgumentListsAndRunsNothing) {
  // A remembered path counts only if the file exists. This one is made here, while deleted.img
  // from the same settings text is not, so that case gets its drive from the repository default.
  put(root() / "files/remembered-rom.bin", "rom");
  // The expected first number shows how BUDGET is read: " 42 " gives 42 and "+7" gives 7, while
  // 150M and 18446744073709551616 are not usable and leave the recipe's own 600000000 and
  // 60000000. Printed arguments are quoted for a shell where needed, so it's becomes 'it'\''s'.
  // The "# drive:" line names the source drive, not the working copy in --disk=.
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    std::string settings;
    std::string out;
    // Has a default so that a case can leave it out; the last case is the one that expects a
    // message, as it has no trace program to hash.
    std::string err = "";
  } cases[] = {
      {"retail from the repository defaults",
       {"retail", "--print"},
       {},
       "",
       "{R}/bin/trace 150000000 --boot-osos --cold-boot --flash=" + DEFAULT_FLASH +
           " --disk={T}/ipod-retail-boot-PID.img --bcm --pmu --nor --disk-writable\n"
           "# NOR dump: " +
           DEFAULT_FLASH +
           " — repository default\n"
           "# drive: {R}/resources/derived/disk/ipod8g-retail.img — repository default\n"},
      {"retail-boot with every file named and extra arguments",
       {"retail-boot", "--clock=5", "--print", "two words", "-h", "it's"},
       {{"FLASH", "{R}/files/nor.bin"},
        {"DISK", "{R}/files/disk.img"},
        {"WORKDISK", "{R}/files/work.img"},
        {"BUDGET", " 42 "}},
       "",
       "{R}/bin/trace 42 --boot-osos --cold-boot --flash={R}/files/nor.bin --disk={R}/files/work.img --bcm --pmu "
       "--nor --disk-writable --clock=5 'two words' -h 'it'\\''s'\n"
       "# NOR dump: {R}/files/nor.bin — environment\n"
       "# drive: {R}/files/disk.img — environment\n"},
      {"warm with an empty FLASH and a budget it cannot read",
       {"warm", "--print"},
       {{"OSOS", "{R}/files/os.bin"}, {"FLASH", ""}, {"BUDGET", "150M"}},
       "",
       "{R}/bin/trace 600000000 --osos={R}/files/os.bin --boot-osos --osos-at=0x04000000 --sysinfo --flash=" +
           DEFAULT_FLASH +
           " --disk={R}/resources/derived/disk/ipod8g.img --bcm --pmu\n"
           "# NOR dump: " +
           DEFAULT_FLASH +
           " — repository default\n"
           "# drive: {R}/resources/derived/disk/ipod8g.img — repository default\n"},
      {"warm-boot with the remembered NOR dump and a deleted remembered drive",
       {"warm-boot", "--print"},
       {},
       "flash = {R}/files/remembered-rom.bin\ndisk = {R}/files/deleted.img\n",
       "{R}/bin/trace 600000000 --osos={R}/resources/derived/fw/OSOS_correct.bin --boot-osos --osos-at=0x04000000 "
       "--sysinfo --flash={R}/files/remembered-rom.bin --disk={R}/resources/derived/disk/ipod8g.img --bcm --pmu\n"
       "# NOR dump: {R}/files/remembered-rom.bin — setup screen\n"
       "# drive: {R}/resources/derived/disk/ipod8g.img — repository default\n"},
      {"flsh with IMG set to the empty text",
       {"flsh", "--print"},
       {{"IMG", ""}, {"DISK", "{R}/files/disk.img"}},
       "",
       "{R}/bin/trace 200000000 --osos={R}/resources/derived/fw/flsh/.bin --boot-osos --flash=" + DEFAULT_FLASH +
           " --disk={R}/files/disk.img --sysinfo --bcm --pmu --nor\n"
           "# NOR dump: " +
           DEFAULT_FLASH +
           " — repository default\n"
           "# drive: {R}/files/disk.img — environment\n"},
      {"--print before the recipe word", {"--print", "flsh"}, {}, "", ""},
      {"rockbox",
       {"rockbox", "--print"},
       {{"IMG", "rb-alt.raw"}, {"BUDGET", "+7"}},
       "",
       "{R}/bin/trace 7 --osos={R}/resources/reference/rockbox/bin/rb-alt.raw --boot-osos --flash=" + DEFAULT_FLASH +
           " --disk={R}/resources/derived/disk/ipod8g.img --sysinfo --bcm --pmu\n"
           "# NOR dump: " +
           DEFAULT_FLASH +
           " — repository default\n"
           "# drive: {R}/resources/derived/disk/ipod8g.img — repository default\n"},
      {"flash-update lists its one source under two identical lists",
       {"flash-update", "--print", "--x"},
       {{"WORK", "{R}/files/work"}, {"SRCDISK", "{R}/files/src.img"}, {"DISK", "{R}/files/ignored.img"}},
       "",
       "{R}/bin/trace 600000000 --boot-osos --cold-boot --flash=" + DEFAULT_FLASH +
           " --disk={R}/files/work/disk.img --disk-writable --bcm --pmu --nor --x\n"
           "{R}/bin/trace 600000000 --boot-osos --cold-boot --flash=" +
           DEFAULT_FLASH +
           " --disk={R}/files/work/disk.img --disk-writable --bcm --pmu --nor --x\n"
           "# NOR dump: " +
           DEFAULT_FLASH + " — repository default\n"},
      {"from-idle names its cache files after the trace program",
       {"from-idle", "--print"},
       {{"SNAP_AT", " 123 "}, {"CACHE", "{R}/files/cache"}, {"BUDGET", "18446744073709551616"}},
       "",
       "{R}/bin/trace 60000000 --boot-osos --cold-boot --flash=" + DEFAULT_FLASH +
           " --disk={R}/files/cache/idle-{K}-123.img --bcm --pmu --nor --disk-writable --clock=5 "
           "--restore={R}/files/cache/idle-{K}-123.snap\n"
           "# NOR dump: " +
           DEFAULT_FLASH +
           " — repository default\n"
           "# drive: {R}/resources/derived/disk/ipod8g-retail.img — repository default\n"},
      {"from-idle without a trace program to hash",
       {"from-idle", "--print"},
       {{"TRACE", "{R}/none"}},
       "",
       "{R}/none 60000000 --boot-osos --cold-boot --flash=" + DEFAULT_FLASH +
           " '--disk={T}/ipod-from-idle/idle-<sha256 of the trace binary, first 16 hex>-1600000000.img' --bcm --pmu "
           "--nor --disk-writable --clock=5 '--restore={T}/ipod-from-idle/idle-<sha256 of the trace binary, first 16 "
           "hex>-1600000000.snap'\n"
           "# NOR dump: " +
           DEFAULT_FLASH +
           " — repository default\n"
           "# drive: {R}/resources/derived/disk/ipod8g-retail.img — repository default\n",
       "(no trace binary at {R}/none: No such file or directory)\n"},
  };
  for (const auto& c : cases) {
    // Written before the listing is taken, so the settings file is not mistaken for something the
    // run made.
    if (!c.settings.empty()) put(root() / "data/settings.txt", expand(c.settings));
    for (const auto& [name, value] : c.env) set(name, expand(value));
    const auto before = listing();
    const auto outcome = brennick_run(c.args);
    EXPECT_EQ(listing(), before) << c.name << ": print mode creates nothing";
    // Cleared at once, because a variable left set would override the defaults that later cases
    // expect.
    for (const auto& [name, value] : c.env) set(name, std::nullopt);
    std::error_code ignored;
    // The error_code form does not throw, and most cases have no settings file to remove.
    std::filesystem::remove(root() / "data/settings.txt", ignored);

    // This branch is for the case with --print in front: the first argument is always taken as the
    // recipe word, so the run ends with status 2 and the usage text.
    if (c.out.empty()) {
      EXPECT_EQ(outcome.status, 2) << c.name << ": the command word is the first argument";
      EXPECT_EQ(outcome.err, "unknown recipe `--print`\n\n" + std::string(brennick::usage_text()));
      continue;
    }
    EXPECT_EQ(outcome.status, 0) << c.name;
    // A retail copy carries the launcher's process number in its name. It is replaced by PID in
    // the real output first, as no fixed text could match it.
    EXPECT_EQ(launcher::without_copy_pids(outcome.out), expand(c.out)) << c.name;
    EXPECT_EQ(outcome.err, expand(c.err)) << c.name;
  }
}

TEST_F(Print, RetailNamesItsCopyAfterTheLaunchersProcess) {
  const auto outcome = brennick_run({"retail", "--print"});
  // The number follows directly after this prefix. std::stoll reads the digits and stops at the
  // dot, so a name ending in 4711.img gives 4711.
  const size_t at = outcome.out.find(launcher::RETAIL_COPY);
  ASSERT_NE(at, std::string::npos);
  EXPECT_GT(std::stoll(outcome.out.substr(at + launcher::RETAIL_COPY.size())), 1);
  // The second run is a new process with another number, so two retail boots side by side do not
  // share one working copy.
  EXPECT_NE(brennick_run({"retail", "--print"}).out, outcome.out) << "each run has its own copy";
}

TEST_F(Print, WithoutATraceBesideTheLauncherTheOneInTheCurrentFolderIsNamed) {
  // With the program beside the launcher gone, the name falls back to ./trace. Print mode does not
  // need the file to exist, so the status is still 0.
  std::filesystem::remove(trace());
  const auto outcome = brennick_run({"warm", "--print"});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_TRUE(outcome.out.starts_with("./trace 600000000 ")) << outcome.out;
}

}  // namespace
