/*
 * Builds small NOR dumps and drive images in memory, writes them to a scratch directory and checks
 * the exact verdict and wording that the inspector gives for each. The byte builders lay out a
 * valid file, and each case then spoils one property, so the expected message also shows which
 * check comes first. Files are extended sparsely where only their size matters. The later tests
 * run the inspector on a disk made by the real builder, then check how two verdicts are laid out
 * as a report and what the report returns.
 */
#include "inspect.h"
#include "ipsw.h"
#include "ipsw_partition.h"
#include "ipsw_test_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

namespace {

namespace fs = std::filesystem;
using inspect::Verdict;
using partition_fixture::Bytes;
using partition_fixture::Entry;
using test_files::ScratchDir;

// A string literal passed here ends at its first NUL, because it converts through a C string.
// Callers that need a NUL in the data append `std::string(1, '\0')`, whose length is kept.
Bytes as_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Overwrites in place and grows the buffer, zero-filled, when the data runs past the end. It does
// not shrink the buffer, so a patch inside a full dump leaves its size alone.
void put(Bytes& b, size_t at, const Bytes& more) {
  if (b.size() < at + more.size()) b.resize(at + more.size());
  std::copy(more.begin(), more.end(), b.begin() + long(at));
}

// A 1 MiB dump with the retail reset vector and a `flsh` directory.
Bytes nor_dump(const std::vector<Entry>& entries = {{"disk"}, {"diag"}, {"logo"}, {"vmcs"}}) {
  // 0xFF is what erased NOR flash reads as, so the filler holds neither a NUL nor a directory
  // magic.
  Bytes b(inspect::NOR_SIZE, 0xFF);
  // The word is little-endian: FE 1F 00 EA reads as 0xEA001FFE, the value quoted in the expected
  // messages.
  put(b, 0, {0xFE, 0x1F, 0x00, 0xEA});
  // Clears the last 512 bytes (0x100000 − 0xFFE00) before the entries go in, so the slots after
  // them hold zeros and no magic.
  std::fill(b.begin() + 0xFFE00, b.end(), 0);
  partition_fixture::put_directory(b, 0xFFE00, ipsw::FLSH_MAGIC, entries);
  return b;
}

// The head of a drive image: an MBR whose entry 0 has the given type and
// first LBA, and the partition's `!ATA` directory sector, with the file
// extended (sparsely) to `length` bytes.
struct DriveSpec {
  uint8_t type = 0x00;
  uint32_t start = 63;
  // Shown in the verdict as the partition's size. The `elsewhere` case below sets it far too small
  // for its images and is still accepted, so it does not act as a bound.
  uint32_t sectors = 27140;
  std::vector<Entry> entries = partition_fixture::retail_entries();
};

// The MBR's first partition entry starts at byte 446: its type is 4 bytes in, at 450, its first
// LBA at 454 and its sector count at 458. The last two are written together as one 8-byte run.
Bytes drive_head(const DriveSpec& spec) {
  Bytes b(512, 0);
  b[450] = spec.type;
  zip_builder::Bytes fields;
  zip_builder::put32(fields, spec.start);
  zip_builder::put32(fields, spec.sectors);
  put(b, 454, fields);
  b[510] = 0x55, b[511] = 0xAA;
  // With the default start this is 63 × 512 + 0x4200 = 49152, so the buffer ends at 49664, just
  // after the directory sector. The images' own data is absent; a test that needs it to exist
  // gives `write` a length.
  const size_t directory = size_t(spec.start) * 512 + 0x4200;
  b.resize(directory + 512, 0);
  partition_fixture::put_directory(b, directory, ipsw::ATA_MAGIC, spec.entries);
  return b;
}

class InspectTest : public ::testing::Test {
 protected:
  // A non-zero `length` sets the final file size through truncate, which fills the extension with
  // zeros without writing them. It must not be below `bytes.size()`, or it would cut the data off.
  fs::path write(const Bytes& bytes, uint64_t length = 0) {
    const auto path = dir_ / ("file-" + std::to_string(++count_));
    test_files::write_file(path, bytes);
    if (length) {
      EXPECT_EQ(::truncate(path.c_str(), off_t(length)), 0);
    }
    return path;
  }
  ScratchDir dir_;
  // Raised before each write, so files made within one test get distinct names and a loop over
  // cases does not overwrite an earlier file.
  int count_ = 0;
};

// The unit changes exactly at 2^20 and 2^30, with no KiB step. Rounding to two places comes after
// the unit is chosen, so 2^30 − 1 shows as 1024.00 MiB, not 1.00 GiB.
TEST(Bytes, WritesSizesAsReportsDo) {
  struct Case {
    uint64_t n;
    const char* text;
  } cases[] = {
      {0, "0 bytes"},
      {1048575, "1048575 bytes"},
      {1048576, "1.00 MiB"},
      {1572864, "1.50 MiB"},
      {1073741823, "1024.00 MiB"},
      {1073741824, "1.00 GiB"},
      {uint64_t(8) << 30, "8.00 GiB"},
      {UINT64_MAX, "17179869184.00 GiB"},
  };
  for (const auto& c : cases) EXPECT_EQ(inspect::bytes(c.n), c.text) << c.n;
}

TEST_F(InspectTest, ReadsExactlyWhatIsAskedFor) {
  const auto path = write(as_bytes("0123456789"));
  EXPECT_EQ(inspect::read_at(path, 3, 4).value(), as_bytes("3456"));
  // Reading nothing at the very end of the file succeeds with an empty result.
  EXPECT_EQ(inspect::read_at(path, 10, 0).value(), Bytes{});
  // Bytes 8 to 11 of a ten-byte file: two exist, but a partial read is an error and not a shorter
  // result. An offset far beyond the end gives the same message.
  EXPECT_EQ(inspect::read_at(path, 8, 4).error(), "failed to fill whole buffer");
  EXPECT_EQ(inspect::read_at(path, uint64_t(1) << 62, 1).error(), "failed to fill whole buffer");
  EXPECT_EQ(inspect::read_at(dir_ / "missing", 0, 1).error(), "No such file or directory");
}

TEST_F(InspectTest, FindsTheBuildText) {
  // The marker is 19 bytes long and counts towards the 96-byte cap, which leaves 77 of the 200 `v`
  // bytes in the capped case.
  const std::string marker = "Bootloader UI Shell";
  struct Case {
    const char* what;
    Bytes file;
    std::optional<std::string> text;
  } cases[] = {
      {"none", as_bytes("no build text here"), std::nullopt},
      {"shorter than the marker", as_bytes("Bootloader"), std::nullopt},
      {"up to the NUL, trimmed", as_bytes("junk\0" + marker + " 3.1 (build 1207) \xC2\xA0\n" + std::string(1, '\0') + "x"),
       marker + " 3.1 (build 1207)"},
      {"the first of two", as_bytes(marker + " one" + std::string(1, '\0') + marker + " two" + std::string(1, '\0')),
       marker + " one"},
      {"at most 96 bytes", as_bytes(marker + std::string(200, 'v') + std::string(1, '\0')),
       marker + std::string(96 - 19, 'v')},
      {"ill-formed bytes replaced", as_bytes(marker + " \xFF" + std::string(1, '\0')), marker + " \xEF\xBF\xBD"},
      {"no NUL before the end", as_bytes("abc" + marker + " 1.0"), ""},
  };
  // A missing marker gives no value, while a marker with no NUL after it gives an empty one. The
  // trimming case also shows that a UTF-8 no-break space (C2 A0) counts as white space, and a
  // stray 0xFF becomes U+FFFD.
  for (const auto& c : cases) EXPECT_EQ(inspect::build_string(write(c.file)), c.text) << c.what;
  EXPECT_EQ(inspect::build_string(dir_ / "missing"), std::nullopt);
}

TEST_F(InspectTest, JudgesNorDumps) {
  const std::string too_large_tail =
      " The 5G/5.5G dump is conventionally named `internal_rom_000000-0FFFFF.bin`, after the offset range it covers; a "
      "`…-1FFFFF.bin` is twice the chip and a different machine.";
  Bytes not_a_branch = nor_dump();
  // Little-endian 0xE5000000: the top byte is no longer 0xEA, while the directory stays valid, so
  // the reset vector alone causes the rejection.
  put(not_a_branch, 0, {0x00, 0x00, 0x00, 0xE5});
  // Both `diag` and `logo` have a wrong load address, and the expected message names `diag`, the
  // first in directory order.
  Bytes elsewhere = nor_dump({{"disk"}, {"diag", 0, 0, 0, 0x08000000}, {"logo", 0, 0, 0, 0x00000000}});
  Bytes with_build = nor_dump();
  // The NUL has to be supplied here, since the surrounding filler is 0xFF and would not end the
  // text.
  put(with_build, 0x1000, as_bytes("Bootloader UI Shell 2.4 (build 33)" + std::string(1, '\0')));
  Bytes unterminated = nor_dump();
  // Overwrites the zeros at the end of the directory sector, beyond the four entries, which would
  // otherwise terminate the text. The marker then starts 40 bytes from the end and is followed by
  // 21 `x` bytes and no NUL.
  std::fill(unterminated.end() - 64, unterminated.end(), 'x');
  put(unterminated, unterminated.size() - 40, as_bytes("Bootloader UI Shell"));

  const std::string ok_text = "1 MiB, reset vector 0xea001ffe (ARM branch), 4 images at 0x10000000: disk · diag · logo · vmcs";
  // The cases pin the order of the checks. Three bytes fail on reading the first word, before size
  // is considered. The wrong-sized files have a good vector and no directory, yet are judged by
  // size. The `no directory` case branches to another target than the retail one and still passes
  // as plausible.
  struct Case {
    const char* what;
    std::optional<Bytes> file;  // none: the path does not exist
    uint64_t length;            // the file extended sparsely to this size when not 0
    Verdict expected;
  } cases[] = {
      {"missing", std::nullopt, 0, Verdict::unreadable("cannot read this file: No such file or directory")},
      {"three bytes", Bytes{0xFE, 0x1F, 0x00}, 0, Verdict::unreadable("cannot read this file: failed to fill whole buffer")},
      {"512 KiB", Bytes{0xFE, 0x1F, 0x00, 0xEA}, 524288,
       Verdict::not_this_machine("524288 bytes — too small for a 5G/5.5G NOR, which is exactly 1 MiB (1 048 576 bytes). "
                                 "A 512 KiB dump is a nano-class device. This emulator models the 5G/5.5G (PP5021C) "
                                 "only.")},
      {"2 MiB", Bytes{0xFE, 0x1F, 0x00, 0xEA}, 2097152,
       Verdict::not_this_machine("2.00 MiB — larger than a 5G/5.5G NOR, which is exactly 1 MiB (1 048 576 bytes). A 2 "
                                 "MiB dump is a later model: a 6G Classic or a nano." + too_large_tail)},
      {"4 MiB", Bytes{0xFE, 0x1F, 0x00, 0xEA}, 4194304,
       Verdict::not_this_machine("4.00 MiB — larger than a 5G/5.5G NOR, which is exactly 1 MiB (1 048 576 bytes). A 2 "
                                 "MiB dump is a later model: a 6G Classic or a nano." + too_large_tail)},
      {"5 MiB", Bytes{0xFE, 0x1F, 0x00, 0xEA}, 5242880,
       Verdict::not_this_machine("5.00 MiB — larger than a 5G/5.5G NOR, which is exactly 1 MiB (1 048 576 bytes). A "
                                 "file this size is not a ROM dump — a firmware bundle, an .ipsw, or a disk image." +
                                 too_large_tail)},
      {"not a branch", not_a_branch, 0,
       Verdict::unreadable("word 0 is 0xe5000000, which is not an ARM branch. A PP502x fetches its reset vector at "
                           "address 0, and Apple's is a `B` — 0xea001ffe on the retail 5G. This file is not a raw NOR "
                           "dump (an encrypted or wrapped dump, or a different file entirely).")},
      {"no directory", Bytes{0x12, 0x34, 0x56, 0xEA}, 1048576,
       Verdict::not_this_machine("1 MiB and a plausible reset vector, but no `flsh` image directory at 0xffe00. The "
                                 "5G/5.5G NOR carries one, naming the images it can boot — disk, diag, logo, vmcs. This "
                                 "may be a dump of a different model, or of only part of the chip.")},
      {"an image elsewhere", elsewhere, 0,
       Verdict::not_this_machine("the `flsh` directory loads `diag` at 0x08000000, not 0x10000000. Every image on a "
                                 "5G/5.5G loads at 0x10000000; a different load address is a different machine.")},
      {"usable", nor_dump(), 0, Verdict::ok(ok_text)},
      {"usable, with its build", with_build, 0, Verdict::ok(ok_text + "\nBootloader UI Shell 2.4 (build 33)")},
      {"usable, build text without its NUL", unterminated, 0, Verdict::ok(ok_text + "\n")},
  };
  for (const auto& c : cases) {
    const auto path = c.file ? write(*c.file, c.length) : dir_ / "missing";
    EXPECT_EQ(inspect::flash(path), c.expected) << c.what << "\n" << inspect::flash(path).message;
  }
  // What is no file is never opened for a read: a pipe used to hold the check for ever.
  ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0600), 0);
  // Opening a FIFO for reading can block until a writer appears, and /dev/zero has no end, so the
  // kind of file has to be settled before any read.
  EXPECT_EQ(inspect::flash(dir_.path()), Verdict::unreadable("cannot read this file: a folder, not a file"));
  EXPECT_EQ(inspect::flash(dir_ / "pipe"), Verdict::unreadable("cannot read this file: a named pipe (FIFO), not a file"));
  EXPECT_EQ(inspect::flash("/dev/zero"), Verdict::unreadable("cannot read this file: a character device, not a file"));
  // The disk check words this as a failure to read the first sector, unlike a missing path, which
  // gets the same `cannot read this file` text as the NOR check.
  EXPECT_EQ(inspect::disk(dir_ / "pipe"),
            Verdict::unreadable("cannot read the first sector: a named pipe (FIFO), not a file"));
}

