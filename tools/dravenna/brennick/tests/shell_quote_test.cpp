#include "shell_quote.h"

#include <gtest/gtest.h>

namespace {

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
      {"line\nfeed", "'line\nfeed'"},
  };
  for (const auto& c : cases) EXPECT_EQ(brennick::quote_one(c.text), c.quoted) << c.text;
}

}  // namespace
