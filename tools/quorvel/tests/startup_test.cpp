// velmora's start-up in-process: numbers and lists on the command line, the
// configuration with its fallbacks, the usage text, the cache names, the
// missing-files text, and which of the program's paths a command line takes.
#include "startup.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>
#include <string>
#include <vector>

#include "cache_paths.h"
#include "ipsw_test_files.h"
#include "missing_images.h"
#include "options.h"
#include "sandbox.h"
#include "usage.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

TEST(Numbers, SeparatorsSignAndRange) {
  struct Case {
    const char* text;
    std::optional<uint64_t> value;
  };
  // Underscores are skipped, even right after the sign, but at least one digit is needed: "+_7" is
  // 7 and "_" is nothing. The largest 64-bit value is accepted and the one after it is refused,
  // not wrapped round to 0.
  const Case cases[] = {
      {"1_000", 1000},
      {"+7", 7},
      {"+_7", 7},
      {"1_600_000_000", 1'600'000'000},
      {"0", 0},
      {"007", 7},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"-7", std::nullopt},
      {"", std::nullopt},
      {"_", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"++7", std::nullopt},
      {"7x", std::nullopt},
      {"7+", std::nullopt},
      {"1e9", std::nullopt},
      {" 7", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_number(c.text), c.value) << c.text;
}

TEST(Numbers, SampleLists) {
  // Each entry is trimmed and multiplied by a million. The "x" and the empty entry are dropped
  // without spoiling the rest, so five entries give three points.
  EXPECT_EQ(parse_samples("8, 12,x,,16"), (std::vector<uint64_t>{8'000'000, 12'000'000, 16'000'000}));
  EXPECT_EQ(parse_samples("1_0"), std::vector<uint64_t>{}) << "no separators in lists";
  // A leading plus is allowed, and trimming takes the tab and the no-break space as well as plain
  // blanks. The negative entry is dropped.
  EXPECT_EQ(parse_samples("+3,\t5\u00a0,-1"), (std::vector<uint64_t>{3'000'000, 5'000'000}));
  EXPECT_EQ(parse_samples("40,8"), (std::vector<uint64_t>{40'000'000, 8'000'000})) << "order kept";
  // The overflow is judged after the scaling: 18446744073709 times a million is still below
  // 18446744073709551615, while 18446744073710 times a million is above it.
  EXPECT_EQ(parse_samples("18446744073709,18446744073710"), (std::vector<uint64_t>{18446744073709'000'000u}))
      << "a point past 64 bits is skipped";
  EXPECT_EQ(parse_samples(""), std::vector<uint64_t>{});
}

TEST(Arguments, FlagsMatchWholeValuesMatchFirst) {
  // "--cold=1" is not the flag "--cold", because a flag has to equal the whole argument. A value
  // is the text after the prefix in the first argument that has it, so "abc" hides "9".
  const Args args({"--cold=1", "--clock=abc", "--clock=9", "--snapshot=", "stray"});
  EXPECT_FALSE(args.has("--cold"));
  EXPECT_TRUE(args.has("stray"));
  EXPECT_EQ(args.value("--clock="), "abc");
  // An option given with nothing after the equals sign yields an empty text, which callers can
  // tell from an option that is absent.
  EXPECT_EQ(args.value("--snapshot="), "");
  EXPECT_EQ(args.value("--disk="), std::nullopt);
}

struct Configuration : sandbox::Sandbox {
  Defaults defaults;

  void SetUp() override {
    Sandbox::SetUp();
    // The root is only a prefix for the default paths, and building a configuration does not need
    // the images to exist. The data folder lies in the sandbox because building the configuration
    // can create it.
    defaults.root = "/r";
    defaults.data = root() / "data";
  }
  // A refused command line is recorded as a failure and a default configuration is returned, so
  // the test goes on. The ASSERT macros cannot be used here, since they return without a value.
  emu::Config config(std::vector<std::string> args) {
    auto built = build_config(Args(std::move(args)), defaults);
    EXPECT_TRUE(built.has_value()) << built.error();
    return built.has_value() ? built.value() : emu::Config{};
  }
};

TEST_F(Configuration, Defaults) {
  const emu::Config c = config({});
  EXPECT_EQ(c.flash, "/r/resources/reference/quillmere/A1238/internal_rom_000000-0FFFFF.bin");
  EXPECT_EQ(c.disk, "/r/resources/derived/disk/ipod8g-retail.img");
  EXPECT_EQ(c.clock, 5u);
  EXPECT_EQ(c.snap_at, 1'600'000'000u);
  // The expected names are worked out from the same five inputs the configuration should have
  // used, so a wrong clock or snapshot point would show here as different names.
  const CachePaths cached = cache_paths_in(defaults.data, c.flash, c.disk, 5, 1'600'000'000);
  EXPECT_EQ(c.snapshot, cached.snapshot);
  EXPECT_EQ(c.workdisk, cached.workdisk);
  EXPECT_FALSE(c.cold);
  EXPECT_EQ(c.click_gap, 20'000u);
  EXPECT_EQ(c.headless, std::nullopt);
  EXPECT_FALSE(c.selftest);
  EXPECT_FALSE(c.selftest_control);
  EXPECT_EQ(c.shots, "/r/_out");
  EXPECT_EQ(c.probe, std::nullopt);
  EXPECT_EQ(c.probe_at, 1'500'000'000u);
  EXPECT_FALSE(c.clock_v3);
  EXPECT_FALSE(c.charger);
  EXPECT_TRUE(c.samples.empty());
  EXPECT_FALSE(c.ablate_pmu);
  EXPECT_EQ(c.power_cycle_at, std::nullopt);
  EXPECT_FALSE(windowless(c));
}

TEST_F(Configuration, RememberedFilesThenOptions) {
  defaults.settings.flash = "/mine/nor.bin";
  defaults.settings.disk = "/mine/disk.img";
  // The remembered files replace the built-in defaults, and below an option replaces the
  // remembered file. The empty `--flash=` counts as given and does not fall back to the remembered
  // path.
  EXPECT_EQ(config({}).flash, "/mine/nor.bin");
  EXPECT_EQ(config({}).disk, "/mine/disk.img");
  const emu::Config c = config({"--flash=", "--disk=/given.img"});
  EXPECT_EQ(c.flash, "") << "an empty value is a path too";
  EXPECT_EQ(c.disk, "/given.img");
}

TEST_F(Configuration, Options) {
  const emu::Config c = config({"--clock=1_000", "--snap-at=+12", "--cold", "--wheel-click-instr=0", "--headless=77",
                                "--selftest-control", "--probe=combo-control", "--probe-at=3", "--clock-v3",
                                "--charger", "--samples=2,4", "--ablate=pmu", "--power-cycle-at=9",
                                "--snapshot=/s.snap", "--workdisk=/w.img"});
  EXPECT_EQ(c.clock, 1000u);
  EXPECT_EQ(c.snap_at, 12u);
  EXPECT_TRUE(c.cold);
  // A gap of 0 is raised to 1, so the click gap taken from the command line is at least one
  // instruction.
  EXPECT_EQ(c.click_gap, 1u);
  EXPECT_EQ(c.headless, 77u);
  // Only `--selftest-control` was given: the control turns the self-test on as well. The reverse
  // does not hold, as the next test shows with a plain `--selftest`.
  EXPECT_TRUE(c.selftest);
  EXPECT_TRUE(c.selftest_control);
  EXPECT_EQ(c.probe, emu::Probe::ComboControl);
  EXPECT_EQ(c.probe_at, 3u);
  EXPECT_TRUE(c.clock_v3);
  EXPECT_TRUE(c.charger);
  EXPECT_EQ(c.samples, (std::vector<uint64_t>{2'000'000, 4'000'000}));
  EXPECT_TRUE(c.ablate_pmu);
  EXPECT_EQ(c.power_cycle_at, 9u);
  EXPECT_EQ(c.snapshot, "/s.snap");
  EXPECT_EQ(c.workdisk, "/w.img");
}

TEST_F(Configuration, UnusableValuesCountAsAbsent) {
  // A negative, empty, malformed or too large number is not reported as an error. The default of 5
  // is used, just as if the option were missing.
  for (const char* clock : {"--clock=-7", "--clock=", "--clock=7x", "--clock=99999999999999999999"}) {
    EXPECT_EQ(config({clock}).clock, 5u) << clock;
  }
  // The first `--clock=` is picked before its text is parsed, so the unreadable "abc" leads to the
  // default and not on to the 9.
  EXPECT_EQ(config({"--clock=abc", "--clock=9"}).clock, 5u) << "only the first --clock= counts";
  EXPECT_EQ(config({"--ablate=PMU"}).ablate_pmu, false);
  EXPECT_TRUE(config({"--samples=1_0"}).samples.empty());
  // Both options name a mode that runs without a window, but with unreadable numbers neither mode
  // is set, and the program would open its window.
  const emu::Config no_mode = config({"--headless=1e9", "--power-cycle-at=x"});
  EXPECT_EQ(no_mode.headless, std::nullopt);
  EXPECT_EQ(no_mode.power_cycle_at, std::nullopt);
  EXPECT_FALSE(windowless(no_mode));
  EXPECT_TRUE(config({"--selftest"}).selftest);
  EXPECT_FALSE(config({"--selftest"}).selftest_control);
}

TEST_F(Configuration, ProbeNamesAreExact) {
  EXPECT_EQ(config({"--probe=menu"}).probe, emu::Probe::Menu);
  EXPECT_EQ(config({"--probe=menu-control"}).probe, emu::Probe::MenuControl);
  EXPECT_EQ(config({"--probe=combo"}).probe, emu::Probe::Combo);
  EXPECT_TRUE(windowless(config({"--probe=combo"})));
  // Unlike a bad number, a bad probe name is an error. The valid `--probe=menu` that follows does
  // not rescue it, since the first value decides, and the message quotes that value unchanged,
  // trailing blank included.
  for (const std::string value : {"Menu", "", "menu ", "x"}) {
    auto built = build_config(Args({"--probe=" + value, "--probe=menu"}), defaults);
    ASSERT_FALSE(built.has_value()) << value;
    EXPECT_EQ(built.error(), "--probe=" + value + ": expected menu, menu-control, combo or combo-control");
  }
}

TEST_F(Configuration, ClockAndSnapshotPointNameTheCache) {
  const emu::Config base = config({});
  EXPECT_EQ(config({}).snapshot, base.snapshot) << "the same inputs, the same names";
  // Each argument changes one input of the key, and the snapshot and the working drive must both
  // get new names. If one name stayed, a snapshot could be paired with a drive it was not taken
  // with.
  for (const char* other : {"--clock=0", "--clock=6", "--snap-at=1", "--flash=/other", "--disk=/other"}) {
    const emu::Config c = config({other});
    EXPECT_NE(c.snapshot, base.snapshot) << other;
    EXPECT_NE(c.workdisk, base.workdisk) << other;
  }
}

TEST(ModeOverride, DebugWinsOverUser) {
  settings::Settings debug;
  debug.mode = settings::UiMode::Debug;
  // The order of the two flags does not matter: `--debug` comes last here, but it wins because it
  // is debug. With neither flag the remembered mode stays, and fresh settings mean user mode.
  EXPECT_EQ(with_mode_override(Args({"--user", "--debug"}), {}).mode, settings::UiMode::Debug);
  EXPECT_EQ(with_mode_override(Args({"--user"}), debug).mode, settings::UiMode::User);
  EXPECT_EQ(with_mode_override(Args({"--debug=1"}), debug).mode, settings::UiMode::Debug) << "kept";
  EXPECT_EQ(with_mode_override(Args({}), {}).mode, settings::UiMode::User);
}

TEST(Usage, Text) {
  // The text is compared character for character, so a new option or a changed default has to be
  // entered here too. The defaults it quotes, such as 5, 20000 and 1600000000, are the ones the
  // configuration tests above expect.
  EXPECT_EQ(usage_text(),
            "velmora — an interactive iPod over the dravenna emulator\n"
            "\n"
            "  --user | --debug        which mode to open in, this run only. The default is whatever you\n"
            "                          last switched to in the window; a fresh install is user mode\n"
            "  --cold                  boot from the reset vector even if a snapshot exists (~75 s)\n"
            "  --snapshot=FILE         where the idle snapshot lives (default: a per-user cache directory)\n"
            "  --snap-at=N             instruction count the snapshot is taken at (default 1600000000)\n"
            "  --clock=N               interpreter instructions per simulated microsecond (default 5)\n"
            "  --wheel-click-instr=N   instructions between the frames of a rotation (default 20000)\n"
            "  --flash=FILE            the NOR image (default: what the setup screen was pointed at,\n"
            "                          else the retail ROM under resources/)\n"
            "  --disk=FILE             the drive image (default: as above, else resources/derived/disk/)\n"
            "  --workdisk=FILE         the writable per-run clone (default: alongside the snapshot)\n"
            "  --ipsw=FILE             pre-fill the setup screen's IPSW slot. Building the drive is still a\n"
            "                          button; `brennick make-disk IPSW OUT.img` does it with no window\n"
            "  --check-images          no window: parse both images, say what they are, exit 0 if usable\n"
            "  --check-update          no window: ask GitHub for the latest release. Silent when offline\n"
            "  --headless=N            no window: run N instructions and print the boot fingerprint\n"
            "  --selftest              no window: push a scripted gesture through the GUI's own input path\n"
            "                          and print what reached RetailOS\n"
            "  --selftest-control      the matched control: the same run with no input at all\n"
            "  --probe=WHICH           no window: act at --probe-at and watch the panel for 800 M instructions.\n"
            "                          menu | menu-control | combo | combo-control\n"
            "  --probe-at=N            instruction anchor the probe acts at (default 1500000000)\n"
            "  --clock-v3              ablation: zero `slept_usec` after a restore, reproducing the snapshot\n"
            "                          format from before 2026-08-14. For the A/B in research/10 Addendum 31.\n"
            "  --charger               plug the mains charger in (GPIOL bit 3 low). The default is a bare iPod;\n"
            "                          with a charger RetailOS returns to its charging screen when idle.\n"
            "  --samples=A,B,C         where --probe samples the panel, in millions of instructions past the\n"
            "                          moment it acts (default 8,40,100,200,400,800)\n"
            "  --ablate=pmu            at the moment --probe acts, replace the PMU with a factory-fresh one —\n"
            "                          the state a restored machine runs with, since a snapshot omits the chip\n"
            "  --power-cycle-at=N      cut power at instruction N and boot again, with no window. The self-check\n"
            "                          for the power controls: the second session prints its own fingerprint\n"
            "\n"
            "Keys: arrows scroll the wheel · Enter/Space select · M menu · P play · , / . prev / next\n"
            "      H toggles hold · D switches user/debug · S writes a .png and a .ppm into _out/ (debug)\n");
}

// FNV-1a written out here, so that the order and width of what the key covers
// is checked rather than restated.
uint64_t reference_fnv(const std::vector<uint8_t>& bytes) {
  uint64_t hash = 0xcbf29ce484222325;
  // The byte is mixed in before the multiplication, which is what makes this the 1a variant. The
  // product wraps modulo 2 to the 64th, as unsigned arithmetic does.
  for (uint8_t b : bytes) hash = (hash ^ b) * 0x100000001b3;
  return hash;
}

TEST(CacheNames, KeyCoversPathsNumbersFilesAndModel) {
  const std::vector<uint8_t> model = {0xAA, 0xBB};
  // The -1 stands in the last stamp field to check a negative number: it must enter the key as
  // eight bytes of 0xFF, which is why the list below ends in ~0.
  const FileStamp flash{0x11, 0x2233}, disk{0x44, -1};
  // The two paths follow each other with nothing between them. Then come the clock, the snapshot
  // point, the flash stamp, the disk stamp and last the model's bytes, and a change in this order
  // gives other keys.
  std::vector<uint8_t> bytes = {'/', 'f', '/', 'd'};
  for (uint64_t n : {uint64_t{0x0102030405060708}, uint64_t{9}, uint64_t{0x11}, uint64_t{0x2233}, uint64_t{0x44},
                     ~uint64_t{0}}) {
    // Each number takes eight bytes, lowest first, so 0x0102030405060708 goes in as 08 07 06 05 04
    // 03 02 01.
    for (int i = 0; i < 8; ++i) bytes.push_back(uint8_t(n >> (8 * i)));
  }
  bytes.insert(bytes.end(), model.begin(), model.end());
  EXPECT_EQ(cache_key("/f", "/d", 0x0102030405060708, 9, flash, disk, model), reference_fnv(bytes));
  EXPECT_NE(cache_key("/f", "/d", 0x0102030405060708, 9, flash, disk, std::vector<uint8_t>{0xAA}),
            cache_key("/f", "/d", 0x0102030405060708, 9, flash, disk, model))
      << "another model, another key";
  // A byte that is not valid UTF-8 is replaced by U+FFFD, whose encoding is EF BF BD, before it is
  // hashed. Two such paths can therefore share the text part of the key.
  EXPECT_EQ(cache_key("/\xff", "", 0, 0, {}, {}, model), cache_key("/\xef\xbf\xbd", "", 0, 0, {}, {}, model))
      << "paths are hashed as UTF-8 text";
}

// The key once covered only the paths: a drive rebuilt at the same path, or
// a NOR dump replaced there, booted the old working copy and snapshot.
TEST(CacheNames, AFileReplacedAtItsPathGetsNewNames) {
  test_files::ScratchDir dir;
  const fs::path flash = dir / "nor.bin", disk = dir / "ipod-from-ipsw.img";
  sandbox::put(flash, "rom");
  sandbox::put(disk, "first build");
  const CachePaths first = cache_paths_in(dir / "data", flash, disk, 5, 7);
  EXPECT_EQ(cache_paths_in(dir / "data", flash, disk, 5, 7), first) << "the same files, the same names";

  // The new text is 12 bytes long and the old one 11, so the stamp differs even on a file system
  // whose clock is too coarse to separate the two writes.
  sandbox::put(disk, "second build");
  const CachePaths rebuilt = cache_paths_in(dir / "data", flash, disk, 5, 7);
  EXPECT_NE(rebuilt.workdisk, first.workdisk);
  EXPECT_NE(rebuilt.snapshot, first.snapshot);

  // The same length written again: only the modification time tells.
  const auto stamp = stamp_of(flash);
  // The access time is left alone. The modification time becomes five seconds past the recorded
  // whole second, with no fraction: 100.7 seconds would become 105.0, which is later than the
  // stamp whatever its fraction was.
  const struct timespec later[2] = {{0, UTIME_OMIT}, {stamp.mtime_ns / 1'000'000'000 + 5, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, flash.c_str(), later, 0), 0);
  EXPECT_NE(cache_paths_in(dir / "data", flash, disk, 5, 7), rebuilt);
  // A file that is not there has the zero stamp and raises no error, so cache names can be worked
  // out before the images exist.
  EXPECT_EQ(stamp_of(dir / "missing"), FileStamp{});
}

TEST(CacheNames, CarriedSourcesOfTheModelAndTheThread) {
  // These bytes are the model part of the cache key, so a change in a carried source gives new
  // cache names and an older snapshot is no longer picked up.
  const auto source = model_source();
  const std::string text(reinterpret_cast<const char*>(source.data()), source.size());
  // The search includes the line end, so the path has to be the end of its line in the carried
  // text. A path that runs on into something longer does not count.
  for (const char* file : {"tools/dravenna/machine.cpp\n", "tools/dravenna/clickwheel.h\n",
                           "tools/dravenna/bcm_gencmd.cpp\n", "tools/quorvel/src/emu/session.cpp\n"}) {
    EXPECT_NE(text.find(file), std::string::npos) << file;
  }
  EXPECT_EQ(text.find("tools/dravenna/settings.cpp\n"), std::string::npos) << "not part of the model";
}

struct CacheFolder : sandbox::Sandbox {};

TEST_F(CacheFolder, NamesInTheDataFolderWhichIsCreated) {
  // Neither folder exists yet, so the parent has to be created along with the data folder itself.
  const fs::path data = root() / "a" / "b";
  const CachePaths paths = cache_paths_in(data, "/f", "/d", 5, 7);
  // The two images are not expected to exist, which is why empty stamps reproduce the key that the
  // function under test works out for itself.
  const uint64_t key = cache_key("/f", "/d", 5, 7, {}, {}, model_source());
  // The key is written as 16 hexadecimal digits with leading zeros, so a key of 0xab would give
  // idle-00000000000000ab.snap. The snapshot and the working drive share the key and differ in
  // their ending.
  EXPECT_EQ(paths.snapshot, data / fmt::format("idle-{:016x}.snap", key));
  EXPECT_EQ(paths.workdisk, data / fmt::format("idle-{:016x}.img", key));
  EXPECT_TRUE(fs::is_directory(data));
  EXPECT_EQ(cache_paths("/f", "/d", 5, 7), cache_paths_in(root() / "velmora-data", "/f", "/d", 5, 7))
      << "the process's data folder";
  // A plain file where the parent folder should be makes creating the folder fail. The names are
  // still returned, so the caller gets no sign of the failure from this call.
  sandbox::put(root() / "file", "x");
  EXPECT_EQ(cache_paths_in(root() / "file" / "sub", "/f", "/d", 5, 7).snapshot.parent_path(), root() / "file" / "sub")
      << "a folder that cannot be made still names the files";
}

struct MissingImages : sandbox::Sandbox {
  emu::Config config;
  void SetUp() override {
    Sandbox::SetUp();
    // Neither file is created here. Each step of the test below puts one in place or changes a
    // path, and the steps build on one another.
    config.flash = root() / "nor.bin";
    config.disk = root() / "disk.img";
  }
};

// Shared by the tests of the text itself and of the start that prints it. Both compare it word for
// word.
constexpr const char* EXPLANATION =
    "This emulator needs two files it does not ship: a 1 MB dump of your iPod's NOR flash, and an image of its "
    "drive. Both are Apple's and neither is in this repository. Run the window with no arguments for a setup screen, "
    "`--check-images` to test a pair you already have, or see the README's \"What you have to supply\".";

TEST_F(MissingImages, LinesThenExplanation) {
  EXPECT_EQ(missing_images(config),
            "no NOR dump at " + config.flash.string() + "\nno disk image at " + config.disk.string() + "\n\n" +
                EXPLANATION);
  // An empty file is enough to drop its line: presence is asked for here, not whether the content
  // can be used.
  sandbox::put(config.flash, "");
  EXPECT_EQ(missing_images(config), "no disk image at " + config.disk.string() + "\n\n" + EXPLANATION);
  fs::create_directories(config.disk);
  EXPECT_EQ(missing_images(config), std::nullopt) << "a folder counts as present";
  config.flash = "";
  // An empty path is reported like any other missing file, with nothing after "at". The disk is
  // still the folder made above, so it adds no line.
  EXPECT_EQ(missing_images(config), std::string("no NOR dump at \n\n") + EXPLANATION);
  // The link itself exists, but the check follows it to its target, so a link that leads nowhere
  // counts as a missing file.
  fs::create_symlink(root() / "nowhere", root() / "dangling");
  config.flash = root() / "dangling";
  EXPECT_EQ(missing_images(config), "no NOR dump at " + config.flash.string() + "\n\n" + EXPLANATION);
}

TEST(CheckUpdateLine, ThreeAnswers) {
  EXPECT_EQ(check_update_line(std::nullopt),
            "No answer from GitHub. That is the expected result offline, and this is the only place it is ever "
            "mentioned — the window says nothing when a check fails.");
  EXPECT_EQ(check_update_line(update::Current{"v0.4.0"}), "Up to date — this is 0.4.0, latest release is v0.4.0.");
  // The "0.4.0" is not in the argument, so it comes from the program itself. Raising the program's
  // version means changing the expected texts here and in the start test for the update check.
  EXPECT_EQ(check_update_line(update::Newer{"v0.5.0", "https://h/r"}),
            "v0.5.0 is available. You have 0.4.0. https://h/r");
}

// The start with stand-ins for the release check, the emulator thread and the
// window, in a repository of its own.
struct Start : sandbox::Sandbox {
  // Both streams collect across starts within one test, so an exact comparison has to come before
  // a second start that prints.
  std::ostringstream out, err;
  int checks = 0;
  std::vector<emu::Config> windowless_runs;
  struct Window {
    emu::Config config;
    settings::Settings settings;
    std::string ipsw;
  };
  std::vector<Window> windows;
  Services services;
  fs::path repo;

  void SetUp() override {
    Sandbox::SetUp();
    repo = root() / "repo";
    // The marker is what lets the start recognise this folder as the repository root when it
    // searches from the executable in build.
    fs::create_directories(repo / settings::REPO_MARKER);
    fs::create_directories(repo / "build");
    services.places.data_env = (root() / "data").string();
    services.places.executable = repo / "build" / "velmora";
    services.places.temp = root() / "tmp";
    // The current folder lies outside the repository, so default paths under `repo` can only come
    // from the executable's place.
    services.places.current = root();
    services.out = &out;
    services.err = &err;
    services.check_update = [this] {
      ++checks;
      // The answer is fixed, so the printed line can be compared exactly and no network is needed.
      return std::optional<update::Found>{update::Current{"v0.4.0"}};
    };
    services.run_windowless = [this](const emu::Config& config) {
      windowless_runs.push_back(config);
      return 0;
    };
    services.open_window = [this](const emu::Config& config, settings::Settings settings, std::string ipsw) {
      windows.push_back({config, settings, std::move(ipsw)});
      return 0;
    };
  }
  int start(std::vector<std::string> args) { return run(args, services); }
  void make_images() {
    sandbox::put(root() / "nor.bin", "n");
    sandbox::put(root() / "disk.img", "d");
  }
  bool nothing_started() const { return windowless_runs.empty() && windows.empty(); }
};

TEST_F(Start, HelpComesBeforeEverything) {
  // The bad probe name would end the start with 2 and the update check would count a call. Getting
  // 0 and no call shows that help is looked for before either.
  EXPECT_EQ(start({"--check-update", "--probe=x", "--help"}), 0);
  EXPECT_EQ(out.str(), usage_text());
  EXPECT_EQ(start({"-h"}), 0);
  EXPECT_EQ(checks, 0);
  EXPECT_TRUE(nothing_started());
  EXPECT_FALSE(fs::exists(root() / "data")) << "the settings were not looked at";
}

TEST_F(Start, CheckUpdatePrintsOneLine) {
  // The update check wins over a mode that would run the emulator, and the start ends after its
  // one line.
  EXPECT_EQ(start({"--check-update", "--headless=5"}), 0);
  EXPECT_EQ(out.str(), "Up to date — this is 0.4.0, latest release is v0.4.0.\n");
  EXPECT_EQ(checks, 1);
  EXPECT_TRUE(nothing_started());
}

TEST_F(Start, BadProbeEndsBeforeTheCheckReport) {
  // The configuration is built before the images are examined, so a bad probe name gives 2 and a
  // message on the error stream, and no report is printed.
  EXPECT_EQ(start({"--check-images", "--probe=Menu"}), 2);
  EXPECT_EQ(err.str(), "--probe=Menu: expected menu, menu-control, combo or combo-control\n");
  EXPECT_EQ(out.str(), "");
  EXPECT_TRUE(nothing_started());
}

TEST_F(Start, CheckImagesReportsAndExits) {
  // The flash file is absent, so the report ends with 1, the result for an unusable pair. No
  // `--disk=` is given, which lets the default disk path show up in the report.
  EXPECT_EQ(start({"--check-images", "--headless=5", "--flash=" + (root() / "absent").string()}), 1);
  EXPECT_NE(out.str().find("NOR dump"), std::string::npos);
  EXPECT_NE(out.str().find(repo.string() + "/resources/derived/disk/ipod8g-retail.img"), std::string::npos)
      << "the repository default under the root found from the executable";
  EXPECT_TRUE(nothing_started());
}

TEST_F(Start, WindowlessNeedsBothFiles) {
  // The empty options replace the default paths, so the message is the same wherever the sandbox
  // lies. A missing image ends the start with 2, before the emulator thread.
  EXPECT_EQ(start({"--selftest", "--flash=", "--disk="}), 2);
  EXPECT_EQ(err.str(), std::string("no NOR dump at \nno disk image at \n\n") + EXPLANATION + "\n");
  EXPECT_TRUE(nothing_started());
}

TEST_F(Start, WindowlessModesRunTheEmulatorThread) {
  make_images();
  const std::string files[] = {"--flash=" + (root() / "nor.bin").string(), "--disk=" + (root() / "disk.img").string()};
  for (const char* mode : {"--headless=1_000", "--selftest", "--selftest-control", "--probe=menu",
                           "--power-cycle-at=5"}) {
    // The list has to be emptied for each mode, or the count of one run and the look at entry 0
    // would concern an earlier mode.
    windowless_runs.clear();
    EXPECT_EQ(start({mode, files[0], files[1]}), 0) << mode;
    ASSERT_EQ(windowless_runs.size(), 1u) << mode;
    EXPECT_EQ(windowless_runs[0].flash, root() / "nor.bin");
    EXPECT_EQ(windowless_runs[0].workdisk.parent_path(), root() / "data") << "the cached working drive";
  }
  EXPECT_TRUE(windows.empty());
  services.run_windowless = [](const emu::Config&) { return 1; };
  EXPECT_EQ(start({"--headless=1", files[0], files[1]}), 1) << "the thread could not be started";
}

TEST_F(Start, WindowGetsSettingsWithTheModeAndTheIpswText) {
  settings::Settings remembered;
  remembered.flash = root() / "remembered.bin";
  remembered.check_updates_on_start = true;
  // The file has to be written before the start, which reads the remembered settings from the data
  // folder.
  ASSERT_TRUE(remembered.write(root() / "data" / settings::SETTINGS_FILE).has_value());

  // "1e9" is not a number the parser takes, so the headless mode is not set and the window opens.
  // The remembered flash file does not exist, and that does not stop the window as it would a
  // windowless run.
  EXPECT_EQ(start({"--headless=1e9", "--user", "--debug", "--ipsw=/x/fw.ipsw"}), 0);
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0].config.flash, root() / "remembered.bin");
  EXPECT_EQ(windows[0].settings.mode, settings::UiMode::Debug);
  EXPECT_TRUE(windows[0].settings.check_updates_on_start);
  EXPECT_EQ(windows[0].ipsw, "/x/fw.ipsw");
  EXPECT_TRUE(windowless_runs.empty());

  EXPECT_EQ(start({}), 0);
  // The second start is entry 1, since the list was not cleared. It is back in user mode because
  // the `--debug` of the first start held for that run alone and was not saved.
  EXPECT_EQ(windows[1].settings.mode, settings::UiMode::User);
  EXPECT_EQ(windows[1].ipsw, "");
  EXPECT_EQ(settings::Settings::read(root() / "data" / settings::SETTINGS_FILE), remembered)
      << "the start itself writes no settings";
}

}  // namespace
}  // namespace velmora