TEST_F(InspectTest, JudgesDriveImages) {
  const std::string reformat =
      " This drive may have been reformatted by a PC, which wipes the firmware partition and leaves the data one. You "
      "do not need to find the original: build a fresh disk from an IPSW instead — `brennick make-disk`, or the setup "
      "screen's IPSW slot.";
  // Expected when `aupd` is listed with its `done` field at 0. The leading newline makes it a
  // second line of the message, which the report test further down relies on.
  const std::string note =
      "\nNote: `aupd` is present and not yet marked done, so the bootloader will run Apple's FLASH UPDATER on the "
      "first boot rather than the OS. That is correct behaviour and it takes two boots — `brennick flash-update` is "
      "the recipe.";
  // osos ends at 63 × 512 + 0x28000 + 0x300000.
  const uint64_t os_end = 63 * 512 + 0x28000 + 0x300000;

  // Bytes 510 and 511 stay zero, so this image also lacks an MBR signature; the Apple map must be
  // recognised before the signature is tested.
  Bytes apple(600, 0);
  put(apple, 0, as_bytes("ER"));
  Bytes bad_signature(512, 0);
  bad_signature[510] = 0x12, bad_signature[511] = 0x34;
  // Everything else is a valid drive with a firmware partition, so the GPT header at byte 512 has
  // to be looked for before the partition is accepted.
  Bytes gpt = drive_head({});
  put(gpt, 512, as_bytes("EFI PART"));
  // Exactly one sector long, so there is no LBA 1 to read. Looking for a GPT header there must not
  // turn into a read error; the verdict has to be about the partition, whose start of 0 counts as
  // none.
  Bytes only_mbr(512, 0);
  only_mbr[510] = 0x55, only_mbr[511] = 0xAA;
  Bytes cut = drive_head({});
  // One byte short of the directory sector's end. The whole 512-byte sector is required, even
  // though the entries themselves are all present.
  cut.resize(63 * 512 + 0x4200 + 511);
  DriveSpec reformatted;
  // The directory is still written at the new start with the usual entries, so it is the partition
  // type that rules this drive out.
  reformatted.type = 0x0B, reformatted.start = 2048;
  DriveSpec empty_partition;
  empty_partition.entries = {};
  DriveSpec no_os;
  no_os.entries = {{"aupd"}, {"rsrc"}};
  DriveSpec other_os;
  other_os.entries = {{"osos", 0, 0, 0, 0x08000000}};
  DriveSpec applied;
  // Entry 0 is `aupd`; marking it done leaves the verdict OK but drops the flash updater note.
  applied.entries[0].done = 1;
  DriveSpec elsewhere;
  // The file is 100000 × 512 + 0x4200 + 512 = 51217408 bytes, shown as 48.84 MiB.
  elsewhere.start = 100000;
  elsewhere.sectors = 5;
  // `osos` ends 1536 bytes into the partition and fits. `rsrc` claims 5000000 bytes, far past the
  // end of the file, and the drive is still accepted: the truncation check covers `osos` and not
  // the other images.
  elsewhere.entries = {{"osos", 0, 512, 1024, 0x10000000}, {"rsrc", 0, 0, 5000000, 0x10000000}};

  // The two cases around `os_end` = 3341824 fix the boundary: a file of exactly that size is
  // accepted and one byte less is called truncated. Drives rejected earlier need no length, as
  // their verdict does not depend on the image data.
  struct Case {
    const char* what;
    std::optional<Bytes> file;
    uint64_t length;
    Verdict expected;
  } cases[] = {
      {"missing", std::nullopt, 0, Verdict::unreadable("cannot read this file: No such file or directory")},
      {"shorter than a sector", Bytes(100, 0), 0,
       Verdict::unreadable("cannot read the first sector: failed to fill whole buffer")},
      {"Apple Partition Map", apple, 0,
       Verdict::not_this_machine("this is an Apple Partition Map (`ER` at byte 0) — a Mac-formatted iPod. The recipes "
                                 "here read an MBR: partition 0, type 0x00, at LBA 63. A Windows-formatted iPod is the "
                                 "layout this emulator's images use.")},
      {"no signature", Bytes(512, 0), 0,
       Verdict::unreadable("no MBR signature in the first sector (0x0000, expected 0x55aa). This is not a whole-drive "
                           "image — a partition image, a compressed file, or a firmware bundle rather than a disk.")},
      {"another signature", bad_signature, 0,
       Verdict::unreadable("no MBR signature in the first sector (0x1234, expected 0x55aa). This is not a whole-drive "
                           "image — a partition image, a compressed file, or a firmware bundle rather than a disk.")},
      {"GPT", gpt, 0,
       Verdict::not_this_machine("the MBR is a GPT protective MBR (`EFI PART` at LBA 1). The iPod's own layout is a "
                                 "plain MBR with the firmware partition first.")},
      {"a lone MBR with no partition", only_mbr, 0,
       Verdict::not_this_machine("no firmware partition found — MBR partition 1 is type 0x00 starting at LBA 0, where "
                                 "Apple's is type 0x00 at LBA 63." + reformat)},
      {"reformatted", drive_head(reformatted), 0,
       Verdict::not_this_machine("no firmware partition found — MBR partition 1 is type 0x0b starting at LBA 2048, "
                                 "where Apple's is type 0x00 at LBA 63." + reformat)},
      {"directory beyond the end", cut, 0,
       Verdict::unreadable("cannot read the firmware directory: failed to fill whole buffer")},
      {"empty partition", drive_head(empty_partition), 0,
       Verdict::not_this_machine("no firmware partition found — there is one at LBA 63 (27140 sectors) but no `!ATA` "
                                 "directory at partition + 0x4200, so it is empty. This drive may have been "
                                 "reformatted. Build a fresh disk from an IPSW instead — `brennick make-disk`, or the "
                                 "setup screen's IPSW slot.")},
      {"no osos", drive_head(no_os), 0,
       Verdict::not_this_machine("the `!ATA` directory lists aupd · rsrc but no `osos`. `osos` is the OS image the "
                                 "bootloader loads; without it there is nothing to boot.")},
      {"osos elsewhere", drive_head(other_os), 0,
       Verdict::not_this_machine("this is not a 5G/5.5G image: `osos` loads at 0x08000000, not 0x10000000. A 5G/5.5G "
                                 "loads its OS at 0x10000000 — a 6G Classic and the nanos do not. This emulator is "
                                 "5G/5.5G (PP5021C) only.")},
      {"one byte short of osos", drive_head({}), os_end - 1,
       Verdict::unreadable("`osos` claims 3.00 MiB ending at byte 3341824, past the end of a 3.19 MiB file. The image "
                           "is truncated — a partial copy, or a download that stopped.")},
      {"ends where osos ends", drive_head({}), os_end,
       Verdict::ok("3.19 MiB, MBR, firmware partition at LBA 63 (27140 sectors). `osos` 3.00 MiB loading at 0x10000000, "
                   "plus aupd 131072 bytes" + note)},
      {"updater applied", drive_head(applied), os_end,
       Verdict::ok("3.19 MiB, MBR, firmware partition at LBA 63 (27140 sectors). `osos` 3.00 MiB loading at 0x10000000, "
                   "plus aupd 131072 bytes")},
      {"any non-zero start, other images listed", drive_head(elsewhere), 0,
       Verdict::ok("48.84 MiB, MBR, firmware partition at LBA 100000 (5 sectors). `osos` 1024 bytes loading at "
                   "0x10000000, plus rsrc 4.77 MiB")},
  };
  for (const auto& c : cases) {
    const auto path = c.file ? write(*c.file, c.length) : dir_ / "missing";
    EXPECT_EQ(inspect::disk(path), c.expected) << c.what << "\n" << inspect::disk(path).message;
  }
}

