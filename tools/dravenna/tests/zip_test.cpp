/*
 * Checks the zip reader by building small archives in memory, damaging chosen fields, writing them
 * to a scratch folder and comparing the members or the exact error text that come back. Opening
 * finds the end record and walks the directory; extracting then goes through the local header to
 * the data and checks size and CRC-32. The tests follow that order, so a fault in the directory
 * shows up at open and one in a member only at extract. Many of them patch fixed offsets, which
 * must agree with the layout zip_builder writes.
 */
#include "crc32.h"
#include "inflate_zlib.h"
#include "ipsw_test_files.h"
#include "zip.h"
#include "zip_builder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>

namespace {

using test_files::ScratchDir;
using zip_builder::Bytes;
using zip_builder::member;

Bytes text_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Returns results as text, so that one string comparison covers both whether a call failed and
// why.
class ZipTest : public ::testing::Test {
 protected:
  // Writes the bytes to a file and opens it.
  [[nodiscard]] std::expected<ipsw::Zip, std::string> open(const Bytes& bytes) {
    // A new number for each call keeps an archive opened earlier in the same test from being
    // overwritten by a later one.
    const auto path = dir_ / ("archive-" + std::to_string(++files_) + ".zip");
    test_files::write_file(path, bytes);
    return ipsw::Zip::open(path);
  }
  std::string open_error(const Bytes& bytes) {
    auto zip = open(bytes);
    return zip ? "opened" : zip.error();
  }
  // Tries only the first member, and passes on an open error unchanged, so a case that fails too
  // early shows the wrong message.
  std::string extract_error(const zip_builder::Archive& archive) {
    auto zip = open(archive.bytes);
    if (!zip) return zip.error();
    auto bytes = zip.value().extract(zip.value().members.at(0));
    return bytes ? "extracted" : bytes.error();
  }

  ScratchDir dir_;
  int files_ = 0;
};

TEST(Crc32, MatchesTheZipAndZlibValue) {
  // The standard check input for CRC-32, whose expected value is widely published.
  EXPECT_EQ(checksum::crc32(text_bytes("123456789")), 0xCBF43926u);
  EXPECT_EQ(checksum::crc32({}), 0u);
  std::mt19937 random(5);
  Bytes data(10000);
  for (auto& b : data) b = uint8_t(random());
  const uint32_t whole = checksum::crc32(data);
  EXPECT_EQ(whole, uint32_t(::crc32(0, data.data(), uInt(data.size()))));
  // Continuing over the remaining 8766 bytes from the checksum of the first 1234 must equal the
  // checksum of the whole.
  EXPECT_EQ(checksum::crc32_extend(checksum::crc32(std::span(data).first(1234)), std::span(data).subspan(1234)), whole);
}

TEST_F(ZipTest, FindsTheEndRecordOnlyWithinReach) {
  Bytes just_end;
  zip_builder::end_record(just_end, 0, 0, 0, "");
  ASSERT_EQ(just_end.size(), 22u);
  // With 21 bytes there is no room for the smallest end record.
  EXPECT_EQ(open_error(Bytes(just_end.begin(), just_end.end() - 1)),
            "not a zip archive: the file is too short to hold a directory");
  auto empty = open(just_end);
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty.value().members.empty());
  EXPECT_EQ(empty.value().firmware().error(), "this archive has no members");

  // The longest comment still leaves the record in the searched tail.
  const auto commented = zip_builder::build({member("a", "x")}, std::string(65535, 'c'));
  auto zip = open(commented.bytes);
  ASSERT_TRUE(zip) << zip.error();
  EXPECT_EQ(zip.value().members.size(), 1u);

  // One byte more and the signature lies 65558 bytes before the end.
  Bytes out_of_reach = just_end;
  out_of_reach.resize(out_of_reach.size() + 65536, 'c');
  EXPECT_EQ(open_error(out_of_reach), "not a zip archive: no end-of-central-directory record");
  // Long enough to hold a record, so this reaches the signature search and fails there, not at the
  // length check.
  EXPECT_EQ(open_error(Bytes(500, 0)), "not a zip archive: no end-of-central-directory record");
}

TEST_F(ZipTest, UsesTheEndRecordNearestTheEnd) {
  auto archive = zip_builder::build({member("one", "1"), member("two", "2")});
  // A second record, after the first, that lists only the second member.
  const uint32_t second_record = archive.directory_offset + 46 + 3;
  // Its directory size is given as 0, and the archive is still expected to open with one member.
  zip_builder::end_record(archive.bytes, 1, 0, second_record, "");
  auto zip = open(archive.bytes);
  ASSERT_TRUE(zip) << zip.error();
  ASSERT_EQ(zip.value().members.size(), 1u);
  EXPECT_EQ(zip.value().members[0].name, "two");
}

