/*
 * Checks the analysis functions one at a time on byte images built in memory, then the whole
 * Report that analyze assembles from them. Images start zero-filled and the fixtures patch fields
 * into them, so the offsets in a test are file offsets. Many tests sit on both sides of a limit,
 * such as 64 and 65 bytes or a file one byte too short. Only the last test reads from disk.
 */
#include "analyze.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "fixtures.h"

namespace skellan {
namespace {

using fixtures::Image;

// With n equally frequent values the result is log2(n), hence 8 bits for 256 values and 7 for 128.
// Empty input must give 0 rather than a division by its size.
TEST(Entropy, CountsBitsPerByte) {
  Image half_and_half(64, 'a');
  std::fill(half_and_half.begin() + 32, half_and_half.end(), 'b');
  struct Case {
    const char* what;
    Image data;
    double bits;
  } cases[] = {
      {"empty", {}, 0.0},
      {"three distinct bytes", {1, 2, 3}, std::log2(3.0)},
      {"two values, half each", half_and_half, 1.0},
      {"256 distinct values", fixtures::every_byte_once(), 8.0},
      {"128 distinct values", fixtures::counting_bytes(0, 128), 7.0},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(byte_entropy(c.data), c.bits) << c.what;
}

// EXPECT_EQ treats -0.0 and 0.0 as equal, so the sign is tested on its own; a negative zero would
// be printed as "-0.00".
TEST(Entropy, SingleValueIsPositiveZero) {
  const double bits = byte_entropy(Image(1000, 0));
  EXPECT_EQ(bits, 0.0);
  EXPECT_FALSE(std::signbit(bits));
}

// A 96-byte eApp whose first pointer is `ptr`, with `text` and a zero byte at 0x40.
Image eapp_with_string(uint32_t ptr, std::string_view text, size_t size = 0x90) {
  // Bytes left unwritten stay zero and end the string. With 0x90 bytes even a 65-byte text stops
  // at 0x81, so its zero byte is in the file and length alone decides.
  Image image(size);
  fixtures::put_header(image, 1, 0, 0, {ptr, 0, 0, 0, 0, 0});
  fixtures::put_text(image, 0x40, text);
  return image;
}

// A base fits when the pointer minus the base is the offset of a non-empty printable string. For
// 0x20130040 the top byte gives offset 0x130040 and the top twelve bits give 0x30040, both past
// the end; only the top sixteen bits lead to 0x40.
TEST(LoadBase, FirstCandidateThatNamesAPrintableString) {
  Image unterminated(0x50);
  fixtures::put_header(unterminated, 1, 0, 0, {0x18000040, 0, 0, 0, 0, 0});
  // Sixteen bytes from 0x40 fill the file exactly to its end at 0x50, leaving no zero byte.
  fixtures::put_text(unterminated, 0x40, std::string(16, 'x'));
  Image short_file = eapp_with_string(0x18000040, "Hello");
  // The first pointer occupies bytes 16 to 19, so a length of 19 cuts off its last byte.
  short_file.resize(19);
  struct Case {
    const char* what;
    Image data;
    std::optional<uint32_t> base;
  } cases[] = {
      {"usual base", eapp_with_string(0x18000040, "Hello"), 0x18000000},
      {"empty string at every base", eapp_with_string(0x18000040, ""), std::nullopt},
      {"top byte of the pointer", eapp_with_string(0x20000040, "Hello"), 0x20000000},
      {"top twelve bits", eapp_with_string(0x20100040, "Hello"), 0x20100000},
      {"top sixteen bits", eapp_with_string(0x20130040, "Hello"), 0x20130000},
      {"base zero", eapp_with_string(0x00000040, "Hello"), 0},
      {"64-byte string", eapp_with_string(0x18000040, std::string(64, 'x')), 0x18000000},
      {"65-byte string", eapp_with_string(0x18000040, std::string(65, 'x')), std::nullopt},
      {"unprintable byte", eapp_with_string(0x18000040, "Hel\x01o"), std::nullopt},
      {"zero byte past the end of the file", unterminated, std::nullopt},
      {"file too short for the pointer", short_file, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(derive_load_base(c.data), c.base) << c.what;
}

// The fixture is consistent in itself: Graphics' next, 0x180000a0, minus the load base is 0xa0,
// where Audio lies, and Audio's next leads to the terminator at 0xf0 in the same way.
TEST(Analyze, EappWithThreeBlocks) {
  const Report report = analyze("dir/Tetris_5_12_700.bin", fixtures::tetris_eapp());
  EXPECT_EQ(report.file, "dir/Tetris_5_12_700.bin");
  EXPECT_EQ(report.size, 0x140u);
  EXPECT_TRUE(report.is_eapp);
  EXPECT_EQ(report.load_base, 0x18000000u);
  ASSERT_TRUE(report.header);
  EXPECT_EQ(report.header->version, 0x00010002u);
  EXPECT_EQ(report.header->block_count, 3u);
  // Lies beyond the 0x140 bytes of the file: header fields are reported as stored, without a range
  // check.
  EXPECT_EQ(report.header->entry_off, 0x1f0u);
  EXPECT_EQ(report.header->ptrs, (std::array<uint32_t, 6>{0x18000040, 0x18000050, 0x180000f0, 0x00000000,
                                                          0xdeadbeef, 0x18000140}));

  ASSERT_EQ(report.blocks.size(), 3u);
  const Block& graphics = report.blocks[0];
  EXPECT_EQ(graphics.name, "Graphics");
  EXPECT_EQ(graphics.offset, 0x50u);
  EXPECT_EQ(graphics.hash, fixtures::counting_hash(0x00, 0x11));
  EXPECT_EQ(graphics.count, 3u);
  EXPECT_EQ(graphics.next, 0x180000a0u);
  // Thunks follow the 60 bytes of fixed fields, so these start at 0x50 + 60 = 0x8c, which is also
  // where the first run below begins.
  EXPECT_EQ(graphics.thunks_seen, 3u);
  EXPECT_FALSE(graphics.is_terminator);
  // The swapped magic is found; its fields still read little-endian.
  const Block& audio = report.blocks[1];
  EXPECT_EQ(audio.name, "Audio");
  EXPECT_EQ(audio.offset, 0xa0u);
  EXPECT_EQ(audio.count, 2u);
  EXPECT_EQ(audio.next, 0x180000f0u);
  // One thunk where two are declared. As a lone word it forms no run, which is why thunk_runs has
  // no entry behind Audio.
  EXPECT_EQ(audio.thunks_seen, 1u);
  const Block& terminator = report.blocks[2];
  EXPECT_EQ(terminator.name, "");
  EXPECT_EQ(terminator.offset, 0xf0u);
  EXPECT_TRUE(terminator.is_terminator);

  ASSERT_EQ(report.thunk_runs.size(), 2u);
  EXPECT_EQ(report.thunk_runs[0].offset, 0x8cu);
  EXPECT_EQ(report.thunk_runs[0].length, 3u);
  EXPECT_EQ(report.thunk_runs[1].offset, 0x130u);
  EXPECT_EQ(report.thunk_runs[1].length, 2u);
  EXPECT_EQ(report.name_fields, (NameFields{"Tetris", "5", "12", "700"}));
  EXPECT_TRUE(report.atoms.empty());
  EXPECT_FALSE(report.endianness);
}

// The load base needs only the first pointer, here leading to "abc" at 0x16. The header needs all
// six, which end at 0x28 = 40, so 30 bytes give a base but no header.
TEST(Analyze, ThirtyByteEappHasLoadBaseButNoHeaderOrBlocks) {
  Image image(30);
  fixtures::put_text(image, 0, "eapp");
  fixtures::put_le32(image, 0x10, 0x18000016);
  fixtures::put_text(image, 0x16, "abc");
  const Report report = analyze("short.bin", image);
  EXPECT_TRUE(report.is_eapp);
  EXPECT_EQ(report.load_base, 0x18000000u);
  EXPECT_FALSE(report.header);
  EXPECT_TRUE(report.blocks.empty());
}

TEST(Analyze, FilesTooSmallForAnything) {
  const Report empty = analyze("Game_1_2_3.bin", {});
  EXPECT_EQ(empty.size, 0u);
  EXPECT_EQ(empty.entropy, 0.0);
  EXPECT_FALSE(empty.is_eapp);
  EXPECT_FALSE(empty.load_base);
  EXPECT_FALSE(empty.header);
  // The fields depend on the file name alone, so even an empty file has them.
  EXPECT_EQ(empty.name_fields, (NameFields{"Game", "1", "2", "3"}));

  // One byte short of the four-byte magic, and too short for a single thunk word.
  const Report three = analyze("x", Image{'e', 'a', 'p'});
  EXPECT_EQ(three.size, 3u);
  EXPECT_DOUBLE_EQ(three.entropy, std::log2(3.0));
  EXPECT_FALSE(three.is_eapp);
  EXPECT_TRUE(three.thunk_runs.empty());
}

TEST(Blocks, NameAndRoomDecideWhetherABlockCounts) {
  // The block at 0x40 of an eApp cut to `size` bytes.
  const auto one_block = [](const fixtures::BlockSpec& spec, size_t size) {
    Image image(0x100);
    fixtures::put_text(image, 0, "eapp");
    fixtures::put_block(image, 0x40, spec);
    image.resize(size);
    return scan_blocks(image);
  };
  // The name may have up to 64 bytes, the same limit as for the string behind the load base.
  EXPECT_EQ(one_block({std::string(64, 'n')}, 0x100).size(), 1u) << "name of 64 bytes";
  EXPECT_TRUE(one_block({std::string(65, 'n')}, 0x100).empty()) << "name of 65 bytes";
  EXPECT_TRUE(one_block({"Bad\tName"}, 0x100).empty()) << "unprintable name";
  // The fixed fields take 60 bytes. At 59 the last byte of `next` is cut off and the block is
  // dropped rather than reported in part.
  EXPECT_EQ(one_block({"Fits"}, 0x40 + 60).size(), 1u) << "fixed fields end the file";
  EXPECT_TRUE(one_block({"Short"}, 0x40 + 59).empty()) << "fixed fields past the end";

  // Thunks are counted while whole words remain in the file.
  const auto thunked = one_block({"T", {}, 3, 0, {0xE59FF000, 0xE59FF004, 0xE59FF008}}, 0x40 + 60 + 10);
  ASSERT_EQ(thunked.size(), 1u);
  // The ten bytes after the fixed fields hold two whole words and half of the third, so the
  // declared 3 is not reached.
  EXPECT_EQ(thunked[0].thunks_seen, 2u);

  // The scan looks at 4-aligned offsets only and never skips a block's bytes.
  Image nested(0x100);
  fixtures::put_text(nested, 0, "eapp");
  fixtures::put_block(nested, 0x42, {"Unaligned"});
  fixtures::put_block(nested, 0x80, {"Outer"});
  // Written after Outer, over the bytes 36 into it, so both magics survive. Since 36 is a multiple
  // of 4, the scan meets the inner one too.
  fixtures::put_block(nested, 0x80 + 36, {"Inner"});
  const auto found = scan_blocks(nested);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].offset, 0x80u);
  EXPECT_EQ(found[1].offset, 0x80u + 36);

  // A well-formed block in a file without the magic at its start: analyze reports no blocks for
  // it.
  const Report not_eapp = analyze("x.bin", [] {
    Image image(0x100);
    fixtures::put_block(image, 0x40, {"Plain"});
    return image;
  }());
  EXPECT_TRUE(not_eapp.blocks.empty());
}

TEST(ThunkRuns, TwoOrMoreConsecutiveWords) {
  // Lays the words out from offset 0 and adds zero bytes at the end; the pairs returned are a byte
  // offset and a length in words.
  const auto words = [](std::initializer_list<uint32_t> list, size_t extra_bytes = 0) {
    Image image(4 * list.size() + extra_bytes);
    size_t at = 0;
    for (uint32_t word : list) fixtures::put_le32(image, (at++) * 4, word);
    std::vector<std::pair<uint64_t, uint64_t>> runs;
    for (const ThunkRun& run : find_thunk_runs(image)) runs.emplace_back(run.offset, run.length);
    return runs;
  };
  using Runs = std::vector<std::pair<uint64_t, uint64_t>>;
  // The other word at offset 8 ends the run, and the lone thunk after it is too short to be one.
  EXPECT_EQ(words({0xE59FF008, 0xE59FF008, 0xE1A00000, 0xE59FF010}), (Runs{{0, 2}}));
  // The low twelve bits are the immediate and may have any value. The run reaches the last whole
  // word, and the three odd bytes are ignored.
  EXPECT_EQ(words({0xE59FFFFF, 0xE59FF000, 0xE59FF000}, 3), (Runs{{0, 3}}));
  // 0xE59EF000 differs above the immediate, so it splits the thunks into two runs.
  EXPECT_EQ(words({0xE1A00000, 0xE59FF000, 0xE59FF000, 0xE59EF000, 0xE59FF000, 0xE59FF000}),
            (Runs{{4, 2}, {16, 2}}));
  EXPECT_EQ(words({0xE59FF000}), Runs{});
}

TEST(NameFields, FourPartsBeforeBin) {
  struct Case {
    const char* file_name;
    std::optional<NameFields> fields;
  } cases[] = {
      {"Game_1_2_3.bin.sinf", NameFields{"Game", "1", "2", "3"}},
      {"My_Game_1_2_3.bin", NameFields{"My_Game", "1", "2", "3"}},
      {"Game_1_2_3.bin.sinf.sinf", NameFields{"Game", "1", "2", "3"}},
      {"___.bin", NameFields{"", "", "", ""}},
      {"Game_1_2.bin", std::nullopt},
      {"Game_1_2_3.BIN", std::nullopt},
      {"Game_1_2_3.sinf", std::nullopt},
      {"Game_1_2_3", std::nullopt},
      {"G\xFF_1_2_3.bin", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_name_fields(c.file_name), c.fields) << c.file_name;
}

// An empty extension and none are different results: "a." has an empty one, while ".bin" is all
// name.
TEST(Extension, TextAfterTheLastDotThatDoesNotBeginTheName) {
  EXPECT_EQ(file_extension("a.b.sinf"), "sinf");
  EXPECT_EQ(file_extension("a."), "");
  EXPECT_EQ(file_extension(".bin"), std::nullopt);
  EXPECT_EQ(file_extension("bin"), std::nullopt);
}

TEST(AnalyzeFile, ReadsTheFileOrReportsWhyNot) {
  fixtures::TempDir dir;
  const auto file = dir.write("Pong.BIN", fixtures::pong_eapp());
  std::ostringstream errors;
  const auto report = analyze_file(file, errors);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->size, fixtures::pong_eapp().size());
  // The stream is used again for the missing file, so it must be empty here for the exact
  // comparison below to hold.
  EXPECT_EQ(errors.str(), "");

  const auto missing = dir.path() / "missing.bin";
  EXPECT_FALSE(analyze_file(missing, errors));
  EXPECT_EQ(errors.str(), missing.string() + ": No such file or directory\n");
}

}  // namespace
}  // namespace skellan