TEST_F(InspectTest, JudgesAnEightGigabyteImageAtOnce) {
  // 0x328000 is where the retail `osos` ends (0x28000 + 0x300000), so the partition holds it
  // exactly. Divided by 512 it gives the 6464 sectors expected in the message.
  const Bytes p = partition_fixture::partition(partition_fixture::retail_entries(), 0x328000);
  const auto path = dir_ / "drive.img";
  ASSERT_TRUE(ipsw::build_disk(p, path, ipsw::DEFAULT_TOTAL_SECTORS));
  const Verdict verdict = inspect::disk(path);
  EXPECT_EQ(verdict.kind, Verdict::Kind::Ok);
  EXPECT_TRUE(verdict.message.starts_with("8.00 GiB, MBR, firmware partition at LBA 63 (6464 sectors).")) << verdict.message;
}

// A carriage return before the newline is dropped, and a final newline adds no extra line, but a
// blank line inside a message is kept and indented like the rest.
TEST(Report, IndentsEachMessageLine) {
  const std::string text = inspect::report_text("rom.bin", Verdict::ok("first line\r\nsecond line\n"), "disk.img",
                                                Verdict::not_this_machine("one\n\nafter a blank"));
  EXPECT_EQ(text,
            "NOR dump    OK    rom.bin\n"
            "             first line\n"
            "             second line\n"
            "disk image  NOT THIS MACHINE  disk.img\n"
            "             one\n"
            "             \n"
            "             after a blank\n");
  // An empty message leaves just the heading line, with the next file's heading directly after it.
  EXPECT_EQ(inspect::report_text("a", Verdict::unreadable(""), "b", Verdict::ok("x")),
            "NOR dump    UNREADABLE  a\ndisk image  OK    b\n             x\n");
}

