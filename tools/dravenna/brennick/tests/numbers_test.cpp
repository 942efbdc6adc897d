/*
 * Checks two ways of reading an unsigned 64-bit number. parse_u64 is strict and says what is
 * wrong, while env_u64 trims white space around an environment variable and falls back to the
 * caller's default when the text is not a number.
 */
#include "numbers.h"
#include "recipe.h"
#include "sandbox.h"

#include <gtest/gtest.h>

namespace {

TEST(ParseU64, DigitsWithAnOptionalPlus) {
  // The text is read from the left and the first problem wins: in "99999999999999999999x" the
  // twentieth 9 already passes UINT64_MAX, so the x is never reported. A lone sign counts as a bad
  // digit, not as empty text.
  const struct {
    const char* text;
    std::optional<uint64_t> value;
    const char* error;
  } cases[] = {
      {"0", 0, ""},
      {"42", 42, ""},
      {"+7", 7, ""},
      {"007", 7, ""},
      {"18446744073709551615", UINT64_MAX, ""},
      {"", std::nullopt, "cannot parse integer from empty string"},
      {"+", std::nullopt, "invalid digit found in string"},
      {"-1", std::nullopt, "invalid digit found in string"},
      {"++1", std::nullopt, "invalid digit found in string"},
      {" 1", std::nullopt, "invalid digit found in string"},
      {"150M", std::nullopt, "invalid digit found in string"},
      {"0x100", std::nullopt, "invalid digit found in string"},
      {"18446744073709551616", std::nullopt, "number too large to fit in target type"},
      {"99999999999999999999x", std::nullopt, "number too large to fit in target type"},
  };
  for (const auto& c : cases) {
    const auto parsed = brennick::parse_u64(c.text);
    // The has_value checks are ASSERTs because reading the value or error of the wrong kind of
    // result would not be valid.
    if (c.value) {
      ASSERT_TRUE(parsed.has_value()) << c.text;
      EXPECT_EQ(parsed.value(), *c.value) << c.text;
    } else {
      ASSERT_FALSE(parsed.has_value()) << c.text;
      EXPECT_EQ(parsed.error(), c.error) << c.text;
    }
  }
}

class EnvNumber : public sandbox::Sandbox {};

TEST_F(EnvNumber, AnythingButPlainDigitsGivesTheDefault) {
  // No input here spells 99, so that result can only be the default. Underscores, which make-disk
  // accepts in SECTORS, are refused here.
  const struct {
    std::optional<std::string> value;
    uint64_t expected;
  } cases[] = {
      {" 42 ", 42},
      {"\t+7\n", 7},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", 99},
      {"-1", 99},
      {"1_000", 99},
      {"150M", 99},
      {"4G", 99},
      {"+", 99},
      {"_", 99},
      {"", 99},
      {"  ", 99},
      {"4\xFF", 99},
      {std::nullopt, 99},
  };
  for (const auto& c : cases) {
    set_env("BUDGET", c.value);
    EXPECT_EQ(brennick::env_u64("BUDGET", 99), c.expected) << c.value.value_or("(unset)");
  }
}

}  // namespace
