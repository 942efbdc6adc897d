/*
 * Tests the parts a recipe is composed from, without starting a program. Recipe::parse turns a
 * command word into a recipe, resolve picks a file path and records where it came from, from_word
 * names that source for print mode, and head and cold_argv build the argument list. Argument order
 * is compared exactly.
 */
#include "recipe.h"
#include "sandbox.h"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using brennick::From;
using brennick::Recipe;
using brennick::Resolved;

TEST(RecipeWords, ExactWordsAndTheLongForms) {
  // Matching is exact: a capital letter, a trailing space or a shortened word gives no recipe.
  // Only two recipes have a -boot form, so rockbox-boot is refused.
  const struct {
    const char* word;
    std::optional<Recipe::Value> recipe;
  } cases[] = {
      {"retail", Recipe::Retail},
      {"retail-boot", Recipe::Retail},
      {"warm", Recipe::Warm},
      {"warm-boot", Recipe::Warm},
      {"flsh", Recipe::Flsh},
      {"rockbox", Recipe::Rockbox},
      {"flash-update", Recipe::FlashUpdate},
      {"from-idle", Recipe::FromIdle},
      {"Retail", std::nullopt},
      {"retail ", std::nullopt},
      {"flash", std::nullopt},
      {"rockbox-boot", std::nullopt},
      {"setup", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto parsed = Recipe::parse(c.word);
    // Comparing both has_value results first makes it valid to read both values below.
    ASSERT_EQ(parsed.has_value(), c.recipe.has_value()) << c.word;
    if (parsed) {
      EXPECT_EQ(Recipe::Value(*parsed), *c.recipe) << c.word;
    }
  }
}

TEST(ArgumentLists, ColdBootPutsTheModeAfterTheDevicesAndExtraLast) {
  // UINT64_MAX has to come out in full, without a sign or rounding.
  EXPECT_EQ(brennick::head(18446744073709551615u), (brennick::Argv{"18446744073709551615"}));
  EXPECT_EQ(brennick::cold_argv(7, "/n o r.bin", "d.img", "--disk-writable", {"-h", "--print-not"}),
            (brennick::Argv{"7", "--boot-osos", "--cold-boot", "--flash=/n o r.bin", "--disk=d.img", "--bcm", "--pmu",
                            "--nor", "--disk-writable", "-h", "--print-not"}));
  // The nine are the budget, --boot-osos, --cold-boot, the flash, the disk, --bcm, --pmu, --nor
  // and the mode flag itself.
  EXPECT_EQ(brennick::cold_argv(1, "f", "d", "", {}).size(), 9u) << "an empty mode flag is still an argument";
}

// A path may hold bytes that are not UTF-8. The lone 0xFF becomes EF BF BD, the UTF-8 form of the
// replacement character U+FFFD.
TEST(ArgumentLists, PathsAreWrittenAsText) {
  const auto args = brennick::cold_argv(1, "/nor-\xFF.bin", "d", "--disk-writable", {});
  EXPECT_EQ(args[3], "--flash=/nor-\xEF\xBF\xBD.bin");
}

class Resolve : public sandbox::Sandbox {};

TEST_F(Resolve, EnvironmentThenAnExistingRememberedPathThenTheDefault) {
  const fs::path remembered = root() / "remembered.bin";
  sandbox::put(remembered, "x");
  // Never created, so it stands for a remembered file that has since been deleted.
  const fs::path gone = root() / "deleted.bin";
  // A path from the variable is taken without looking at the disk, while a remembered path is used
  // only if it still exists.
  const struct {
    const char* name;
    std::optional<std::string> variable;
    std::optional<fs::path> remembered;
    Resolved expected;
  } cases[] = {
      {"variable first", "/env/nor.bin", remembered, {"/env/nor.bin", From::Environment}},
      {"a missing file named by the variable still counts", "/no/such", std::nullopt, {"/no/such", From::Environment}},
      {"empty variable counts as unset", "", remembered, {remembered, From::SetupFile}},
      {"unset variable", std::nullopt, remembered, {remembered, From::SetupFile}},
      {"remembered path deleted", std::nullopt, gone, {"/default.bin", From::RepositoryDefault}},
      {"nothing remembered", "", std::nullopt, {"/default.bin", From::RepositoryDefault}},
  };
  for (const auto& c : cases) {
    set_env("FLASH", c.variable);
    EXPECT_EQ(brennick::resolve("FLASH", c.remembered, "/default.bin"), c.expected) << c.name;
  }
}

TEST(FromWords, AsPrintShowsThem) {
  EXPECT_EQ(brennick::from_word(From::Environment), "environment");
  EXPECT_EQ(brennick::from_word(From::SetupFile), "setup screen");
  EXPECT_EQ(brennick::from_word(From::RepositoryDefault), "repository default");
}

}  // namespace
