/*
 * Checks file replacement against real files under a sandbox root. The tests call replace_file for
 * whole replacements, write_target for resolving the path to write, and partial_name with
 * partial_writer for the names of unfinished files. PartialFile follows one such file from create
 * through write_all_at to commit or abandonment, and sweep_partials clears leftovers by the
 * process id in their names. Many tests finish by listing a folder, so a stray partial file fails
 * them even when the contents are right.
 */
#include "atomic_file.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <variant>

#include "sandbox.h"

namespace {

namespace fs = std::filesystem;
using sandbox::access_bits;
using sandbox::contents;
using sandbox::put;

using AtomicFile = sandbox::Sandbox;

// Directory iteration has no defined order, so the names are sorted before they are compared.
// Hidden entries are included, which is what makes a leftover partial file visible.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// The id of a process that has ended and been reaped.
pid_t ended_process() {
  const pid_t child = ::fork();
  // _exit skips the exit handlers and stdio buffers that the child inherited from the test
  // process.
  if (child == 0) ::_exit(0);
  int status = 0;
  // Until it is reaped, an ended child is a zombie and its id still counts as existing.
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  return child;
}

TEST_F(AtomicFile, ReplaceFileSwapsInTheWholeContents) {
  const fs::path file = root() / "folder" / "settings.txt";
  fs::create_directories(file.parent_path());
  ASSERT_TRUE(platform::replace_file(file, "first\n").has_value());
  EXPECT_EQ(contents(file), "first\n");

  // The mode is changed between the two replacements, so the second one has bits to carry over to
  // the new file.
  ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  ASSERT_TRUE(platform::replace_file(file, "second\n").has_value());
  EXPECT_EQ(contents(file), "second\n");
  EXPECT_EQ(access_bits(file), 0600u) << "a replaced file keeps its access bits";
  EXPECT_EQ(names_in(file.parent_path()), std::vector<std::string>{"settings.txt"}) << "no partial file stays behind";
}

TEST_F(AtomicFile, ReplaceFileFailureNamesThePathAndLeavesNothing) {
  const fs::path folder = root() / "folder";
  const fs::path occupied = folder / "settings.txt";
  // The file inside makes settings.txt a folder with contents, so the test can also show that the
  // refusal left them alone.
  put(occupied / "inside", "kept");
  const auto over_folder = platform::replace_file(occupied, "new");
  ASSERT_FALSE(over_folder.has_value());
  EXPECT_EQ(over_folder.error(), occupied.string() + ": a folder, not a file");
  EXPECT_EQ(contents(occupied / "inside"), "kept");
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"settings.txt"});

  const fs::path nowhere = root() / "missing" / "settings.txt";
  const auto missing = platform::replace_file(nowhere, "new");
  ASSERT_FALSE(missing.has_value());
  // The message carries the path the caller asked for, not the name of a partial file, followed by
  // the system's text for the error.
  EXPECT_EQ(missing.error(), nowhere.string() + ": No such file or directory");
}

// A file replaced through a link used to turn the link into a file and leave
// its target as it was.
TEST_F(AtomicFile, ReplaceFileWritesThroughALink) {
  put(root() / "real" / "settings.txt", "old\n");
  fs::create_directories(root() / "data");
  // Link and target lie in different folders, so the two listings below would show a partial file
  // left on either side.
  fs::create_symlink(root() / "real" / "settings.txt", root() / "data" / "settings.txt");
  ASSERT_TRUE(platform::replace_file(root() / "data" / "settings.txt", "new\n").has_value());
  EXPECT_TRUE(fs::is_symlink(root() / "data" / "settings.txt"));
  EXPECT_EQ(contents(root() / "real" / "settings.txt"), "new\n");
  EXPECT_EQ(names_in(root() / "real"), std::vector<std::string>{"settings.txt"});
  EXPECT_EQ(names_in(root() / "data"), std::vector<std::string>{"settings.txt"});
}

TEST_F(AtomicFile, WriteTargetTakesOnlyFilesAndLinksToThem) {
  put(root() / "file", "x");
  fs::create_directories(root() / "folder");
  ASSERT_EQ(::mkfifo((root() / "pipe").c_str(), 0600), 0);
  fs::create_symlink(root() / "file", root() / "to-file");
  // A relative link is resolved from its own folder, so this one leads to "file" in two steps.
  fs::create_symlink("to-file", root() / "to-link");
  // "missing" and "dangling" both lack a file, but a plain missing name may be created while a
  // link to nothing is refused.
  fs::create_symlink(root() / "absent", root() / "dangling");
  fs::create_symlink(root() / "pipe", root() / "to-pipe");
  fs::create_symlink("/dev/null", root() / "to-device");
  struct Case {
    const char* name;
    // A path means success and a string the expected refusal. The strings are built explicitly
    // because a bare literal converts to both alternatives and would be ambiguous.
    std::variant<fs::path, std::string> expected;
  } cases[] = {
      {"missing", root() / "missing"},
      {"file", root() / "file"},
      {"to-file", fs::canonical(root() / "file")},
      {"to-link", fs::canonical(root() / "file")},
      {"dangling", std::string("a link that leads nowhere, not a file")},
      {"folder", std::string("a folder, not a file")},
      {"pipe", std::string("a named pipe (FIFO), not a file")},
      {"to-pipe", std::string("a link to a named pipe (FIFO), not a file")},
      {"to-device", std::string("a link to a character device, not a file")},
  };
  for (const auto& c : cases) {
    const auto target = platform::write_target(root() / c.name);
    if (const auto* path = std::get_if<fs::path>(&c.expected)) {
      // The streamed error() is evaluated just when the assertion fails, so it is not called on a
      // successful result.
      ASSERT_TRUE(target.has_value()) << c.name << ": " << target.error();
      EXPECT_EQ(target.value(), *path) << c.name;
    } else {
      ASSERT_FALSE(target.has_value()) << c.name;
      EXPECT_EQ(target.error(), std::get<std::string>(c.expected)) << c.name;
    }
  }
}

