/*
 * Compares JSON text with exact expected strings, first for single strings and then for whole
 * arrays of reports. The reports are filled in memory, so no file is read. Because the comparison
 * is literal, key order, decimal places, spacing and line breaks are fixed along with the values.
 */
#include "json.h"

#include <gtest/gtest.h>

#include "fixtures.h"

namespace skellan {
namespace {

TEST(JsonString, EscapesWhatJsonRequires) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", R"("plain")"},
      {R"(a"b\c)", R"("a\"b\\c")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"caf\xC3\xA9 \xE2\x86\x92 \xC2\xA0", "\"caf\xC3\xA9 \xE2\x86\x92 \xC2\xA0\""},
      // DEL and the C1 controls, which a terminal acts on, as \u escapes.
      {"\x7f \xC2\x80\xC2\x9b\xC2\x9f", R"("\u007f \u0080\u009b\u009f")"},
  };
  for (const auto& c : cases) EXPECT_EQ(json_string(c.in), c.out) << c.in;
}

TEST(JsonArray, OneObjectALine) {
  Report eapp;
  eapp.file = "dir/say \"hi\".bin";
  eapp.size = 320;
  // Four decimals are expected, so this rounds up to 2.1235.
  eapp.entropy = 2.123456;
  eapp.is_eapp = true;
  eapp.load_base = 0x18000000;
  Block graphics;
  graphics.name = "Graphics";
  graphics.count = 3;
  graphics.thunks_seen = 2;
  graphics.hash = fixtures::counting_hash(0x00, 0x11);
  Block terminator;
  // Placed between two real blocks, so the expected list shows that a terminator is skipped
  // without ending the list.
  terminator.is_terminator = true;
  Block audio;
  audio.name = "Audio";
  audio.count = 1;
  audio.thunks_seen = 1;
  eapp.blocks = {graphics, terminator, audio};

  Report zeros;
  // FF cannot occur in UTF-8 and is expected as U+FFFD, the bytes EF BF BD. The load base stays
  // unset and must come out as null, not 0.
  zeros.file = "z\xFF\n";
  zeros.size = 100;

  EXPECT_EQ(
      json_array(std::vector<Report>{eapp, zeros}),
      "[\n"
      R"(  {"file":"dir/say \"hi\".bin","size":320,"entropy":2.1235,"is_eapp":true,"load_base":402653184,)"
      R"("frameworks":[{"name":"Graphics","count":3,"thunks_seen":2,"hash":"00112233445566778899aabbccddeeff"},)"
      R"({"name":"Audio","count":1,"thunks_seen":1,"hash":"00000000000000000000000000000000"}]},)"
      "\n"
      "  {\"file\":\"z\xEF\xBF\xBD\\n\",\"size\":100,\"entropy\":0.0000,\"is_eapp\":false,\"load_base\":null,"
      "\"frameworks\":[]}\n"
      "]\n");
  EXPECT_EQ(json_array({}), "[\n]\n");
}

}  // namespace
}  // namespace skellan
