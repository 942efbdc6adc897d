/*
 * Checks how a file dialog is asked for and its answer read: argument lists are built, a child
 * process is run with its output captured, and the output becomes a path or nothing. The fixture
 * then runs the whole chain through choose_file, with shell scripts standing in for the dialog
 * programs on a changed PATH.
 */
#include "dialog.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "ipsw_test_files.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> DRIVE = {"img", "bin", "dmg", "iso"};

TEST(WindowDialog, FiltersBySlot) {
  EXPECT_EQ(dialog_patterns(DRIVE), "*.img;*.bin;*.dmg;*.iso");
  EXPECT_EQ(zenity_args("iPod software update (.ipsw)", {"ipsw", "zip"}),
            (std::vector<std::string>{"zenity", "--file-selection", "--title=iPod software update (.ipsw)",
                                      "--file-filter=iPod software update (.ipsw) | *.ipsw *.zip",
                                      "--file-filter=All files | *"}));
  // kdialog wants the patterns before the label and a newline between filters, the reverse of
  // zenity's order.
  EXPECT_EQ(kdialog_args("Drive image", DRIVE),
            (std::vector<std::string>{"kdialog", "--title", "Drive image", "--getopenfilename", ".",
                                      "*.img *.bin *.dmg *.iso|Drive image\n*|All files"}));
}

TEST(WindowDialog, RunsAChildWithArgumentsNotAShell) {
  // Each element must arrive as one argument: a shell would split "a b" and expand the $(...).
  const auto echoed = run_captured({"printf", "%s|%s", "a b", "$(nope); rm -rf x"});
  ASSERT_TRUE(echoed);
  EXPECT_EQ(echoed->status, 0);
  EXPECT_EQ(echoed->out, "a b|$(nope); rm -rf x");
  const auto failed = run_captured({"false"});
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status, 1);
  // A program that cannot be started gives no result at all, unlike one that runs and fails with a
  // status.
  EXPECT_FALSE(run_captured({"velmora-no-such-program"}));
  EXPECT_FALSE(run_captured({}));
}

TEST(WindowDialog, DiscardsTheChildsStandardError) {
  const auto result = run_captured({"ls", "/velmora-no-such-folder"});
  ASSERT_TRUE(result);
  EXPECT_NE(result->status, 0);
  EXPECT_EQ(result->out, "");
}

TEST(WindowDialog, ReadsTheChosenPath) {
  EXPECT_EQ(chosen_path({0, " /tmp/rom.bin\n"}), "/tmp/rom.bin");
  EXPECT_EQ(chosen_path({0, "\n"}), std::nullopt);   // cancelled without a status
  EXPECT_EQ(chosen_path({1, "/tmp/x\n"}), std::nullopt);
  // The byte 0xFF is never valid UTF-8, so it comes back as U+FFFD, the bytes EF BF BD.
  EXPECT_EQ(chosen_path({0, "/tmp/\xff.bin"}), "/tmp/\xef\xbf\xbd.bin");
}

// A PATH holding only stand-in dialogs of ours.
class FakeDialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = ::getenv("PATH");
    // Copied before setenv, which may invalidate the pointer getenv returned.
    saved_path = old ? old : "";
    ::setenv("PATH", (dir.string() + ":/usr/bin:/bin").c_str(), 1);
  }
  void TearDown() override { ::setenv("PATH", saved_path.c_str(), 1); }
  void script(const std::string& name, const std::string& body) {
    const fs::path path = dir / name;
    // The temporary stream closes at the end of this statement, so the script is complete before
    // it is run.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
  }
  // Must stay declared before dir, whose initialiser reads its path.
  test_files::ScratchDir scratch;
  fs::path dir = scratch.path();
  std::string saved_path;
};

TEST_F(FakeDialogs, ZenityAnswersFirst) {
  // The line sent to standard error must not end up in the chosen path.
  script("zenity", "echo \"$3\" >&2; echo /chosen/by/zenity");
  script("kdialog", "echo /chosen/by/kdialog");
  EXPECT_EQ(choose_file("NOR flash dump", {"bin"}), (Choice{"/chosen/by/zenity", false}));
}

TEST_F(FakeDialogs, ACancelledZenityIsNotAskedAgain) {
  script("zenity", "exit 1");
  // Would supply a path if asked, so an empty choice shows that zenity's refusal was final.
  script("kdialog", "echo /chosen/by/kdialog");
  EXPECT_EQ(choose_file("NOR flash dump", {"bin"}), (Choice{std::nullopt, false}));
}

TEST_F(FakeDialogs, KdialogServesWhenZenityIsMissing) {
  // An installed zenity would answer first, so PATH shrinks to the scripts' folder; echo still
  // works, being built into the shell.
  if (fs::exists("/usr/bin/zenity") || fs::exists("/bin/zenity")) {
    ::setenv("PATH", dir.c_str(), 1);
  }
  // The second argument is the title, so the answer shows that it was passed on.
  script("kdialog", "echo \"$2\"");
  EXPECT_EQ(choose_file("Drive image", DRIVE), (Choice{"Drive image", false}));
}

// With neither dialog nor browser on PATH, both say so; a dialog that is
// there and fails does not count as missing.
TEST_F(FakeDialogs, SaysWhenNoHelperProgramIsThere) {
  ::setenv("PATH", dir.c_str(), 1);
  EXPECT_EQ(choose_file("NOR flash dump", {"bin"}), (Choice{std::nullopt, true}));
  EXPECT_FALSE(open_url("https://example.invalid/"));
  script("kdialog", "exit 2");
  EXPECT_EQ(choose_file("NOR flash dump", {"bin"}), (Choice{std::nullopt, false}));
  script("xdg-open", "exit 0");
  EXPECT_TRUE(open_url("https://example.invalid/"));
}

}  // namespace
}  // namespace velmora
