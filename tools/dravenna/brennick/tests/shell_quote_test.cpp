/*
 * Checks how one argument is quoted so that a shell reads it back unchanged.
 */
#include "shell_quote.h"

#include <gtest/gtest.h>

namespace {

// Plain quotes close around an apostrophe, escape it and reopen. Control bytes switch the whole
// word to the dollar form, including the two-byte C2 9B, while an accented letter stays as it is.
TEST(QuoteOne, QuotesOnlyWhatTheShellWouldRead) {
  const struct {
    const char* text;
    const char* quoted;
  } cases[] = {
      {"--flash=/a/b.bin", "--flash=/a/b.bin"},
      {"a-_=./:+,@Z9", "a-_=./:+,@Z9"},
      {"", "''"},
      {"it's", "'it'\\''s'"},
      {"''", "''\\'''\\'''"},
      {"two words", "'two words'"},
      {"back\\slash", "'back\\slash'"},
      {"caf\xC3\xA9", "'caf\xC3\xA9'"},
      {"$HOME", "'$HOME'"},
      {"a*b", "'a*b'"},
      {"~/x", "'~/x'"},
      // Control bytes, which would end the printed line or reach the terminal raw.
      {"line\nfeed", "$'line\\x0afeed'"},
      {"\x1b]0;title\x07 it's \\", "$'\\x1b]0;title\\x07 it\\'s \\\\'"},
      {"\x7f\xc2\x9b" "1m caf\xC3\xA9", "$'\\x7f\\xc2\\x9b1m caf\xC3\xA9'"},
  };
  for (const auto& c : cases) EXPECT_EQ(brennick::quote_one(c.text), c.quoted) << c.text;
}

}  // namespace
