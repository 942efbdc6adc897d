/*
 * Compares the text report, the hex rows and the table across files with exact expected strings.
 * Most tests fill a Report by hand, using block() for its blocks, and render it through text_of().
 * Bytes for raw dumps come from a callback, which the tests without dumps leave empty. Nothing is
 * read from disk, so sizes, offsets and counts need not describe a real image.
 */
#include "report.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "fixtures.h"

namespace skellan {
namespace {

using fixtures::Image;

// Each block gets the same hash, 00 01 02 up to 0f, so the expected lines can share one hash text.
// Offset and thunk count are taken as given and are not checked against each other.
Block block(std::string name, uint64_t offset, uint32_t count, uint64_t thunks_seen, uint32_t next = 0,
            bool terminator = false) {
  Block b;
  b.name = std::move(name);
  b.offset = offset;
  b.hash = fixtures::counting_hash(0x00, 0x01);
  b.count = count;
  b.next = next;
  b.thunks_seen = thunks_seen;
  b.is_terminator = terminator;
  return b;
}

// With the default, empty hex_source the report is expected to end without raw dumps.
std::string text_of(const Report& report, const Reread& hex_source = {}) {
  std::ostringstream out;
  write_text_report(out, report, hex_source);
  return out.str();
}

// nextafter gives the closest double above a limit, so each pair of rows tests both sides of it:
// 7.0 is still PLAINTEXT, and the smallest step up is not.
TEST(Verdict, ThresholdsAreStrictlyAbove) {
  struct Case {
    double bits;
    std::string_view verdict;
  } cases[] = {
      {0.0, "PLAINTEXT"},
      {7.0, "PLAINTEXT"},
      {std::nextafter(7.0, 8.0), "ambiguous — inspect"},
      {7.9, "ambiguous — inspect"},
      {std::nextafter(7.9, 8.0), "ENCRYPTED (or compressed)"},
      {8.0, "ENCRYPTED (or compressed)"},
  };
  for (const auto& c : cases) EXPECT_EQ(entropy_verdict(c.bits), c.verdict) << c.bits;
}

TEST(TextReport, EappSection) {
  Report report;
  report.file = "dir/G\xFF.bin";
  report.size = 1234;
  report.entropy = 7.95;
  report.is_eapp = true;
  // The header announces 3 blocks and the scan holds 3, yet the warning is expected: the
  // terminator does not count, which leaves 2. Version 10 is printed in hex as 0x0000000a.
  report.header = Header{10, 3, 0, {1, 2, 3, 4, 5, 0xffffffff}};
  // The total is 4294967295 + 2 = 4294967297; the terminator's 7 is left out. The tick needs count
  // and thunks_seen to be equal, so "UI" with 2 against 0 gets the warning sign. The load base is
  // never set, hence UNRESOLVED.
  report.blocks = {block("VeryLongFrameworkName", 0x1000, 0xffffffff, 0xffffffff, 1),
                   block("UI", 0x2000, 2, 0), block("q\"b\\s", 0x2100, 7, 0, 0, true)};
  // The second number of each pair is the run's length: 3 + 4 gives 7 thunks in 2 runs.
  report.thunk_runs = {{0, 3}, {100, 4}};
  // Counts add up past 32 bits without wrapping.
  EXPECT_EQ(text_of(report),
            "\n=== dir/G\xEF\xBF\xBD.bin ===\n"
            "  size 1234 bytes · entropy 7.95 bits/byte → ENCRYPTED (or compressed)\n"
            "  header: version 0x0000000a · block_count 3 · entry_off 0x0\n"
            "  header ptrs @+0x10: 0x00000001 0x00000002 0x00000003 0x00000004 0x00000005 0xffffffff\n"
            "  load base: UNRESOLVED — pointers will not map to file offsets\n"
            "  framework blocks found by scan: 3\n"
            "  ⚠️  header says 3 blocks, scan found 2 non-terminator — layout assumption suspect\n"
            "    VeryLongFrameworkName count 4294967295  thunks_seen 4294967295 ✓  next 0x00000001"
            "  hash 000102030405060708090a0b0c0d0e0f  @0x1000\n"
            "    UI             count   2  thunks_seen   0 ⚠️  next 0x00000000"
            "  hash 000102030405060708090a0b0c0d0e0f  @0x2000\n"
            "    [terminator] \"q\\\"b\\\\s\"\n"
            "  TOTAL imported functions: 4294967297\n"
            "  independent check: 7 `ldr pc,[pc,#imm]` thunks in 2 runs file-wide\n");
}

// With no header set, both header lines and the block count warning are expected to disappear,
// while the rest of the eApp section remains.
TEST(TextReport, EappWithoutHeader) {
  Report report;
  report.file = "a";
  report.size = 30;
  report.is_eapp = true;
  report.load_base = 0x18000000;
  EXPECT_EQ(text_of(report),
            "\n=== a ===\n"
            "  size 30 bytes · entropy 0.00 bits/byte → PLAINTEXT\n"
            "  load base: 0x18000000 (derived)\n"
            "  framework blocks found by scan: 0\n"
            "  TOTAL imported functions: 0\n"
            "  independent check: 0 `ldr pc,[pc,#imm]` thunks in 0 runs file-wide\n");
}

TEST(TextReport, AtomsTakeThePlaceOfTheEappSection) {
  Report report;
  report.file = "Game_1_2_3.bin.sinf";
  report.size = 0x20000;
  report.entropy = 7.5;
  // The eApp flag and a block are set on purpose: once atoms are present, neither may show in the
  // output.
  report.is_eapp = true;
  report.blocks = {block("Ignored", 0, 1, 1)};
  report.name_fields = NameFields{"Game", "1", "2", "3"};
  report.endianness = "little-endian";
  // Each row gives name, offset, depth, size and whether the atom is documented. The payload is
  // the size less the 8 header bytes, so 131072 gives 131064, and each depth indents by two more
  // spaces. The two "iviv" rows differ in payload, 16 against 12, and only the first earns the IV
  // note. The last row has an offset wider than four hex digits, which must widen the column and
  // not be cut.
  report.atoms = {
      {"sinf", 0, 0, 0x20000, true},     {"schi", 8, 1, 200, true},  {"key ", 16, 2, 12, true},
      {"priv", 28, 2, 40, true},         {"name", 68, 2, 16, true},  {"iviv", 84, 2, 24, true},
      {"iviv", 108, 2, 20, true},        {"frma", 128, 2, 12, true}, {"a.b ", 140, 2, 8, false},
      {"sign", 0x12345, 1, 99999, true},
  };
  EXPECT_EQ(
      text_of(report),
      "\n=== Game_1_2_3.bin.sinf ===\n"
      "  size 131072 bytes · entropy 7.50 bits/byte → ambiguous — inspect\n"
      "  filename fields: name=Game platform_id=1 hardware_id=2 build_id=3\n"
      "  FairPlay .sinf — 10 atoms, size field is little-endian\n"
      "      sinf @0x0000  size 131072  payload 131064  (container)\n"
      "        schi @0x0008  size   200  payload   192  (container)\n"
      "          key  @0x0010  size    12  payload     4  ← key reference (payload is too small to be the "
      "key "
      "itself)\n"
      "          priv @0x001c  size    40  payload    32  ← private blob — likely the wrapped key material\n"
      "          name @0x0044  size    16  payload     8  ← purchaser's iTunes Store username\n"
      "          iviv @0x0054  size    24  payload    16  ← 16-byte AES-128 IV\n"
      "          iviv @0x006c  size    20  payload    12\n"
      "          frma @0x0080  size    12  payload     4\n"
      "          a.b  @0x008c  size     8  payload     0  ← UNDOCUMENTED atom\n"
      "        sign @0x12345  size 99999  payload 99991\n");
}

// The eApp flag stays false and there are no atoms, so a single line stands in for the whole
// section.
TEST(TextReport, NotAnEapp) {
  Report report;
  report.file = "cipher.bin";
  report.size = 256;
  report.entropy = 8.0;
  EXPECT_EQ(text_of(report),
            "\n=== cipher.bin ===\n"
            "  size 256 bytes · entropy 8.00 bits/byte → ENCRYPTED (or compressed)\n"
            "  no `eapp` magic — not a plaintext eApp binary\n");
}

TEST(HexRows, SixteenBytesARowUpToNinetySix) {
  std::ostringstream out;
  // From 0x40 the 136-byte image has 72 bytes left: four full rows and one of 8. The short row is
  // padded with 8 * 3 = 24 spaces to keep the text column aligned.
  write_hex_rows(out, fixtures::pong_eapp(), 0x40);
  EXPECT_EQ(out.str(),
            "    00000040  29 06 19 68 47 72 61 70 68 69 63 73 00 00 00 00  |)..hGraphics....|\n"
            "    00000050  00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00  |................|\n"
            "    00000060  00 00 00 00 a0 a1 a2 a3 a4 a5 a6 a7 a8 a9 aa ab  |................|\n"
            "    00000070  ac ad ae af 05 00 00 00 00 00 00 00 10 f0 9f e5  |................|\n"
            "    00000080  14 f0 9f e5 18 f0 9f e5" +
                std::string(24, ' ') + "  |........|\n");

  std::ostringstream long_data;
  // 192 bytes follow offset 8, but the limit of 96 stops the dump after 6 rows.
  write_hex_rows(long_data, Image(200, 'z'), 8);
  const std::string rows = long_data.str();
  EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 6);
  std::ostringstream past_end;
  // A start equal to the size leaves no bytes and must print nothing.
  write_hex_rows(past_end, Image(16), 16);
  EXPECT_EQ(past_end.str(), "");
}

TEST(TextReport, HexDumpsTheFirstTwoBlocksFromTheFileReadAgain) {
  Report report;
  report.file = "g.bin";
  report.size = 20;
  report.is_eapp = true;
  // B begins at 16 of 20 bytes, so its dump has one row of 4. A's dump runs on to the end of the
  // data, through B's bytes. C also lies within the data but must not be dumped, being the third
  // block.
  report.blocks = {block("A", 0, 0, 0), block("B", 16, 0, 0), block("C", 18, 0, 0)};
  // Ends the last line before the dumps; dumps() cuts the report just after it.
  const std::string tail = "file-wide\n";
  const auto dumps = [&](const Reread& source) {
    const std::string text = text_of(report, source);
    return text.substr(text.find(tail) + tail.size());
  };
  std::vector<std::filesystem::path> asked;
  // Twelve missing bytes at three characters each.
  const std::string pad(36, ' ');
  EXPECT_EQ(dumps([&](const std::filesystem::path& file) {
              asked.push_back(file);
              return fixtures::text_bytes("abcdefghijklmnopqrst");
            }),
            "\n  --- raw @0x0 (A) ---\n"
            "    00000000  61 62 63 64 65 66 67 68 69 6a 6b 6c 6d 6e 6f 70  |abcdefghijklmnop|\n"
            "    00000010  71 72 73 74" +
                pad + "  |qrst|\n" +
                "\n  --- raw @0x10 (B) ---\n"
                "    00000010  71 72 73 74" +
                pad + "  |qrst|\n");
  // One entry for two dumps: the file must be read again once per report, not once per block.
  EXPECT_EQ(asked, std::vector<std::filesystem::path>{"g.bin"});
  // When the file cannot be read again, the headings stay and the rows are left out.
  EXPECT_EQ(dumps([](const std::filesystem::path&) { return std::nullopt; }),
            "\n  --- raw @0x0 (A) ---\n"
            "\n  --- raw @0x10 (B) ---\n");
}

Report eapp_importing(std::vector<Block> blocks) {
  Report report;
  report.is_eapp = true;
  report.blocks = std::move(blocks);
  return report;
}

// "Sound" has counts 12, 15 and 12, giving 3 and the range 12..15; equal counts print as one
// number. "Dup" appears twice in one report and is expected as 2, so the column adds up blocks.
// The terminator gets no row, and the bare Report is the one file that is not an eApp. Rows sort
// by byte value, which puts "alpha" after "Zeta".
TEST(Aggregate, FrameworksAcrossFiles) {
  const std::vector<Report> reports = {
      eapp_importing({block("Sound", 0, 12, 0), block("alpha", 64, 1, 0), block("", 128, 0, 0, 0, true)}),
      eapp_importing({block("Sound", 0, 15, 0), block("Dup", 64, 4, 0), block("Dup", 128, 4, 0)}),
      eapp_importing({block("Zeta", 0, 0, 0), block("Sound", 64, 12, 0)}),
      Report{},
  };
  std::ostringstream out;
  write_aggregate(out, reports);
  EXPECT_EQ(out.str(),
            "\n\n=== AGGREGATE across 4 files ===\n"
            "  3 plaintext eApp · 1 not eApp (encrypted or other)\n"
            "\n  framework            games   count(min..max)\n"
            "  Dup                      2   4\n"
            "  Sound                    3   12..15\n"
            "  Zeta                     1   0\n"
            "  alpha                    1   1\n"
            "\n  ⚠️  A framework whose count VARIES across games means the ABI is versioned,\n"
            "      not fixed — that changes what a loader has to resolve against.\n");
}

TEST(Aggregate, OnlyForTwoReportsOrMore) {
  // The last words of the aggregate, so a text ending in them shows that the aggregate was
  // written.
  const std::string closing = "resolve against.\n";
  const auto text = [](std::vector<Report> reports) {
    std::ostringstream out;
    write_text(out, reports);
    return out.str();
  };
  EXPECT_EQ(text({}), "");
  EXPECT_FALSE(text({Report{}}).ends_with(closing));
  // Two reports are enough even when neither is an eApp; the table then has its heading and no
  // rows.
  const std::string two = text({Report{}, Report{}});
  EXPECT_TRUE(
      two.ends_with("  0 plaintext eApp · 2 not eApp (encrypted or other)\n"
                    "\n  framework            games   count(min..max)\n"
                    "\n  ⚠️  A framework whose count VARIES across games means the ABI is versioned,\n"
                    "      not fixed — that changes what a loader has to resolve against.\n"))
      << two;
}

}  // namespace
}  // namespace skellan
