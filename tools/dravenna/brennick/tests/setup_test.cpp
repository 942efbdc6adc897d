/*
 * Runs the setup dialogue in-process against a sandbox folder and judges it by its outcome, its
 * printed text and the settings file it leaves. Answers go in as one string, a line for each
 * question: the NOR dump, a confirmation when that file is doubtful, then the drive. A run that
 * succeeds is read back through Settings::load() or compared byte for byte; a run that fails must
 * not write settings. The last test leaves the dialogue out and calls the single question directly
 * on a descriptor that cannot be read.
 */
#include "setup.h"

#include "inspect.h"
#include "ipsw_partition.h"
#include "sandbox.h"
#include "scripted_console.h"
#include "settings.h"

#include <fcntl.h>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using partition_fixture::Bytes;
using sandbox::contents;
using sandbox::put;
using settings::Settings;

// A 1 MiB NOR dump that the check accepts: the retail reset vector and a
// `flsh` directory of images loading at 0x10000000.
std::string nor_dump() {
  Bytes b(inspect::NOR_SIZE, 0xFF);
  const uint8_t reset[] = {0xFE, 0x1F, 0x00, 0xEA};
  std::copy(std::begin(reset), std::end(reset), b.begin());
  partition_fixture::put_directory(b, inspect::NOR_DIRECTORY_OFFSET, ipsw::FLSH_MAGIC, {{"disk"}, {"diag"}});
  return std::string(b.begin(), b.end());
}

// Each test starts with a NOR dump the check accepts and a drive file it refuses. Tests also count
// on finding no settings file at the start, so one that exists later was written by the test or
// the dialogue.
class Setup : public sandbox::Sandbox {
 protected:
  // The base goes first, as both files are put under its root().
  void SetUp() override {
    Sandbox::SetUp();
    put(nor(), nor_dump());
    put(disk(), "not really a drive");
  }
  fs::path nor() const { return root() / "files/rom.bin"; }
  fs::path disk() const { return root() / "files/disk.img"; }
  fs::path settings_file() const { return root() / "velmora-data/settings.txt"; }

  // Runs the dialogue with the answers; its outcome and what it printed.
  std::pair<std::expected<void, std::string>, std::string> dialogue(std::string_view answers) {
    // Each call gets a fresh console, so its output holds that run alone. Files persist between
    // calls within a test, which several tests rely on.
    scripted::Console console(answers);
    auto done = brennick::setup(console.get());
    return {std::move(done), console.out()};
  }
};

// The file is composed anew, not patched: the `# gone` line disappears, the standard comments come
// in, and the missing update key is written with its default. A kept path gets no verdict in the
// output.
TEST_F(Setup, KeepingBothAnswersWritesTheRememberedPathsBack) {
  put(settings_file(), "mode = debug\nblack_device = true\nflash = /old/rom.bin\ndisk = /old/disk.img\n# gone\n");
  // A dash, an empty line and blanks around either all mean keep. The last entry lacks its final
  // newline, and the dash before the end of input still counts as an answer. From the second round
  // on, the input is the file the round before wrote, so rewriting must also be stable.
  for (std::string_view answers : {"-\n-\n", "\n\n", "  -  \n\t\n", "-\n-"}) {
    const auto [done, out] = dialogue(answers);
    ASSERT_TRUE(done.has_value()) << done.error();
    EXPECT_EQ(out,
              "Apple's firmware is not in this program and never will be, so it needs two files from you.\nLeave an "
              "answer empty to keep what is there.\n\n"
              "NOR dump (1 MB, e.g. internal_rom_000000-0FFFFF.bin)\n  currently: /old/rom.bin\n  path: \n"
              "drive image, or an .ipsw to build one from\n  currently: /old/disk.img\n  path: \n"
              "\nSaved to " +
                  settings_file().string() + ". Every recipe here and the window both use it.\n");
    EXPECT_EQ(contents(settings_file()),
              "# quorvel settings. Hand-editable; unknown keys are ignored.\n"
              "mode = debug\n"
              "black_device = true\n"
              "flash = /old/rom.bin\n"
              "disk = /old/disk.img\n"
              "# An HTTPS GET of the GitHub releases API and a version comparison, on launch.\n"
              "# Off by default on purpose. The menu item works whatever this says.\n"
              "check_updates_on_start = false\n");
  }
}