TEST_F(AtomicFile, PartialNamesCarryTheWriter) {
  const fs::path name = platform::partial_name(root() / "idle-00aa.snap");
  EXPECT_EQ(name.parent_path(), root());
  EXPECT_EQ(name.extension(), ".snap") << "the extension stays last";
  EXPECT_EQ(platform::partial_writer(name.filename().native()), ::getpid());
  EXPECT_NE(platform::partial_name(root() / "idle-00aa.snap"), name) << "a new name for every call";

  // An accepted name is a dot, a stem, a dot, a decimal process id, a dash, eight lowercase hex
  // digits, ".partial" and at most one extension. In "..writable.42-00000000.partial" the stem is
  // ".writable". Id 0, an empty id, trailing letters and a number too large for pid_t give no
  // writer.
  struct Case {
    const char* name;
    std::optional<pid_t> writer;
  } cases[] = {
      {".settings.123-0a1b2c3d.partial.txt", 123},
      {".disk.7-ffffffff.partial", 7},
      {"..writable.42-00000000.partial", 42},
      {"settings.123-0a1b2c3d.partial.txt", std::nullopt},  // not hidden
      {".settings.123-0a1b2c3.partial.txt", std::nullopt},  // short nonce
      {".settings.123-0A1B2C3D.partial.txt", std::nullopt},
      {".settings.0-0a1b2c3d.partial.txt", std::nullopt},
      {".settings.-0a1b2c3d.partial.txt", std::nullopt},
      {".settings.12x-0a1b2c3d.partial.txt", std::nullopt},
      {".settings.123-0a1b2c3d.partial.tar.gz", std::nullopt},
      {".settings.123-0a1b2c3d.part", std::nullopt},
      {".123-0a1b2c3d.partial", std::nullopt},
      {".s.99999999999999999999-0a1b2c3d.partial", std::nullopt},
      {"idle-0123456789abcdef.img", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::partial_writer(c.name), c.writer) << c.name;
}

// Killed writers used to leave their partial files for ever.
TEST_F(AtomicFile, SweepRemovesOnlyPartialFilesOfEndedWriters) {
  const fs::path folder = root() / "data";
  const pid_t ended = ended_process();
  const std::string dead = fmt::format(".idle-00aa.{}-0a1b2c3d.partial.img", ended);
  // Differs from the dead name in the process id alone, so that id must decide. The parent's file
  // shows that other running writers are spared too.
  const std::string mine = fmt::format(".idle-00aa.{}-0a1b2c3d.partial.img", ::getpid());
  const std::string parent = fmt::format(".settings.{}-0a1b2c3d.partial.txt", ::getppid());
  const std::string dead_folder = fmt::format(".f.{}-0a1b2c3d.partial", ended);
  const std::string dead_link = fmt::format(".l.{}-0a1b2c3d.partial", ended);
  for (const auto& name : {dead, mine, parent, std::string("idle-00aa.img"), std::string(".hidden")})
    put(folder / name, "x");
  fs::create_directories(folder / dead_folder);
  // The link points to a plain file, so a check that follows links would mistake it for one and
  // remove it.
  fs::create_symlink(folder / "idle-00aa.img", folder / dead_link);

  platform::sweep_partials(folder);
  auto expected = std::vector<std::string>{mine, parent, dead_folder, dead_link, ".hidden", "idle-00aa.img"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(folder), expected);
  // A missing folder must be tolerated; an exception here would fail the test.
  platform::sweep_partials(root() / "no-such-folder");
}

TEST_F(AtomicFile, PartialFileAppearsWholeOrNotAtAll) {
  const fs::path folder = root() / "w";
  fs::create_directories(folder);
  const fs::path target = folder / "out.img";
  {
    // The inner block ends this object's life without a commit, which is what triggers the
    // removal.
    auto abandoned = platform::PartialFile::create(target, 0644);
    ASSERT_TRUE(abandoned.has_value());
    EXPECT_TRUE(fs::exists(abandoned->path()));
  }
  EXPECT_TRUE(fs::is_empty(folder)) << "an abandoned partial file is removed";

  auto kept = platform::PartialFile::create(target, 0644);
  ASSERT_TRUE(kept.has_value());
  ASSERT_EQ(platform::write_all_at(kept->fd(), 0, "new", 3), 0);
  // The target appears after create and before commit, so KeepExisting has to notice it at commit
  // time.
  put(target, "appeared meanwhile");
  const auto refused = kept->commit(platform::PartialFile::Commit::KeepExisting);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "File exists");
  EXPECT_EQ(contents(target), "appeared meanwhile");

  auto replacing = platform::PartialFile::create(target, 0644);
  ASSERT_TRUE(replacing.has_value());
  ASSERT_EQ(platform::write_all_at(replacing->fd(), 0, "new", 3), 0);
  ASSERT_TRUE(replacing->commit().has_value());
  EXPECT_EQ(contents(target), "new");
  // The refused object is still in scope, so this listing also shows that its partial file did not
  // wait for the destructor.
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"out.img"});
}

TEST_F(AtomicFile, CreatingAPartialFileSweepsItsFolder) {
  const std::string stale = fmt::format(".out.{}-0a1b2c3d.partial.img", ended_process());
  put(root() / stale, "left by a killed writer");
  auto partial = platform::PartialFile::create(root() / "out.img", 0644);
  ASSERT_TRUE(partial.has_value());
  // Looks for the stale name alone, because the new partial file is still open in the same folder.
  EXPECT_FALSE(fs::exists(root() / stale));
}

}  // namespace
