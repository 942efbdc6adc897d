/*
 * Exercises the platform layer's environment, folder, bounded-read and probe rules against a real
 * file system. The sandbox fixture gives each test a fresh root() with HOME and TMPDIR pointing
 * into it and both XDG variables unset, so expected paths can be built from root(). Tests change
 * variables through set_env, which keeps the first old value for TearDown to put back. Rules with
 * several inputs are written as tables, and the failure message names the row.
 */
#include "platform.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "sandbox.h"

namespace {

namespace fs = std::filesystem;
using sandbox::access_bits;
using sandbox::contents;
using sandbox::put;

using Platform = sandbox::Sandbox;

constexpr const char* VARIABLE = "DRAVENNA_PLATFORM_TEST_VARIABLE";

TEST_F(Platform, EnvironmentTellsUnsetFromEmptyAndRelative) {
  using Text = std::optional<std::string>;
  using Path = std::optional<fs::path>;
  // Each row holds the value to set, then what env, env_nonempty and env_absolute must return for
  // it. The three readers grow stricter: "" is a value for the first only, and "rel/x" passes the
  // first two but is no absolute path.
  struct Case {
    Text value, env, nonempty;
    Path absolute;
  } cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"", "", std::nullopt, std::nullopt},
      {"rel/x", "rel/x", "rel/x", std::nullopt},
      {"/abs/x", "/abs/x", "/abs/x", fs::path("/abs/x")},
  };
  for (const auto& c : cases) {
    set_env(VARIABLE, c.value);
    EXPECT_EQ(platform::env(VARIABLE), c.env) << c.value.value_or("(unset)");
    EXPECT_EQ(platform::env_nonempty(VARIABLE), c.nonempty) << c.value.value_or("(unset)");
    EXPECT_EQ(platform::env_absolute(VARIABLE), c.absolute) << c.value.value_or("(unset)");
  }
}

TEST_F(Platform, UserFoldersFollowXdgWithHomeAsFallback) {
  const fs::path home = root() / "home";
  // One value goes into both XDG variables, so an accepted one makes data and config the same
  // folder. Unset, empty and relative values all fall back to the different defaults below HOME.
  struct Case {
    std::optional<std::string> xdg;
    fs::path data, config;
  } cases[] = {
      {std::nullopt, home / ".local/share", home / ".config"},
      {"", home / ".local/share", home / ".config"},
      {"relative/place", home / ".local/share", home / ".config"},
      {(root() / "xdg").string(), root() / "xdg", root() / "xdg"},
  };
  for (const auto& c : cases) {
    set_env("XDG_DATA_HOME", c.xdg);
    set_env("XDG_CONFIG_HOME", c.xdg);
    EXPECT_EQ(platform::user_data_dir(), c.data) << c.xdg.value_or("(unset)");
    EXPECT_EQ(platform::user_config_dir(), c.config) << c.xdg.value_or("(unset)");
  }
}

TEST_F(Platform, HomeOnlyFromAnAbsoluteValueElseThePasswordDatabase) {
  EXPECT_EQ(platform::home_dir(), root() / "home");
  // What the password database holds depends on the account running the test, so these cases
  // accept either no answer or an absolute path.
  for (const auto& value : {std::optional<std::string>("relative"), std::optional<std::string>(""),
                            std::optional<std::string>()}) {
    set_env("HOME", value);
    const auto home = platform::home_dir();
    EXPECT_TRUE(!home || home->is_absolute()) << home.value_or(fs::path()).string();
  }
}

TEST_F(Platform, TempFolderIsAnAbsoluteTmpdirElseTmp) {
  EXPECT_EQ(platform::temp_dir(), root() / "tmp");
  for (const auto& value :
       {std::optional<std::string>("rel"), std::optional<std::string>(""), std::optional<std::string>()}) {
    set_env("TMPDIR", value);
    EXPECT_EQ(platform::temp_dir(), fs::path(platform::DEFAULT_TEMP));
  }
}

TEST_F(Platform, ExecutableIsThisTestProgram) {
  const auto exe = platform::executable_path();
  ASSERT_TRUE(exe);
  EXPECT_TRUE(exe->is_absolute());
  // This is the file name of the built test binary, so renaming the build target means changing it
  // here too.
  EXPECT_EQ(exe->filename(), "dravenna_platform_test");
  EXPECT_TRUE(fs::is_regular_file(*exe));
}