// Blanks are trimmed first, then nested quotes come off in layers, so a path inside double quotes
// inside single quotes ends up bare.
TEST_F(Setup, AnswersLoseTheirQuotesAndBecomeAbsolute) {
  // This file has to exist, since fs::canonical below throws on a missing path. The spaces in its
  // name show that an unquoted answer is not split.
  put(root() / "home/nor in home.bin", nor_dump());
  const fs::path here = fs::current_path();
  const struct {
    std::string answer;
    fs::path expected;
  } cases[] = {
      {"'" + nor().string() + "'", nor()},
      {"\"" + nor().string() + "\"", nor()},
      {"  '\"" + nor().string() + "\"'  ", nor()},
      {"~/nor in home.bin", root() / "home/nor in home.bin"},
      {(root() / "files/../files/rom.bin").string(), nor()},
  };
  for (const auto& c : cases) {
    const auto [done, out] = dialogue(c.answer + "\n-\n");
    ASSERT_TRUE(done.has_value()) << c.answer << ": " << done.error();
    // The canonical form has no `..` left, so files/../files/rom.bin must be stored as
    // files/rom.bin.
    EXPECT_EQ(Settings::load().flash, fs::canonical(c.expected)) << c.answer;
  }
  // A path that does not exist is taken relative to the current folder; the
  // doubtful file is then accepted by "y".
  const auto [done, out] = dialogue("missing.bin\ny\n-\n");
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_EQ(Settings::load().flash, here / "missing.bin");
  EXPECT_NE(out.find("  cannot read this file: No such file or directory\n\n  Use it anyway? [y/N] "),
            std::string::npos)
      << out;
}

TEST_F(Setup, HomeExpansionNeedsHome) {
  set_env("HOME", std::nullopt);
  // Without HOME the tilde is an ordinary folder name below the current one. No such file is
  // there, so the dialogue asks for confirmation and the input needs its `yes` line.
  const auto [done, out] = dialogue("~/rom.bin\nyes\n-\n");
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_EQ(Settings::load().flash, fs::current_path() / "~/rom.bin") << "kept as typed without HOME";
}

TEST_F(Setup, ADoubtfulNorDumpIsTakenOnlyOnYes) {
  const fs::path small = root() / "files/small.bin";
  // Half of the 1 MiB a dump must have, so the size alone makes it doubtful.
  put(small, std::string(524288, '\0'));
  // The confirmation is trimmed but not fully case-blind: `Y` passes and `Yes` does not.
  const struct {
    std::string confirmation;
    bool accepted;
  } cases[] = {
      {"y\n", true},  {"Y\n", true}, {" yes \n", true}, {"Yes\n", false},
      {"n\n", false}, {"\n", false}, {"", false},  // the end of input
  };
  for (const auto& c : cases) {
    // A file left by an accepted round would fail the check below that a refusal writes nothing.
    fs::remove(settings_file());
    const auto [done, out] = dialogue(small.string() + "\n" + c.confirmation + "-\n");
    EXPECT_NE(out.find("  524288 bytes — too small for a 5G/5.5G NOR"), std::string::npos);
    EXPECT_EQ(done.has_value(), c.accepted) << c.confirmation;
    if (c.accepted) {
      EXPECT_EQ(Settings::load().flash, small);
    } else {
      EXPECT_EQ(done.error(), "nothing saved");
      EXPECT_FALSE(fs::exists(settings_file())) << "nothing is written after a refusal";
      EXPECT_EQ(out.find("drive image"), std::string::npos) << "the second question is not asked";
    }
  }
}

// Unlike the NOR dump, a drive that fails its check needs no confirmation: two lines of input are
// enough to finish. The expected verdicts come from inspect itself, so rewording a message there
// does not break this test.
TEST_F(Setup, AnyDriveImageIsRememberedWithItsVerdictShown) {
  const auto [done, out] = dialogue(nor().string() + "\n" + disk().string() + "\n");
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_NE(out.find("\n  " + inspect::flash(nor()).message + "\n\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\n  " + inspect::disk(disk()).message + "\n\n"), std::string::npos) << out;
  EXPECT_FALSE(inspect::disk(disk()).is_ok());
  const Settings saved = Settings::load();
  EXPECT_EQ(saved.flash, nor());
  EXPECT_EQ(saved.disk, disk());
}