TEST_F(ZipTest, RefusesADirectoryThatIsNotWhereTheRecordSays) {
  const std::string misplaced = "zip: the central directory is not where the archive says it is";
  const auto good = zip_builder::build({member("member", "data")});
  struct Case {
    const char* what;
    uint32_t offset;
  } cases[] = {
      {"past the end", uint32_t(good.bytes.size() + 100)},
      {"at the last three bytes", uint32_t(good.bytes.size() - 3)},
      {"at bytes without the signature", 0},
      {"one byte off", good.directory_offset + 1},
  };
  for (const auto& c : cases) {
    Bytes bytes = good.bytes;
    // Offset 16 of the end record holds the directory offset. The directory itself stays intact,
    // so the pointer is the only thing wrong.
    zip_builder::patch32(bytes, good.end_record + 16, c.offset);
    EXPECT_EQ(open_error(bytes), misplaced) << c.what;
  }
  // A record count beyond the records there are.
  Bytes counted = good.bytes;
  // Low byte of the total count. A second directory record would have to start where the end
  // record's own signature stands.
  counted[good.end_record + 10] = 2;
  EXPECT_EQ(open_error(counted), misplaced);

  // A last record whose name runs past the end of the file.
  Bytes cut;
  zip_builder::put32(cut, 0x02014b50);
  // Zeros up to the name length at offset 28, then up to 46, where the fixed part ends and the
  // name begins.
  cut.resize(28, 0);
  zip_builder::put16(cut, 200);
  cut.resize(46, 0);
  zip_builder::append(cut, "short");
  const uint32_t at = 0;
  Bytes with_end = cut;
  zip_builder::end_record(with_end, 1, 0, at, "");
  // The name claims 200 bytes; only 5 plus the 22-byte end record follow.
  EXPECT_EQ(open_error(with_end), misplaced);
}

TEST_F(ZipTest, ReadsMembersAsTheDirectoryDescribesThem) {
  // The first member's 7 extra bytes and 9-byte comment have to be skipped to reach the second
  // directory record. The third has a longer local name and an extra field, so its data is found
  // only by using the local header's own lengths.
  const auto archive = zip_builder::build({
      member("caf\xC3\xA9 \xFF.txt", "hello").with_central_extra(Bytes(7, 1), "a comment"),
      member("empty", ""),
      member("long-local", "after the local name")
          .with_local_name("a much longer local file name than the directory's", Bytes(9, 0xEE)),
  });
  auto zip = open(archive.bytes);
  ASSERT_TRUE(zip) << zip.error();
  const auto& members = zip.value().members;
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[0].name, "caf\xC3\xA9 \xEF\xBF\xBD.txt");
  EXPECT_EQ(members[0].size, 5u);
  EXPECT_EQ(members[0].crc32, checksum::crc32(text_bytes("hello")));
  // Must come from the stored bytes: the name as shown has 13, because the one byte FF became a
  // three-byte replacement character.
  EXPECT_EQ(members[1].offset, 30u + 11 + 5);  // header, the raw 11-byte name, the data

  const char* expected[] = {"hello", "", "after the local name"};
  for (size_t i = 0; i < 3; ++i) {
    auto bytes = zip.value().extract(members[i]);
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ(bytes.value(), text_bytes(expected[i]));
  }
  EXPECT_EQ(members[1].crc32, 0u);
}

TEST_F(ZipTest, RefusesMembersThatCannotBeExtracted) {
  const Bytes payload = text_bytes("payload bytes");
  // Unpacks to 13 bytes. The deflated cases pass the CRC of the payload, since the builder would
  // otherwise use that of the compressed bytes.
  const Bytes deflated = zlib_reference::deflate_raw(payload, {});
  // Each case breaks one thing and leaves the rest right, so the message shows which check caught
  // it. In the lone byte 0xFF the lowest bit marks a final block and the next two give type 3,
  // which deflate reserves.
  struct Case {
    const char* what;
    zip_builder::Archive archive;
    std::string error;
  } cases[] = {
      {"method 12", zip_builder::build({member("m.bz2", payload).with_method(12)}),
       "zip: m.bz2 uses compression method 12, which this reader does not implement"},
      {"stored, declared longer", zip_builder::build({member("s", payload).with_size(20)}),
       "zip: s unpacked to 13 bytes, not the 20 the directory declares"},
      {"deflated, declared longer",
       zip_builder::build({member("d", deflated).with_method(8).with_crc(checksum::crc32(payload)).with_size(14)}),
       "zip: d unpacked to 13 bytes, not the 14 the directory declares"},
      {"deflated, declared shorter",
       zip_builder::build({member("d", deflated).with_method(8).with_crc(checksum::crc32(payload)).with_size(12)}),
       "deflate: output is longer than the archive says it should be"},
      {"deflate error", zip_builder::build({member("d", Bytes{0xFF}).with_method(8).with_size(1)}),
       "deflate: reserved block type"},
      {"wrong CRC", zip_builder::build({member("c", payload).with_crc(1234)}),
       "zip: c failed its CRC-32 — the archive is damaged, or this reader is wrong. Either way the firmware would be "
       "corrupt and nothing is written."},
  };
  for (auto& c : cases) EXPECT_EQ(extract_error(c.archive), c.error) << c.what;

  // The directory points at bytes that are no local header, or at its last few bytes.
  auto no_header = zip_builder::build({member("x", payload)});
  no_header.bytes[0] = 'Q';
  EXPECT_EQ(extract_error(no_header), "zip: no local header for x");
  auto near_end = zip_builder::build({member("x", payload)});
  // Points the local header offset at the last 10 bytes, too few for the 30-byte fixed part.
  zip_builder::patch32(near_end.bytes, near_end.directory_offset + 42, uint32_t(near_end.bytes.size() - 10));
  EXPECT_EQ(extract_error(near_end), "zip: no local header for x");

  // The local header's extra field pushes the data past the end of the file.
  auto runs_past = zip_builder::build({member("r", payload)});
  // Sets the extra length to 65535, so the data would start at 30 + 1 + 65535 = 65566 in a file of
  // 113 bytes.
  runs_past.bytes[28] = 0xFF;
  runs_past.bytes[29] = 0xFF;
  EXPECT_EQ(extract_error(runs_past), "zip: r runs past the end of the archive");
  auto too_big = zip_builder::build({member("r", payload)});
  // Offset 20 is the stored size in the directory. Added in 32 bits to the data start at 31, it
  // would wrap to 30 and seem to fit.
  zip_builder::patch32(too_big.bytes, too_big.directory_offset + 20, 0xFFFFFFFF);
  EXPECT_EQ(extract_error(too_big), "zip: r runs past the end of the archive");
}