TEST_F(Platform, PrivateFolderIsCreatedOwnerOnly) {
  const fs::path dir = root() / "tmp" / "own";
  ASSERT_TRUE(platform::ensure_private_dir(dir));
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_EQ(access_bits(dir), 0700u);
  EXPECT_TRUE(platform::ensure_private_dir(dir)) << "an existing folder of ours is accepted again";
  // Only the last folder of the path is made: with "missing" absent the call fails instead of
  // creating parents.
  EXPECT_FALSE(platform::ensure_private_dir(root() / "missing" / "own"));
}

TEST_F(Platform, PrivateFolderOpenToOthersIsClosed) {
  const fs::path dir = root() / "tmp" / "open";
  fs::create_directory(dir);
  // The mode is set by chmod because the umask would cut bits from a mode given at creation.
  ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
  ASSERT_TRUE(platform::ensure_private_dir(dir));
  EXPECT_EQ(access_bits(dir), 0700u);
}

TEST_F(Platform, PrivateFolderRefusesLinksAndFiles) {
  const fs::path elsewhere = root() / "elsewhere";
  fs::create_directory(elsewhere);
  // The target starts wide open so that a permission change made through the link would show as
  // 0700 below.
  ASSERT_EQ(::chmod(elsewhere.c_str(), 0777), 0);
  const fs::path link = root() / "tmp" / "link";
  fs::create_directory_symlink(elsewhere, link);
  EXPECT_FALSE(platform::ensure_private_dir(link));
  EXPECT_EQ(access_bits(elsewhere), 0777u) << "the link's target is left alone";

  const fs::path file = root() / "tmp" / "file";
  put(file, "x");
  EXPECT_FALSE(platform::ensure_private_dir(file));
}

TEST_F(Platform, PrivateFolderOfAnotherUserIsRefused) {
  // Changing a folder's owner needs privileges, so under an ordinary account the rule goes
  // untested and the test is reported as skipped.
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
  const fs::path dir = root() / "tmp" / "theirs";
  fs::create_directory(dir);
  ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
  EXPECT_FALSE(platform::ensure_private_dir(dir));
}

TEST_F(Platform, ReadFileTakesRegularFilesUpToTheLimit) {
  put(root() / "small", "hello");
  put(root() / "empty", "");
  put(root() / "big", std::string(100, 'x'));
  ASSERT_EQ(::mkfifo((root() / "pipe").c_str(), 0600), 0);
  // The limit is inclusive and an oversized file gives nothing, not its first bytes: "hello" is
  // read at limit 5 and refused at 4. An empty file gives an empty string, which differs from the
  // nullopt of a failure.
  struct Case {
    const char* name;
    size_t limit;
    std::optional<std::string> bytes;
  } cases[] = {
      {"small", 5, "hello"},
      {"small", 4, std::nullopt},
      {"empty", 0, ""},
      {"big", 100, std::string(100, 'x')},
      {"big", 99, std::nullopt},
      {"missing", 100, std::nullopt},
      {"pipe", 100, std::nullopt},  // refused without waiting for a writer
      {".", 100, std::nullopt},     // a folder
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::read_file(root() / c.name, c.limit), c.bytes) << c.name << " limit " << c.limit;
  }
}

TEST_F(Platform, CanCreateProbesWithoutFollowingLinks) {
  EXPECT_TRUE(platform::can_create(root() / "probe"));
  EXPECT_FALSE(fs::exists(root() / "probe")) << "the probe is removed again";
  EXPECT_FALSE(platform::can_create(root() / "missing" / "probe"));

  put(root() / "precious", "data");
  // The link leads to an existing file, so a probe that opened it for writing with truncation
  // would empty "precious", and one that cleaned up carelessly could remove the link.
  fs::create_symlink(root() / "precious", root() / "linked-probe");
  EXPECT_FALSE(platform::can_create(root() / "linked-probe"));
  EXPECT_EQ(contents(root() / "precious"), "data");
}

TEST_F(Platform, OwnSizeOfALinkIsTheLinkItself) {
  put(root() / "file", std::string(1234, 'z'));
  const fs::path target = root() / "file";
  fs::create_symlink(target, root() / "link");
  EXPECT_EQ(platform::own_size(root() / "file"), 1234u);
  // A symbolic link's own size is the length of the path stored in it, here the full path of
  // "file", so the number varies with the sandbox's location.
  EXPECT_EQ(platform::own_size(root() / "link"), target.string().size());
  EXPECT_EQ(platform::own_size(root() / "missing"), std::nullopt);
}

}  // namespace