// The upper-case extension shows that `.ipsw` is matched without regard to case. The drive takes
// the same folder and stem, with `.img` as its extension, and its path is what gets remembered,
// not the archive's.
TEST_F(Setup, AnIpswAnswerBuildsTheDriveBesideIt) {
  const fs::path ipsw = root() / "files/iPod_1.3.IPSW";
  const Bytes zip = partition_fixture::bundle(partition_fixture::partition(partition_fixture::retail_entries()));
  put(ipsw, std::string(zip.begin(), zip.end()));
  const fs::path built = root() / "files/iPod_1.3.img";

  const auto [done, out] = dialogue("-\n" + ipsw.string() + "\n");
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_NE(out.find("  That is an .ipsw. Building a drive at " + built.string() + " …\n" + ipsw.string() + "\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("`aupd` marked applied"), std::string::npos);
  EXPECT_EQ(Settings::load().disk, built);
  EXPECT_TRUE(inspect::disk(built).is_ok());

  // A second answer would build over the drive that is there now.
  const auto [again, again_out] = dialogue("-\n" + ipsw.string() + "\n");
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), built.string() + " already exists, and building from " + ipsw.string() +
                               " would replace it. Move it away, or answer with that drive image itself.");
  // The refusal has to come before the output is opened, or the good drive would already be
  // damaged.
  EXPECT_TRUE(inspect::disk(built).is_ok());
}

// Two failures at different stages: an archive that cannot be opened, which must leave neither
// settings nor a partial drive, and a settings folder that cannot be created after both questions
// were answered.
TEST_F(Setup, FailuresEndTheDialogueWithoutWriting) {
  const fs::path bad_ipsw = root() / "files/broken.ipsw";
  put(bad_ipsw, "not a zip");
  const auto [bad, bad_out] = dialogue("-\n" + bad_ipsw.string() + "\n");
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().ends_with("A `.ipsw` that will not open as a zip is a partial download.")) << bad.error();
  EXPECT_FALSE(fs::exists(settings_file()));
  EXPECT_FALSE(fs::exists(root() / "files/broken.img"));

  put(root() / "a-file", "");
  // The parent of this data folder is a regular file, so creating the folder fails whatever the
  // user's permissions are.
  set_env("VELMORA_DATA", (root() / "a-file/data").string());
  const auto [unwritable, out] = dialogue(nor().string() + "\n-\n");
  ASSERT_FALSE(unwritable.has_value());
  EXPECT_EQ(unwritable.error(), (root() / "a-file/data").string() + ": Not a directory");
  EXPECT_EQ(out.find("Saved to"), std::string::npos);
}

// `setup < /dev/zero` used to spin for ever, its answer growing without end,
// and the end of input was taken for an empty answer.
TEST_F(Setup, TheDialogueEndsWhereItsInputDoes) {
  // Strings with NUL bytes are given their length, because construction from a plain literal would
  // stop at the first NUL. A NUL inside an answer ends the dialogue as well, and 4097 bytes is the
  // shortest answer over the limit.
  const struct {
    std::string answers;
    std::string error;
  } cases[] = {
      {"", "nothing saved"},
      {"-\n", "nothing saved"},
      {std::string("-\n\0\0\0", 5), "nothing saved"},
      {std::string("/a/pa\0th\n-\n", 11), "nothing saved"},
      {std::string(4097, 'x') + "\n-\n", "an answer of more than 4096 bytes; nothing saved"},
  };
  for (const auto& c : cases) {
    const auto [done, out] = dialogue(c.answers);
    ASSERT_FALSE(done.has_value()) << c.answers.size();
    EXPECT_EQ(done.error(), c.error);
    EXPECT_FALSE(fs::exists(settings_file()));
  }
  // The overlong name opens no file, so the `y` answers the confirmation and the dash keeps the
  // drive.
  const auto [longest, out] = dialogue(std::string(4096, 'x') + "\ny\n-\n");
  EXPECT_TRUE(longest.has_value()) << "an answer of 4096 bytes is still an answer";
}

TEST_F(Setup, AReadErrorIsTheError) {
  // A folder can be opened for reading, but read() on it fails with EISDIR, which gives a real
  // read error instead of an end of input.
  const int folder = ::open(root().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(folder, 0);
  brennick::LineReader reader(folder);
  std::ostringstream out, err;
  brennick::Console console{out, err, reader};
  const auto asked = brennick::ask("label", std::nullopt, console);
  ::close(folder);
  ASSERT_FALSE(asked.has_value());
  EXPECT_EQ(asked.error(), "Is a directory");
  // The prompt is written before the read, and with no remembered value there is no `currently:`
  // line.
  EXPECT_EQ(out.str(), "label\n  path: ");
}

}  // namespace