TEST_F(ZipTest, ChoosesTheFirstFirmwareMember) {
  // Both versions match, and the first in directory order is expected, not the higher number.
  const auto archive = zip_builder::build({
      member("manifest.plist", "<plist/>"),
      member("Firmware-20.6.3", "first"),
      member("Firmware-21.0", "second"),
  });
  auto zip = open(archive.bytes);
  ASSERT_TRUE(zip) << zip.error();
  auto firmware = zip.value().firmware();
  ASSERT_TRUE(firmware) << firmware.error();
  EXPECT_EQ(firmware.value().member.name, "Firmware-20.6.3");
  EXPECT_EQ(firmware.value().bytes, text_bytes("first"));

  // The name is matched case and all.
  auto lower = open(zip_builder::build({member("firmware-1", "f")}).bytes);
  ASSERT_TRUE(lower);
  EXPECT_FALSE(lower.value().firmware());

  // A damaged firmware member gives the extraction error itself.
  auto damaged = open(zip_builder::build({member("Firmware-9", "f").with_crc(7)}).bytes);
  ASSERT_TRUE(damaged);
  EXPECT_EQ(damaged.value().firmware().error(),
            "zip: Firmware-9 failed its CRC-32 — the archive is damaged, or this reader is wrong. Either way the "
            "firmware would be corrupt and nothing is written.");
}

TEST_F(ZipTest, NamesTheLargestMemberWhenThereIsNoFirmware) {
  // Two members tie at 300 bytes, and the expected message names the later one.
  const auto archive = zip_builder::build({
      member("hundred", Bytes(100, 1)),
      member("three hundred", Bytes(300, 2)),
      member("also three hundred", Bytes(300, 3)),
  });
  auto zip = open(archive.bytes);
  ASSERT_TRUE(zip) << zip.error();
  EXPECT_EQ(zip.value().firmware().error(),
            "no `Firmware-…` member in this archive — its largest is `also three hundred`. An iPod IPSW contains "
            "exactly two files: the firmware partition image and `manifest.plist`.");
}

TEST_F(ZipTest, ReportsAFileThatCannotBeRead) {
  const auto missing = dir_ / "missing.ipsw";
  EXPECT_EQ(ipsw::Zip::open(missing).error(), missing.string() + ": No such file or directory");
  EXPECT_EQ(ipsw::Zip::open(dir_.path()).error(), dir_.path().string() + ": a folder, not a file");
  // An ordinary blocking open of a FIFO without a writer would wait forever, so the reader has to
  // recognise it without getting stuck.
  ASSERT_EQ(::mkfifo((dir_ / "pipe.ipsw").c_str(), 0600), 0);
  EXPECT_EQ(ipsw::Zip::open(dir_ / "pipe.ipsw").error(), (dir_ / "pipe.ipsw").string() + ": a named pipe (FIFO), not a file");
}

TEST_F(ZipTest, JudgesALargeNonArchiveFromItsTailAlone) {
  // An 8 GiB sparse file: reading it whole would take minutes and all memory.
  const auto drive = dir_ / "drive.img";
  test_files::write_file(drive, Bytes(512, 0));
  // Extends the file without writing data, so it takes almost no disk space. The cast comes before
  // the shift because 8 << 30 does not fit in a 32-bit int.
  ASSERT_EQ(::truncate(drive.c_str(), off_t(8) << 30), 0);
  EXPECT_EQ(ipsw::Zip::open(drive).error(), "not a zip archive: no end-of-central-directory record");
}

}  // namespace
