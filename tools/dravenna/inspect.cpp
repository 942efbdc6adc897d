/*
 * Judges a NOR dump and a drive image by a chain of checks in which the first one to fail decides
 * the verdict and its message. Each chain goes from the file's size or first bytes to an image
 * directory at a known place, and then to the entries parsed from it; later checks rely on what
 * earlier ones settled. The report runs both chains, whatever the first one finds, and turns the
 * two verdicts into terminal text. The build text is an extra that never changes a verdict.
 * Building a drive from a bundle is a separate path that uses none of these checks.
 */
#include "inspect.h"

#include "file_io.h"
#include "ipsw.h"
#include "little_endian.h"
#include "text.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <iostream>

#include <fmt/format.h>

namespace inspect {
namespace {

using ipsw::LOAD_ADDRESS;

// Whether the path's metadata can be read, or the system's reason.
[[nodiscard]] std::expected<void, std::string> examinable(const std::filesystem::path& path) {
  // This settles only whether the path can be reached; a folder passes here as well, and it is
  // left to the open that follows to turn down what is not an input.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(text::system_error_text(errno));
  return {};
}

// The build text of an open dump; see `build_string`.
std::optional<std::string> build_text(const ipsw::ReadOnlyFile& file) {
  auto size = file.size();
  if (!size) return std::nullopt;
  // The marker is searched for instead of being expected at an offset, so the whole file is
  // loaded; when `flash` calls this, that is exactly 1 MiB.
  auto data = file.read_at(0, size_t(size.value()));
  if (!data) return std::nullopt;
  const std::string_view all = text::as_chars(data.value());
  const size_t start = all.find(BUILD_MARKER);
  if (start == std::string_view::npos) return std::nullopt;
  // With no NUL before the end of the file the text is empty.
  const size_t nul = all.find('\0', start);
  // The length counts raw bytes from the start of the marker, marker included, before any
  // trimming: a NUL 40 bytes on gives 40, one 200 bytes on gives 96.
  const size_t length = nul == std::string_view::npos ? 0 : std::min(nul - start, BUILD_TEXT_MAX);
  return std::string(text::trim(text::lossy_utf8(all.substr(start, length))));
}

}  // namespace

// The size must be settled before the directory is read: 0xFFE00 lies 512 bytes before the end of
// a 1 MiB file, so a shorter one would end as a failed read instead of a message about the model.
Verdict flash(const std::filesystem::path& path) {
  if (auto there = examinable(path); !there)
    return Verdict::unreadable(fmt::format("cannot read this file: {}", there.error()));
  auto file = ipsw::ReadOnlyFile::open(path);
  if (!file) return Verdict::unreadable(fmt::format("cannot read this file: {}", file.error()));
  auto length = file.value().size();
  if (!length) return Verdict::unreadable(fmt::format("cannot read this file: {}", length.error()));
  // Read before the size is judged, so a file of three bytes is reported as a failed read and not
  // as too small.
  auto head = file.value().read_at(0, 4);
  if (!head) return Verdict::unreadable(fmt::format("cannot read this file: {}", head.error()));

  const uint64_t size = length.value();
  if (size < NOR_SIZE)
    return Verdict::not_this_machine(fmt::format(
        "{} — too small for a 5G/5.5G NOR, which is exactly 1 MiB (1 048 576 bytes). A 512 KiB dump is a "
        "nano-class device. This emulator models the 5G/5.5G (PP5021C) only.",
        bytes(size)));
  // Both wordings give the same verdict. A 2 MiB file is within the 4 MiB limit and is called a
  // later model; an 8 MiB file is told that it is no ROM dump at all.
  if (size > NOR_SIZE)
    return Verdict::not_this_machine(fmt::format(
        "{} — larger than a 5G/5.5G NOR, which is exactly 1 MiB (1 048 576 bytes). {} The 5G/5.5G dump is "
        "conventionally named `internal_rom_000000-0FFFFF.bin`, after the offset range it covers; a "
        "`…-1FFFFF.bin` is twice the chip and a different machine.",
        bytes(size),
        size <= LARGEST_ROM ? "A 2 MiB dump is a later model: a 6G Classic or a nano."
                            : "A file this size is not a ROM dump — a firmware bundle, an .ipsw, or a disk image."));

  const uint32_t reset_vector = le::u32(head.value(), 0);
  // The word is little endian, so its top byte comes last: 0xEA001FFE is stored as FE 1F 00 EA,
  // and byte 3 is the EA compared here. The low 24 bits, the branch offset, are not compared, so a
  // dump whose vector jumps elsewhere also passes.
  if (head.value()[3] != ARM_BRANCH_ALWAYS)
    return Verdict::unreadable(fmt::format(
        "word 0 is {:#010x}, which is not an ARM branch. A PP502x fetches its reset vector at address 0, and "
        "Apple's is a `B` — {:#010x} on the retail 5G. This file is not a raw NOR dump (an encrypted or wrapped "
        "dump, or a different file entirely).",
        reset_vector, RETAIL_RESET_VECTOR));

  auto sector = file.value().read_at(NOR_DIRECTORY_OFFSET, ipsw::DIRECTORY_SECTOR_SIZE);
  if (!sector) return Verdict::unreadable(fmt::format("cannot read the image directory: {}", sector.error()));
  const auto entries = parse_entries(sector.value(), ipsw::FLSH_MAGIC);
  if (entries.empty())
    return Verdict::not_this_machine(fmt::format(
        "1 MiB and a plausible reset vector, but no `flsh` image directory at {:#x}. The 5G/5.5G NOR carries "
        "one, naming the images it can boot — disk, diag, logo, vmcs. This may be a dump of a different model, "
        "or of only part of the chip.",
        NOR_DIRECTORY_OFFSET));
  // A single entry with another load address is enough to refuse the dump, and the message names
  // the first such entry in directory order.
  for (const Entry& entry : entries)
    if (entry.load_addr != LOAD_ADDRESS)
      return Verdict::not_this_machine(fmt::format(
          "the `flsh` directory loads `{0}` at {1:#010x}, not {2:#010x}. Every image on a 5G/5.5G loads at "
          "{2:#010x}; a different load address is a different machine.",
          entry.name, entry.load_addr, LOAD_ADDRESS));

  std::string message = fmt::format("1 MiB, reset vector {:#010x} (ARM branch), {} images at {:#010x}: {}",
                                    reset_vector, entries.size(), LOAD_ADDRESS, joined_names(entries));
  // Without the marker nothing is added. If the marker has no NUL after it the text is empty and
  // only the newline is added, which `report_text` does not turn into a blank line.
  if (auto build = build_text(file.value())) message += "\n" + *build;
  return Verdict::ok(std::move(message));
}

// Only the first sector, the GPT signature and the directory sector are read. Whether the OS image
// is complete is worked out from the directory's figures and the file's length, without reading
// the image.
Verdict disk(const std::filesystem::path& path) {
  if (auto there = examinable(path); !there)
    return Verdict::unreadable(fmt::format("cannot read this file: {}", there.error()));
  // A whole disk, not only an image of one, is a drive.
  auto file = ipsw::ReadOnlyFile::open(path, platform::Accept::FileOrBlockDevice);
  if (!file) return Verdict::unreadable(fmt::format("cannot read the first sector: {}", file.error()));
  auto length = file.value().size();
  if (!length) return Verdict::unreadable(fmt::format("cannot read this file: {}", length.error()));
  auto first = file.value().read_at(0, ipsw::SECTOR_SIZE);
  if (!first) return Verdict::unreadable(fmt::format("cannot read the first sector: {}", first.error()));
  const auto& mbr = first.value();

  // Tested before the boot signature so that a sector beginning with `ER` gets this specific
  // answer whatever its signature bytes hold.
  if (text::as_chars(mbr).starts_with(APPLE_PARTITION_MAP))
    return Verdict::not_this_machine(
        "this is an Apple Partition Map (`ER` at byte 0) — a Mac-formatted iPod. The recipes here read an MBR: "
        "partition 0, type 0x00, at LBA 63. A Windows-formatted iPod is the layout this emulator's images use.");
  // The two bytes are compared and printed in the order they have on disk, so a good sector would
  // read 0x55aa here, not the 0xaa55 of a little-endian word.
  const uint8_t sig0 = mbr[ipsw::BOOT_SIGNATURE_OFFSET], sig1 = mbr[ipsw::BOOT_SIGNATURE_OFFSET + 1];
  if (sig0 != 0x55 || sig1 != 0xAA)
    return Verdict::unreadable(fmt::format(
        "no MBR signature in the first sector ({:#04x}{:02x}, expected 0x55aa). This is not a whole-drive image — "
        "a partition image, a compressed file, or a firmware bundle rather than a disk.",
        sig0, sig1));
  // A protective MBR carries a valid boot signature and so gets past the check above. A failed
  // read is no error here: a file that ends after its first sector has no GPT header and goes on
  // to the partition entry.
  if (auto gpt = file.value().read_at(ipsw::SECTOR_SIZE, GPT_SIGNATURE.size());
      gpt && text::as_chars(gpt.value()) == GPT_SIGNATURE)
    return Verdict::not_this_machine(
        "the MBR is a GPT protective MBR (`EFI PART` at LBA 1). The iPod's own layout is a plain MBR with the "
        "firmware partition first.");

  const uint8_t type = mbr[MBR_ENTRY_0_TYPE];
  const uint32_t start = le::u32(mbr, MBR_ENTRY_0_LBA), sectors = le::u32(mbr, MBR_ENTRY_0_SECTORS);
  // The wanted type is 0x00, which an unused, zeroed entry also has, so only a nonzero start tells
  // a real partition from an empty slot. The start need not be 63; the value found is used from
  // here on.
  if (type != ipsw::MBR_TYPE_FIRMWARE || start == 0)
    return Verdict::not_this_machine(fmt::format(
        "no firmware partition found — MBR partition 1 is type {:#04x} starting at LBA {}, where Apple's is type "
        "0x00 at LBA 63. This drive may have been reformatted by a PC, which wipes the firmware partition and "
        "leaves the data one. You do not need to find the original: build a fresh disk from an IPSW instead — "
        "`brennick make-disk`, or the setup screen's IPSW slot.",
        type, start));

  // The cast makes the product 64 bits wide. With 512-byte sectors, LBA 63 gives byte 32 256,
  // while LBA 8 388 608 already gives 2^32, which 32 bits cannot hold.
  const uint64_t partition_start = uint64_t(start) * ipsw::SECTOR_SIZE;
  auto sector = file.value().read_at(partition_start + ipsw::ATA_DIRECTORY_OFFSET, ipsw::DIRECTORY_SECTOR_SIZE);
  if (!sector) return Verdict::unreadable(fmt::format("cannot read the firmware directory: {}", sector.error()));
  const auto entries = parse_entries(sector.value(), ipsw::ATA_MAGIC);
  if (entries.empty())
    return Verdict::not_this_machine(fmt::format(
        "no firmware partition found — there is one at LBA {} ({} sectors) but no `!ATA` directory at partition + "
        "{:#x}, so it is empty. This drive may have been reformatted. Build a fresh disk from an IPSW instead — "
        "`brennick make-disk`, or the setup screen's IPSW slot.",
        start, sectors, ipsw::ATA_DIRECTORY_OFFSET));
  const Entry* os = find_entry(entries, ipsw::OS_IMAGE);
  if (!os)
    return Verdict::not_this_machine(fmt::format(
        "the `!ATA` directory lists {} but no `osos`. `osos` is the OS image the bootloader loads; without it "
        "there is nothing to boot.",
        joined_names(entries)));
  if (os->load_addr != LOAD_ADDRESS)
    return Verdict::not_this_machine(fmt::format(
        "this is not a 5G/5.5G image: `osos` loads at {0:#010x}, not {1:#010x}. A 5G/5.5G loads its OS at {1:#010x} — "
        "a 6G Classic and the nanos do not. This emulator is 5G/5.5G (PP5021C) only.",
        os->load_addr, LOAD_ADDRESS));

  // The image's offset counts from the start of the partition, and the end is exclusive. With the
  // partition at byte 32 256, an offset of 17 408 and a length of 1 000, the end is 50 664: a file
  // of exactly that size passes, one a byte shorter is truncated.
  const uint64_t os_end = partition_start + os->dev_offset + os->len;
  if (length.value() < os_end)
    return Verdict::unreadable(fmt::format(
        "`osos` claims {} ending at byte {}, past the end of a {} file. The image is truncated — a partial copy, "
        "or a download that stopped.",
        bytes(os->len), os_end, bytes(length.value())));

  std::string message =
      fmt::format("{}, MBR, firmware partition at LBA {} ({} sectors). `osos` {} loading at {:#010x}",
                  bytes(length.value()), start, sectors, bytes(os->len), os->load_addr);
  std::string others;
  for (const Entry& entry : entries) {
    if (entry.name == ipsw::OS_IMAGE) continue;
    if (!others.empty()) others += " · ";
    others += fmt::format("{} {}", entry.name, bytes(entry.len));
  }
  if (!others.empty()) message += ", plus " + others;
  // A pending updater changes the message only; the verdict stays ok. The leading newline puts the
  // note on a line of its own in the report.
  if (const Entry* updater = find_entry(entries, "aupd"); updater && updater->done == 0)
    message +=
        "\nNote: `aupd` is present and not yet marked done, so the bootloader will run Apple's FLASH UPDATER on "
        "the first boot rather than the OS. That is correct behaviour and it takes two boots — `brennick "
        "flash-update` is the recipe.";
  return Verdict::ok(std::move(message));
}

std::string report_text(const std::filesystem::path& flash_path, const Verdict& flash_verdict,
                        const std::filesystem::path& disk_path, const Verdict& disk_verdict) {
  // The rows hold references to the parameters and live only for the loop. Both labels are padded
  // to ten characters to keep the columns aligned.
  struct Row {
    std::string_view label;
    const std::filesystem::path& path;
    const Verdict& verdict;
  };
  std::string out;
  for (const Row& row : {Row{"NOR dump  ", flash_path, flash_verdict}, Row{"disk image", disk_path, disk_verdict}}) {
    // Paths and messages carry text from the files: their control characters
    // are shown, never sent to the terminal.
    out += fmt::format("{}  {}  {}\n", row.label, row.verdict.label(), text::for_terminal(row.path.native()));
    // The message is split before its lines are escaped, because a newline is itself a control
    // character. A trailing newline adds no line, while an empty line in the middle is kept.
    std::string_view rest = row.verdict.message;
    while (!rest.empty()) {
      const size_t newline = rest.find('\n');
      std::string_view line = rest.substr(0, newline);
      // Dropped so that a CRLF line ending does not show up as a visible control character.
      if (line.ends_with('\r')) line.remove_suffix(1);
      out += fmt::format("             {}\n", text::for_terminal(line));
      rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
    }
  }
  return out;
}

// Both files are judged before anything is printed, so a bad dump does not hide what is wrong with
// the drive. Note the sense of the result: true means that at least one was refused.
bool report(const std::filesystem::path& flash_path, const std::filesystem::path& disk_path, std::ostream& out) {
  const Verdict flash_verdict = flash(flash_path);
  const Verdict disk_verdict = disk(disk_path);
  out << report_text(flash_path, flash_verdict, disk_path, disk_verdict) << std::flush;
  return !flash_verdict.is_ok() || !disk_verdict.is_ok();
}

bool report(const std::filesystem::path& flash_path, const std::filesystem::path& disk_path) {
  return report(flash_path, disk_path, std::cout);
}

// The unit is chosen before rounding: 1 048 575 stays in bytes, 1 048 576 becomes "1.00 MiB", and
// 1 073 741 823, one short of a GiB, prints as "1024.00 MiB".
std::string bytes(uint64_t n) {
  constexpr uint64_t MIB = 1048576, GIB = 1073741824;
  if (n < MIB) return fmt::format("{} bytes", n);
  if (n < GIB) return fmt::format("{:.2f} MiB", double(n) / double(MIB));
  return fmt::format("{:.2f} GiB", double(n) / double(GIB));
}

// The file is opened anew for each call, so two calls may see different contents if the path is
// replaced between them.
std::expected<std::vector<uint8_t>, std::string> read_at(const std::filesystem::path& path, uint64_t offset, size_t n) {
  auto file = ipsw::ReadOnlyFile::open(path);
  if (!file) return std::unexpected(file.error());
  return file.value().read_at(offset, n);
}

// None stands for a file that cannot be opened or read as well as for one without the marker; a
// marker with no NUL after it gives an empty string instead.
std::optional<std::string> build_string(const std::filesystem::path& path) {
  auto file = ipsw::ReadOnlyFile::open(path);
  if (!file) return std::nullopt;
  return build_text(file.value());
}

// The order protects existing files: the bundle must prove readable, and the output must be
// cleared by `refuse_overwriting`, before any folder is created or any byte of the image is
// written.
std::expected<std::string, std::string> build_from_ipsw(const std::filesystem::path& bundle,
                                                        const std::filesystem::path& output) {
  auto inspected = ipsw::inspect(bundle);
  if (!inspected) return std::unexpected(inspected.error().message);
  if (auto refused = ipsw::refuse_overwriting(bundle, output); !refused) return std::unexpected(refused.error());
  if (output.has_parent_path()) {
    // A failure to create the folders is not reported by itself, and the folder may already exist;
    // the result rests on `build_disk`, whose error is the one returned.
    std::error_code ignored;
    std::filesystem::create_directories(output.parent_path(), ignored);
  }
  if (auto built = ipsw::build_disk(inspected.value().partition, output, ipsw::DEFAULT_TOTAL_SECTORS); !built)
    return std::unexpected(built.error());
  return fmt::format(
      "built {} — 8 GiB, sparse, about 20 MB on disk. Apple's firmware partition byte for byte, and an empty FAT32 "
      "volume that RetailOS populates itself on first boot.",
      output.string());
}

}  // namespace inspect
