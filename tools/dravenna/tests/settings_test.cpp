/*
 * Tests how settings text is parsed, rendered, loaded and saved, and how the data folder and
 * repository root are chosen. The parse and render tests work on strings alone, while the
 * SettingsFiles tests run in the sandbox with VELMORA_DATA pointing into it. Folder rules are
 * driven through a Places value, a snapshot of the process's surroundings in which a test replaces
 * single fields to reach one rule at a time. Variables must therefore be set before the snapshot
 * is taken. The last test runs a copied probe program, so that the rules also meet a real
 * executable path.
 */
#include "settings.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <vector>

#include <fmt/format.h>

#include "platform.h"
#include "sandbox.h"

namespace {

namespace fs = std::filesystem;
using sandbox::contents;
using sandbox::put;
using settings::Places;
using settings::Settings;
using settings::UiMode;

// U+FFFD, the replacement character, in UTF-8; it stands in for what a path cannot keep in a line
// of text.
const std::string FFFD = "\xEF\xBF\xBD";

// Compared byte for byte with what render and save produce for default settings. The empty flash
// and disk lines read back as unset paths, so the defaults survive a round trip.
const std::string DEFAULT_TEXT =
    "# quorvel settings. Hand-editable; unknown keys are ignored.\n"
    "mode = user\n"
    "black_device = false\n"
    "flash = \n"
    "disk = \n"
    "# An HTTPS GET of the GitHub releases API and a version comparison, on launch.\n"
    "# Off by default on purpose. The menu item works whatever this says.\n"
    "check_updates_on_start = false\n";

// Settings built field by field, for the tables.
struct Make {
  Settings s;
  // Each setter changes `s` and then, through the comma operator, returns the builder itself, so
  // calls can be chained.
  Make& debug() { return s.mode = UiMode::Debug, *this; }
  Make& black() { return s.black_device = true, *this; }
  Make& flash(fs::path p) { return s.flash = std::move(p), *this; }
  Make& disk(fs::path p) { return s.disk = std::move(p), *this; }
  Make& check() { return s.check_updates_on_start = true, *this; }
  // Implicit, so that a chain can stand directly as the `expected` value of a table row.
  operator Settings() const { return s; }
};

// Text for failure messages; "(none)" keeps an unset path apart from one that holds an empty
// string.
std::string describe(const Settings& s) {
  return fmt::format("mode={} black={} flash={} disk={} check={}", int(s.mode), s.black_device,
                     s.flash ? s.flash->string() : "(none)", s.disk ? s.disk->string() : "(none)",
                     s.check_updates_on_start);
}

TEST(SettingsParse, AppliesTheLinesInOrder) {
  // A later line wins, and for the mode and the two switches that holds even when its value is not
  // recognised: "mode = debug" followed by "mode =" ends at the default mode, and "true" followed
  // by "1" ends at false. Values are matched with case, so "Debug" and "TRUE" are not recognised.
  // Paths differ, as their rows show.
  struct Case {
    std::string text;
    Settings expected;
  } cases[] = {
      {"", {}},
      {"mode = debug", Make().debug()},
      {"mode = Debug", {}},
      {"mode = debug!", {}},
      {"mode = debug\nmode =", {}},
      {"mode = debug\nmode = user\n", {}},
      {"mode = user\nmode = debug", Make().debug()},
      {"black_device = true", Make().black()},
      {"black_device = yes", {}},
      {"black_device = TRUE", {}},
      {"black_device = true\nblack_device = 1", {}},
      {"check_updates_on_start = true", Make().check()},
      {"check_updates_on_start = True", {}},
      // Split at the first "=", both sides trimmed; "#" inside a line is text.
      {"  flash   =   C:\\x=y   ", Make().flash("C:\\x=y")},
      {"flash = a # b", Make().flash("a # b")},
      {"disk = /drives/my ipod.img", Make().disk("/drives/my ipod.img")},
      // An empty path never clears an earlier one; a later path replaces it.
      {"flash = A\nflash =\n", Make().flash("A")},
      {"flash = A\nflash =   \t\n", Make().flash("A")},
      {"flash = A\nflash = B", Make().flash("B")},
      {"disk = D\ndisk =", Make().disk("D")},
      // Keys are exact; lines without "=" and comments are skipped.
      {"Flash = x\nFLASH = y\nunknown = z\nmode debug\n= debug\n", {}},
      {"mode\n= debug", {}},
      {"   # mode = debug\n\t#black_device = true\n\n", {}},
      {"mode = debug\r\nblack_device = true\r\ndisk = d\r\n", Make().debug().black().disk("d")},
      // Unicode white space is trimmed (ideographic, no-break, em space, line
      // separator); a zero-width space is not white space.
      {"\xE3\x80\x80mode\xC2\xA0=\xE2\x80\x83"
       "debug\xE2\x80\xA8",
       Make().debug()},
      {"mode = debug\xE2\x80\x8B", {}},
      {"flash =\xE2\x80\x82/a b/\xC2\x85", Make().flash("/a b/")},
  };
  for (const auto& c : cases) {
    const Settings got = Settings::parse(c.text);
    EXPECT_EQ(got, c.expected) << "text: " << c.text << "\ngot: " << describe(got);
  }
}

TEST(SettingsRender, WritesTheEightLines) {
  EXPECT_EQ(Settings{}.render(), DEFAULT_TEXT);
  // The disk path contains "=" and the flash path a space; both survive because a line is split
  // only at its first "=".
  const Settings full = Make().debug().black().flash("/roms/nor 1.bin").disk("/disks/ipod=8g.img").check();
  EXPECT_EQ(full.render(),
            "# quorvel settings. Hand-editable; unknown keys are ignored.\n"
            "mode = debug\n"
            "black_device = true\n"
            "flash = /roms/nor 1.bin\n"
            "disk = /disks/ipod=8g.img\n"
            "# An HTTPS GET of the GitHub releases API and a version comparison, on launch.\n"
            "# Off by default on purpose. The menu item works whatever this says.\n"
            "check_updates_on_start = true\n");
  // Rendering and parsing must be inverse for ordinary values, or each save and load would alter
  // the settings.
  for (const Settings& s : {Settings{}, full}) EXPECT_EQ(Settings::parse(s.render()), s) << describe(s);
}

TEST(SettingsRender, PathsBecomeOneLineOfText) {
  // `reread` is the path after one render and one parse. The trip is lossy for odd names: a byte
  // that is not UTF-8 and a line feed each become U+FFFD, and outer white space is lost. Were the
  // line feed written as it is, the last row would come back with its mode switched to debug.
  struct Case {
    std::string path, reread;
  } cases[] = {
      {"/roms/caf\xC3\xA9.bin", "/roms/caf\xC3\xA9.bin"},
      {"/roms/\xFF.bin", "/roms/" + FFFD + ".bin"},
      {"  /padded/nor.bin \t", "/padded/nor.bin"},
      // A line feed in a file name must not start a line of its own.
      {"/x\nmode = debug", "/x" + FFFD + "mode = debug"},
  };
  for (const auto& c : cases) {
    const Settings reread = Settings::parse(Settings(Make().flash(c.path)).render());
    EXPECT_EQ(reread, Settings(Make().flash(c.reread))) << c.path << "\ngot: " << describe(reread);
  }
}

class SettingsFiles : public sandbox::Sandbox {
 protected:
  // The folder SetUp names in VELMORA_DATA; it is named only, so a test that needs it must create
  // it.
  fs::path data() const { return root() / "velmora-data"; }

