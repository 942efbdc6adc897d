#include "text.h"

#include <gtest/gtest.h>

namespace {

const std::string FFFD = "\xEF\xBF\xBD";

TEST(LossyUtf8, ReplacesEachMaximalIllFormedSubpart) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       "a" + FFFD + "b"},
      // A truncated three-byte sequence is one subpart, then the next byte starts over.
      {"\xE2\x82"
       "x",
       FFFD + "x"},
      // Surrogates and overlongs: the lead byte alone is the subpart, each continuation another.
      {"\xED\xA0\x80", FFFD + FFFD + FFFD},
      {"\xC0\xAF", FFFD + FFFD},
      {"\xE0\x80\x80", FFFD + FFFD + FFFD},
      {"\xF4\x90\x80\x80", FFFD + FFFD + FFFD + FFFD},
      {"\xF1\x80\x80", FFFD},
      {"\x80\x80", FFFD + FFFD},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::lossy_utf8(c.in), c.out) << c.in;
    EXPECT_EQ(text::is_utf8(c.in), c.in == c.out) << c.in;
  }
}

TEST(Latin1, HighBytesBecomeTwoByteCharacters) {
  EXPECT_EQ(text::latin1_to_utf8('a'), "a");
  EXPECT_EQ(text::latin1_to_utf8(0xE9), "\xC3\xA9");
  EXPECT_EQ(text::latin1_to_utf8(0x80), "\xC2\x80");
  EXPECT_EQ(text::latin1_to_utf8(0xFF), "\xC3\xBF");
}

TEST(Trim, RemovesUnicodeWhiteSpaceOnly) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"  x  ", "x"},
      {"\t\r\n\v\fx y\n", "x y"},
      {"\xC2\xA0x\xE3\x80\x80", "x"},      // no-break space, ideographic space
      {"\xE2\x80\xA8x\xC2\x85", "x"},      // line separator, next line
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},  // zero-width space is not white space
      {"\x1Fx", "\x1Fx"},                  // nor is a control outside the set
      {" \xFF ", "\xFF"},                  // an ill-formed byte stops the trim
      {"   ", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(text::trim(c.in), c.out) << c.in;
}

TEST(ForTerminal, ControlsBecomeVisibleEscapes) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain · text — with é\n\tand a tab", "plain · text — with é\n\tand a tab"},
      {"\x1b]0;pwned\x07", "\\x1b]0;pwned\\x07"},  // a terminal title
      {"\x1b[2J\r", "\\x1b[2J\\x0d"},                // clear screen, carriage return
      {std::string("a\0b", 3), "a\\x00b"},
      {"\x7f", "\\x7f"},
      {"\xc2\x9b" "31m", "\\x9b31m"},  // the single-character CSI, U+009B
      {"\xc2\x80\xc2\x9f\xc2\xa0", "\\x80\\x9f\xc2\xa0"},  // C1 ends at U+009F
      {"\x9b" "31m", "\xef\xbf\xbd" "31m"},  // a bare byte is no UTF-8: U+FFFD
  };
  for (const auto& c : cases) EXPECT_EQ(text::for_terminal(c.in), c.out) << c.in;
}

}  // namespace