TEST_F(InspectTest, ReportsBothFilesAndWhetherEitherFails) {
  const auto rom = write(nor_dump());
  // The length is again the exact end of `osos`, the smallest size at which this drive is usable.
  const auto drive = write(drive_head({}), 63 * 512 + 0x328000);
  const std::string disk_message = inspect::disk(drive).message;
  const size_t newline = disk_message.find('\n');
  // The split below needs the updater note's newline. Without one, `newline + 1` would wrap to 0
  // and the expected text would repeat the whole message.
  ASSERT_NE(newline, std::string::npos);
  std::ostringstream usable;
  EXPECT_FALSE(inspect::report(rom, drive, usable));
  EXPECT_EQ(usable.str(), "NOR dump    OK    " + rom.string() +
                              "\n             1 MiB, reset vector 0xea001ffe (ARM branch), 4 images at 0x10000000: disk "
                              "· diag · logo · vmcs\n"
                              "disk image  OK    " + drive.string() + "\n"
                              "             " + disk_message.substr(0, newline) + "\n"
                              "             " + disk_message.substr(newline + 1) + "\n");

  std::ostringstream missing;
  // The NOR dump is the usable one from above, so the true result comes from the missing disk
  // alone.
  EXPECT_TRUE(inspect::report(rom, dir_ / "none.img", missing));
  EXPECT_NE(missing.str().find("disk image  UNREADABLE  " + (dir_ / "none.img").string() +
                               "\n             cannot read this file: No such file or directory\n"),
            std::string::npos)
      << missing.str();
}

}  // namespace