  // The process as it is, but with an executable the test chooses, so that
  // no rule looks beside the build's programs.
  Places places(std::optional<fs::path> executable = std::nullopt) const {
    // The snapshot takes the user folders from the environment at this moment, so set_env calls
    // for HOME or the XDG variables have to come first.
    Places p = Places::of_process();
    // VELMORA_DATA is set by SetUp and would decide the data folder at once; clearing it lets the
    // later rules run.
    p.data_env = std::nullopt;
    p.executable = std::move(executable);
    return p;
  }

  // Holds while XDG_DATA_HOME is unset, as SetUp leaves it; a test that sets it must spell out its
  // own expected path.
  fs::path user_data() const { return root() / "home/.local/share/velmora"; }
};

TEST_F(SettingsFiles, LoadGivesTheDefaultsForAFileItCannotUse) {
  const fs::path file = data() / "settings.txt";
  EXPECT_EQ(Settings::path(), file);
  EXPECT_EQ(Settings::load(), Settings{}) << "no file";

  put(file, "mode = debug\nflash = /nor.bin\n");
  EXPECT_EQ(Settings::load(), Settings(Make().debug().flash("/nor.bin")));

  // The byte C3 opens a two-byte sequence that "." cannot complete. The whole file is then given
  // up, including the valid mode line before it.
  put(file, "mode = debug\nflash = /nor\xC3.bin\n");
  EXPECT_EQ(Settings::load(), Settings{}) << "invalid UTF-8 in one line";

  // The filler alone is as long as the limit, so the two lines together exceed it. The valid mode
  // line at the start must not take effect either.
  put(file, "mode = debug\n# " + std::string(settings::MAX_SETTINGS_BYTES, 'x') + "\n");
  EXPECT_EQ(Settings::load(), Settings{}) << "far too large for a settings file";

  fs::remove(file);
  // Creating "inside" turns settings.txt itself into a folder, which can be opened by name but not
  // read as a file.
  fs::create_directories(file / "inside");
  EXPECT_EQ(Settings::load(), Settings{}) << "a folder in its place";
}

TEST_F(SettingsFiles, SaveCreatesTheFolderAndWritesOnlyTheEightLines) {
  set_env("VELMORA_DATA", (root() / "a/b/c").string());
  // Loading keeps only the known values, and saving writes the text anew from them, so the user's
  // comment and the unknown key are gone afterwards.
  put(root() / "a/b/c/settings.txt", "# mine\nmode = debug\nextra = kept?\n");
  const Settings loaded = Settings::load();
  loaded.save();
  EXPECT_EQ(contents(root() / "a/b/c/settings.txt"), Settings(Make().debug()).render());

  // Neither x nor x/y exists yet, so this save has to create both.
  set_env("VELMORA_DATA", (root() / "x/y").string());
  Settings{}.save();
  EXPECT_EQ(contents(root() / "x/y/settings.txt"), DEFAULT_TEXT);
}

// A linked settings.txt (kept in a dotfiles folder, say) used to be replaced
// by a regular file, and the file it pointed at kept the old settings.
TEST_F(SettingsFiles, SaveWritesThroughALinkedFile) {
  put(root() / "dotfiles/velmora.txt", "mode = user\n");
  fs::create_directories(data());
  fs::create_symlink(root() / "dotfiles/velmora.txt", data() / "settings.txt");
  Settings(Make().debug()).save();
  EXPECT_TRUE(fs::is_symlink(data() / "settings.txt"));
  EXPECT_EQ(contents(root() / "dotfiles/velmora.txt"), Settings(Make().debug()).render());
  EXPECT_EQ(Settings::load(), Settings(Make().debug()));
}

TEST_F(SettingsFiles, WriteReportsTheFolderItCannotCreate) {
  // A regular file in the middle of the path stops folder creation for every account, root
  // included, which permission bits would not.
  put(root() / "blocker", "a file where a folder should be");
  const fs::path folder = root() / "blocker" / "data";
  const auto status = Settings{}.write(folder / "settings.txt");
  ASSERT_FALSE(status.has_value());
  // Searching backwards from position 0 can match only at the start, so this asks whether the
  // message begins with the folder, not the file, and ": ".
  EXPECT_EQ(status.error().rfind(folder.string() + ": ", 0), 0u) << status.error();

  set_env("VELMORA_DATA", folder.string());
  Settings(Make().debug()).save();  // dropped without a word
  EXPECT_EQ(contents(root() / "blocker"), "a file where a folder should be");
}

TEST_F(SettingsFiles, DataFolderFromTheEnvironmentIsUsedUnchanged) {
  EXPECT_EQ(settings::data_dir(), data());
  EXPECT_FALSE(fs::exists(data())) << "neither tested nor created";
  set_env("VELMORA_DATA", "relative/data");
  // Unlike the XDG variables, a relative value is taken here exactly as given.
  EXPECT_EQ(settings::data_dir(), fs::path("relative/data"));
  set_env("VELMORA_DATA", "");
  // Only the snapshot is examined. Calling data_dir() with the variable unset would go on to the
  // folder beside the real test program and could create one there.
  EXPECT_EQ(Places::of_process().data_env, std::nullopt) << "an empty value counts as unset";
}

TEST_F(SettingsFiles, PortableFolderBesideAWritableExecutable) {
  const fs::path exe = root() / "app/bin/velmora";
  fs::create_directories(exe.parent_path());
  const fs::path portable = exe.parent_path() / "data";
  EXPECT_EQ(settings::data_dir(places(exe)), portable);
  // Asking for the data folder has a side effect: the portable folder is created and probed before
  // it is returned.
  EXPECT_TRUE(fs::is_directory(portable));
  EXPECT_FALSE(fs::exists(portable / ".writable")) << "the probe is removed";
  EXPECT_EQ(settings::data_dir(places(root() / "deep/new/bin/velmora")), root() / "deep/new/bin/data")
      << "created with its parents";
}

TEST_F(SettingsFiles, NoPortableFolderInsideAnAppBundle) {
  // A path component ending in ".app" rules the portable folder out, whether it is a parent folder
  // or the executable's own name. "bin.apps" and "app" only resemble it and stay portable.
  struct Case {
    const char* exe;
    bool portable;
  } cases[] = {
      {"Velmora.app/Contents/MacOS/velmora", false},
      {"bin/velmora.app", false},
      {"bin.apps/velmora", true},
      {"bin/app/velmora", true},
  };
  for (const auto& c : cases) {
    const fs::path exe = root() / c.exe;
    const fs::path beside = exe.parent_path() / "data";
    EXPECT_EQ(settings::data_dir(places(exe)), c.portable ? beside : user_data()) << c.exe;
    // For a bundle the folder must not even be tried, since a leftover "data" would change the
    // bundle's contents.
    EXPECT_EQ(fs::exists(beside), c.portable) << c.exe;
  }
}

TEST_F(SettingsFiles, UnwritableExecutableFolderFallsToTheUserDataFolder) {
  const fs::path exe = root() / "bin/velmora";
  // Each step below blocks this folder in another way and expects the next rule, the user data
  // folder, to take over.
  const fs::path beside = root() / "bin/data";
  put(beside, "a file, not a folder");
  EXPECT_EQ(settings::data_dir(places(exe)), user_data()) << "data is a file";

  fs::remove(beside);
  // A folder under the probe's name makes creating the probe fail even for root, for whom a
  // read-only folder would still be writable.
  fs::create_directories(beside / ".writable");
  EXPECT_EQ(settings::data_dir(places(exe)), user_data()) << "the probe is a folder";

  fs::remove(beside / ".writable");
  put(root() / "precious", "data");
  fs::create_symlink(root() / "precious", beside / ".writable");
  EXPECT_EQ(settings::data_dir(places(exe)), user_data()) << "the probe is a link";
  EXPECT_EQ(contents(root() / "precious"), "data") << "a linked probe is never truncated";

  // A bare file name has an empty parent path, so there is no folder to put "data" beside.
  EXPECT_EQ(settings::data_dir(places("velmora")), user_data()) << "no parent folder";
  EXPECT_EQ(settings::data_dir(places()), user_data()) << "no executable path";

  // Set before places() is called again, because the user data folder is fixed when the snapshot
  // is taken.
  set_env("XDG_DATA_HOME", (root() / "xdg").string());
  EXPECT_EQ(settings::data_dir(places()), root() / "xdg/velmora");
}

TEST_F(SettingsFiles, LastFallbackIsAPrivateFolderInTheTemporaryFolder) {
  Places p = places();
  // With no variable, no executable and no user data folder, only the temporary folder is left to
  // choose.
  p.user_data = std::nullopt;
  const fs::path own = root() / "tmp" / fmt::format("velmora-{}", platform::user_id());
  EXPECT_EQ(settings::data_dir(p), own);
  struct stat st {};
  // lstat looks at the entry itself, so a link to a folder would fail the S_ISDIR check below.
  ASSERT_EQ(::lstat(own.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(SettingsFiles, PlantedTemporaryFolderIsNeverUsed) {
  Places p = places();
  p.user_data = std::nullopt;
  const fs::path planted = root() / "planted";
  fs::create_directories(planted);
  // The link takes the very name the fallback would use, as anybody can do in a shared temporary
  // folder. The fallback must give up instead of following it.
  fs::create_directory_symlink(planted, root() / "tmp" / fmt::format("velmora-{}", platform::user_id()));
  const fs::path dir = settings::data_dir(p);
  // NO_DATA_DIR is the answer when no folder will do; the next check shows that writing below it
  // fails, so settings are not stored in an unintended place.
  EXPECT_EQ(dir, fs::path(settings::NO_DATA_DIR));
  EXPECT_FALSE(Settings{}.write(dir / "settings.txt").has_value());
  EXPECT_TRUE(fs::is_empty(planted));
}

TEST_F(SettingsFiles, LegacyFileIsCopiedWhenTheDataFolderHasNone) {
  enum Kind { None, File, Folder, DanglingLink };
  // `config` and `data` say what stands at the two legacy places, `target` what stands at the new
  // one. Each file holds the name of its place, so `expected` tells which one ended up at the
  // target; nullopt means that no readable file is there.
  struct Case {
    const char* name;
    Kind config, data, target;
    std::optional<std::string> expected;
  } cases[] = {
      {"nothing to migrate", None, None, None, std::nullopt},
      {"config folder's file", File, None, None, "config"},
      {"data folder's file", None, File, None, "data"},
      {"config first", File, File, None, "config"},
      {"a folder is passed over", Folder, File, None, "data"},
      {"a target already there", File, File, File, "target"},
      {"a dangling link as target", File, None, DanglingLink, std::nullopt},
  };
  for (const bool xdg : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(fmt::format("{}{}", c.name, xdg ? " (XDG folders)" : ""));
      // Every combination of row and XDG setting gets a folder of its own, so files from one run
      // cannot satisfy or disturb the next.
      const fs::path base = root() / fmt::format("{}-{}", c.name, xdg);
      set_env("HOME", (base / "home").string());
      set_env("XDG_CONFIG_HOME", xdg ? std::optional((base / "xdg-config").string()) : std::nullopt);
      set_env("XDG_DATA_HOME", xdg ? std::optional((base / "xdg-data").string()) : std::nullopt);
      const fs::path config_file =
          (xdg ? base / "xdg-config" : base / "home/.config") / "quorvel/settings.txt";
      const fs::path data_file =
          (xdg ? base / "xdg-data" : base / "home/.local/share") / "quorvel/settings.txt";
      const auto make = [](Kind kind, const fs::path& at, const std::string& text) {
        if (kind == File) put(at, text);
        if (kind == Folder) fs::create_directories(at);
        if (kind == DanglingLink) {
          fs::create_directories(at.parent_path());
          fs::create_symlink(at.parent_path() / "gone", at);
        }
      };
      Places p = places();
      // Names the target folder outright, so the migration does not depend on the rules for
      // finding one.
      p.data_env = (base / "data").string();
      const fs::path target = base / "data/settings.txt";
      make(c.config, config_file, "config");
      make(c.data, data_file, "data");
      make(c.target, target, "target");

      settings::migrate_legacy(p);
      if (c.expected) {
        EXPECT_EQ(contents(target), *c.expected);
      } else {
        // fs::exists follows links. In the dangling row it would turn true if the copy were
        // written through the link, since that would create "gone".
        EXPECT_FALSE(fs::exists(target));
      }
      // The dangling row is left out because its own setup creates the data folder to hold the
      // link.
      if (c.target == None && !c.expected) {
        EXPECT_FALSE(fs::exists(base / "data")) << "nothing created";
      }
    }
  }
}

TEST_F(SettingsFiles, DirSizeCountsTheFolderItself) {
  const fs::path dir = root() / "sized";
  put(dir / "ten", std::string(10, 'a'));
  put(dir / "twenty", std::string(20, 'b'));
  put(dir / "sub/thousand", std::string(1000, 'c'));
  // 10 + 20 bytes; the 1000 in "sub" are not counted, as the sum does not descend into subfolders.
  EXPECT_EQ(settings::dir_size(dir), 30u);
  fs::create_symlink("sub/thousand", dir / "link");
  fs::create_directory_symlink("sub", dir / "dirlink");
  // A link's size is the length of its stored text: "sub/thousand" has 12 characters and "sub" has
  // 3, giving 45 in all.
  EXPECT_EQ(settings::dir_size(dir), 30u + 12u + 3u) << "links count their own size, never their target's";
  EXPECT_EQ(settings::dir_size(root() / "missing"), 0u);
  EXPECT_EQ(settings::dir_size(dir / "ten"), 0u) << "a file is no folder to list";
}

TEST_F(SettingsFiles, RepoRootIsTheFirstMarkedAncestor) {
  const fs::path r = root() / "R";
  // The search climbs from the executable first and then from the current folder, and the first
  // folder holding tools/brennick wins; in the first row both trees are marked and the
  // executable's is taken. Without a marker the current folder itself is the answer, and without
  // that ".".
  struct Case {
    const char* name;
    std::optional<fs::path> exe, current;
    std::vector<fs::path> marked;  // folders that get tools/brennick
    fs::path expected;
  } cases[] = {
      {"beside the executable", r / "target/release/velmora", root() / "C/sub", {r, root() / "C"}, r},
      {"executable folder itself", r / "velmora", std::nullopt, {r}, r},
      {"then the current folder", root() / "bin/velmora", root() / "C/sub", {root() / "C"}, root() / "C"},
      {"no executable path", std::nullopt, root() / "C/sub", {root() / "C/sub"}, root() / "C/sub"},
      {"no marker anywhere", r / "target/release/velmora", root() / "C/sub", {}, root() / "C/sub"},
      {"no current folder", std::nullopt, std::nullopt, {}, "."},
  };
  for (const auto& c : cases) {
    const fs::path base = root() / c.name;
    // Moves a row's path from below root() to below the row's own folder, so markers made for
    // earlier rows are not found: root()/R becomes root()/<row name>/R.
    const auto moved = [&](const fs::path& p) { return base / p.lexically_relative(root()); };
    Places p = places(c.exe ? std::optional(moved(*c.exe)) : std::nullopt);
    p.current = c.current ? std::optional(moved(*c.current)) : std::nullopt;
    // Only the current folder is created. The executable's path need not exist, since the search
    // uses it just as a starting point.
    if (p.current) fs::create_directories(*p.current);
    for (const auto& m : c.marked) fs::create_directories(moved(m) / "tools/brennick");
    // "." is the literal last resort and no path below root(), so it must not be moved.
    const fs::path expected = c.expected == "." ? c.expected : moved(c.expected);
    EXPECT_EQ(settings::repo_root(p), expected) << c.name;
  }
}

TEST_F(SettingsFiles, RepoMarkerMustBeAFolderAndLinksAreFollowed) {
  const fs::path exe = root() / "R/bin/velmora";
  fs::create_directories(root() / "R/bin");
  put(root() / "R/tools/brennick", "a file");
  Places p = places(exe);
  // Both searches start in R/bin, so getting R/bin back means that no ancestor was accepted, while
  // R can only come from climbing.
  p.current = root() / "R/bin";
  EXPECT_EQ(settings::repo_root(p), root() / "R/bin");

  fs::remove_all(root() / "R/tools");
  fs::create_directories(root() / "real/brennick");
  // Now "tools" is a link to a folder that holds a real "brennick", and the marker counts when
  // reached through it.
  fs::create_directory_symlink(root() / "real", root() / "R/tools");
  EXPECT_EQ(settings::repo_root(p), root() / "R");
}

// Runs a copy of the probe program from `cwd` and returns what it printed.
std::string run_probe(const fs::path& exe, const fs::path& cwd) {
  int out[2];
  if (::pipe(out) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    // If either call fails, the child leaves with 127, which the status check in the parent
    // reports. _exit skips the exit handlers and the buffered output inherited from the test
    // program, which would otherwise run or appear twice.
    if (::chdir(cwd.c_str()) == 0) ::execl(exe.c_str(), exe.c_str(), nullptr);
    ::_exit(127);
  }
  ::close(out[1]);
  std::string printed;
  char buffer[4096];
  // The read ends only when every write end is closed, which is why the parent closed its own
  // first. Draining the pipe before waitpid also keeps a child with much output from blocking
  // forever.
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) printed.append(buffer, size_t(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "probe status " << status;
  return printed;
}

TEST_F(SettingsFiles, CopiedExecutableFindsItsTreeAndKeepsDataBesideItself) {
  // The system reports a process's executable and current folder with links resolved, so the
  // expected text has to start from the resolved root as well.
  const fs::path base = fs::canonical(root());
  const fs::path tree = base / "R";
  const fs::path exe = tree / "target/release/velmora-probe";
  fs::create_directories(exe.parent_path());
  fs::create_directories(tree / "tools/brennick");
  fs::create_directories(base / "elsewhere");
  // SETTINGS_PROBE must name the built probe program. Copying it, not linking to it, gives the
  // process an executable path inside this tree.
  fs::copy_file(SETTINGS_PROBE, exe);

  // The copy lives in the test's own folder, so its portable folder may be made.
  set_env("VELMORA_DATA", std::nullopt);
  // The probe starts in "elsewhere", which has no marker, so the right root can only have been
  // found from the executable's path.
  EXPECT_EQ(run_probe(exe, base / "elsewhere"),
            fmt::format("root={}\ndata={}\n", tree.string(), (exe.parent_path() / "data").string()));
  EXPECT_TRUE(fs::is_directory(exe.parent_path() / "data"));

  // execl hands on the test's environment, so this reaches the probe. With the marker removed as
  // well, both answers change: the root falls back to the current folder and the data folder to
  // the chosen one.
  set_env("VELMORA_DATA", (base / "chosen").string());
  fs::remove_all(tree / "tools");
  EXPECT_EQ(run_probe(exe, base / "elsewhere"),
            fmt::format("root={}\ndata={}\n", (base / "elsewhere").string(), (base / "chosen").string()));
}

}  // namespace
