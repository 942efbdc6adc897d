/*
 * Works in two stages that share nothing but the partition bytes. inspect() pulls the firmware
 * partition out of a bundle and checks that it suits the machine. build_disk() checks the sizes,
 * has fat32() prepare the volume's sectors, and passes everything to write_image(), which stores
 * it through write_at(). The sector builders touch no file: each starts from a zeroed sector and
 * sets fields in it. build_disk() does not look at what the partition contains or where it came
 * from, so inspect() and refuse_overwriting() are for the caller to run first.
 */
#include "ipsw.h"

#include "atomic_file.h"
#include "fail.h"
#include "file_io.h"
#include "little_endian.h"
#include "text.h"
#include "zip.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

namespace ipsw {

using dravenna::fail;

namespace {

constexpr std::array<uint8_t, 3> CHS_UNUSED = {0xFE, 0xFF, 0xFF};
// A short jump of 0x58 from offset 2 lands on byte 90, just past the FAT32 type text at 82 to 89.
constexpr std::array<uint8_t, 3> BOOT_JUMP = {0xEB, 0x58, 0x90};
constexpr std::string_view OEM_NAME = "MSWIN4.1";
// FAT labels have no terminator, so the text must fill its 11 bytes with spaces; the boot sector
// and the root directory both use it.
constexpr std::string_view VOLUME_LABEL = "IPOD       ";
constexpr std::string_view FAT32_TYPE = "FAT32   ";
constexpr uint8_t MEDIA_FIXED = 0xF8;
constexpr uint8_t ATTRIBUTE_VOLUME_LABEL = 0x08;
// The low byte repeats MEDIA_FIXED, as FAT entry 0 must; change the two together.
constexpr uint32_t FAT_MEDIA_ENTRY = 0x0FFFFFF8;
constexpr uint32_t FAT_END_OF_CHAIN = 0x0FFFFFFF;
// Drives of 98304 sectors and fewer are refused before their volume is even measured.
constexpr uint64_t MIN_TOTAL_SECTORS = 98305;

// Copies without a bounds check or a terminator, so the caller must pick an offset where the whole
// text fits.
void put_text(Sector& s, size_t at, std::string_view text) { std::memcpy(s.data() + at, text.data(), text.size()); }

void put_signature(Sector& s) {
  s[BOOT_SIGNATURE_OFFSET] = 0x55;
  s[BOOT_SIGNATURE_OFFSET + 1] = 0xAA;
}

// Byte 0 of the entry stays zero, which marks the partition as not active. Entry 1 starts at 446 +
// 16 = 462; an index of 4 would land on the signature at 510.
void put_mbr_entry(Sector& s, size_t index, uint8_t type, uint32_t first_lba, uint32_t sectors) {
  const size_t at = MBR_ENTRY_0 + index * MBR_ENTRY_SIZE;
  std::memcpy(&s[at + 1], CHS_UNUSED.data(), CHS_UNUSED.size());
  s[at + 4] = type;
  std::memcpy(&s[at + 5], CHS_UNUSED.data(), CHS_UNUSED.size());
  le::put32(s, at + 8, first_lba);
  le::put32(s, at + 12, sectors);
}

// Fields left at zero matter too: the 16-bit sector count, the 16-bit FAT size and the root entry
// count must be zero for a FAT32 driver to use the 32-bit fields instead.
Sector boot_sector(const Fat32Geometry& g) {
  Sector s{};
  std::memcpy(s.data(), BOOT_JUMP.data(), BOOT_JUMP.size());
  put_text(s, 3, OEM_NAME);
  le::put16(s, 11, SECTOR_SIZE);
  s[13] = FAT_CLUSTER_SECTORS;
  le::put16(s, 14, FAT_RESERVED_SECTORS);
  s[16] = FAT_COUNT;
  s[21] = MEDIA_FIXED;
  le::put16(s, 24, 63);   // sectors per track
  le::put16(s, 26, 255);  // heads
  // The volume's own start on the drive, which has to agree with the MBR's second entry.
  le::put32(s, 28, DATA_LBA);
  le::put32(s, 32, g.volume_sectors);
  le::put32(s, 36, g.fat_sectors);
  le::put32(s, 44, FAT_ROOT_CLUSTER);
  le::put16(s, 48, FSINFO_SECTOR);
  le::put16(s, 50, BACKUP_BOOT_SECTOR);
  s[64] = 0x80;  // drive number
  s[66] = 0x29;  // extended boot signature
  le::put32(s, 67, VOLUME_SERIAL);
  put_text(s, 71, VOLUME_LABEL);
  put_text(s, 82, FAT32_TYPE);
  put_signature(s);
  return s;
}

Sector fsinfo_sector(const Fat32Geometry& g) {
  Sector s{};
  le::put32(s, 0, FSINFO_LEAD_SIGNATURE);
  le::put32(s, 484, FSINFO_STRUCT_SIGNATURE);
  le::put32(s, 488, g.clusters - 1);  // every cluster but the root directory's
  // A hint for where to look for a free cluster: 3, the one after the root directory's.
  le::put32(s, 492, FAT_ROOT_CLUSTER + 1);
  put_signature(s);
  return s;
}

// Entries past the first three stay zero, meaning free. Both FATs start with this same sector.
Sector first_fat_sector() {
  Sector s{};
  le::put32(s, 0, FAT_MEDIA_ENTRY);
  le::put32(s, 4, FAT_END_OF_CHAIN);
  le::put32(s, 8, FAT_END_OF_CHAIN);  // the root directory's single cluster
  return s;
}

// A single 32-byte entry holding the label; the zero byte that follows it ends the directory.
Sector root_directory_sector() {
  Sector s{};
  put_text(s, 0, VOLUME_LABEL);
  s[11] = ATTRIBUTE_VOLUME_LABEL;
  return s;
}

std::string summary(const Extracted& firmware, const std::vector<Image>& directory) {
  const std::string& name = firmware.member.name;
  const uint64_t length = firmware.bytes.size();
  std::string text = fmt::format("{} — {} bytes ({} sectors), and it fits MBR partition 0 exactly. Images: ", name,
                                 length, length / SECTOR_SIZE);
  for (size_t i = 0; i < directory.size(); ++i) {
    if (i) text += " · ";
    // KiB are rounded down, so an image of 1536 bytes is shown as 1 KiB.
    text += fmt::format("{} {} KiB @ {:#010x}", directory[i].name, directory[i].len / 1024, directory[i].load_addr);
  }
  if (name.starts_with(FIRMWARE_PREFIX)) {
    const std::string_view rest = std::string_view(name).substr(FIRMWARE_PREFIX.size());
    // The family is the text between the prefix and the next dot: a remainder of "25.1.2" gives
    // "25". With no dot, find() returns npos and the whole remainder is used.
    text += fmt::format(
        "\n  **Updater family {}.** This must match the iPod your NOR dump came from. A mismatch does not fail "
        "loudly: RetailOS boots and then asks you to restore it from iTunes, after roughly 70 ATA commands "
        "instead of 600.",
        rest.substr(0, rest.find('.')));
  }
  return text;
}

// Expects sizes already checked by build_disk(), since the counts are narrowed to 32 bits here.
// Setting the length first makes every range not written later read as zeros, which the free FAT
// entries and the rest of the root cluster depend on.
[[nodiscard]] std::expected<void, std::string> write_image(int fd, const std::filesystem::path& output,
                                                           std::span<const uint8_t> partition, uint64_t total_sectors,
                                                           const std::vector<VolumeSector>& volume) {
  // At most (32768 + 2^32 - 1) sectors, which off_t holds.
  if (::ftruncate(fd, off_t(total_sectors * SECTOR_SIZE)) != 0)
    return fail("{}: {}", output.string(), text::system_error_text(errno));
  const Sector mbr = master_boot_record(uint32_t(partition.size() / SECTOR_SIZE), uint32_t(total_sectors - DATA_LBA));
  if (auto written = write_at(fd, 0, mbr); !written) return written;
  if (auto written = write_at(fd, FIRMWARE_LBA * SECTOR_SIZE, partition); !written) return written;
  // Volume sectors count from the volume's start, so FSInfo, sector 1, goes to LBA 32769.
  for (const VolumeSector& block : volume)
    if (auto written = write_at(fd, (DATA_LBA + block.sector) * SECTOR_SIZE, block.bytes); !written) return written;
  return {};
}

std::unexpected<std::string> partition_too_large(uint64_t sectors) {
  return fail("the firmware partition is {} sectors and would run past LBA {}, where the data partition starts",
              sectors, DATA_LBA);
}

}  // namespace

std::vector<Image> images(std::span<const uint8_t> partition) {
  // subspan() does not check its range, so a short partition has to be turned away first.
  if (partition.size() < ATA_DIRECTORY_OFFSET + DIRECTORY_SECTOR_SIZE) return {};
  return inspect::parse_entries(partition.subspan(ATA_DIRECTORY_OFFSET, DIRECTORY_SECTOR_SIZE), ATA_MAGIC);
}

// An archive that cannot be opened, or whose member cannot be taken or is too large, is
// unreadable; one that yields a partition with the wrong contents is not_this_machine.
std::expected<Bundle, inspect::Verdict> inspect(const std::filesystem::path& bundle) {
  using inspect::Verdict;
  auto zip = Zip::open(bundle);
  if (!zip)
    return std::unexpected(Verdict::unreadable(fmt::format(
        "{}\nAn IPSW is a zip archive containing a firmware partition image and `manifest.plist`. A `.ipsw` that "
        "will not open as a zip is a partial download.",
        zip.error())));
  auto member = zip.value().firmware_member();
  if (!member) return std::unexpected(Verdict::unreadable(member.error()));
  // Judged by its declared size before a byte is inflated: a small archive
  // can declare gigabytes, more than any firmware partition holds.
  if (const uint64_t sectors = (member.value()->size + SECTOR_SIZE - 1) / SECTOR_SIZE; sectors > MAX_PARTITION_SECTORS)
    return std::unexpected(Verdict::unreadable(partition_too_large(sectors).error()));
  auto bytes = zip.value().extract(*member.value());
  if (!bytes) return std::unexpected(Verdict::unreadable(bytes.error()));
  Extracted firmware{*member.value(), std::move(bytes.value())};

  const std::string& name = firmware.member.name;
  const auto directory = images(firmware.bytes);
  if (directory.empty())
    return std::unexpected(Verdict::not_this_machine(fmt::format(
        "`{}` is {} bytes but has no `!ATA` directory at {:#x}. Every iPod firmware partition carries one; this is "
        "a bundle for a device that does not use this layout.",
        name, firmware.bytes.size(), ATA_DIRECTORY_OFFSET)));
  const Image* os = inspect::find_entry(directory, OS_IMAGE);
  if (!os)
    return std::unexpected(Verdict::not_this_machine(fmt::format(
        "`{}` lists {} but no `osos` — there is no OS image in it to boot.", name, inspect::joined_names(directory))));
  if (os->load_addr != LOAD_ADDRESS)
    return std::unexpected(Verdict::not_this_machine(fmt::format(
        "`{0}` loads `osos` at {1:#010x}, not {2:#010x}. A 5G/5.5G loads its OS at {2:#010x} — this is a bundle for a "
        "different iPod, and this emulator models the 5G/5.5G (PP5021C) only.",
        name, os->load_addr, LOAD_ADDRESS)));

  // Braced initialisers run left to right, so the summary reads the byte count before the bytes
  // are moved out.
  return Bundle{summary(firmware, directory), std::move(firmware.bytes)};
}

// For the default drive N = 16777216 - 32768 = 16744448, so F = 4087, the overhead is 32 + 2 *
// 4087 = 8206 sectors and C = 523007. One FAT then has 4087 * 128 = 523136 entries, enough for C
// plus the two reserved ones.
std::expected<Fat32Geometry, std::string> fat32_geometry(uint64_t volume_sectors) {
  const uint64_t n = volume_sectors;
  const uint64_t fat = (n + FAT_SIZE_BIAS) / FAT_SIZE_DIVISOR;
  const uint64_t overhead = FAT_RESERVED_SECTORS + FAT_COUNT * fat;
  // Guards the unsigned subtraction: a volume smaller than its own overhead gets zero clusters and
  // is refused below.
  const uint64_t data = n > overhead ? n - overhead : 0;
  const uint64_t clusters = data / FAT_CLUSTER_SECTORS;
  if (clusters < FAT32_MIN_CLUSTERS)
    return fail("a {}-sector volume with {}-sector clusters gives {} clusters, which is FAT16 territory, not FAT32", n,
                FAT_CLUSTER_SECTORS, clusters);
  if (n > MAX_VOLUME_SECTORS)
    return fail("a {}-sector volume does not fit the 32-bit sector count of its boot sector; {} sectors is the most",
                n, MAX_VOLUME_SECTORS);
  // The narrowing loses nothing, as N was just held to 32 bits and the other two are smaller.
  return Fat32Geometry{uint32_t(n), uint32_t(fat), uint32_t(clusters)};
}

std::expected<std::vector<VolumeSector>, std::string> fat32(uint64_t volume_sectors) {
  auto geometry = fat32_geometry(volume_sectors);
  if (!geometry) return std::unexpected(geometry.error());
  const Fat32Geometry& g = geometry.value();
  const Sector boot = boot_sector(g), fsinfo = fsinfo_sector(g), fat = first_fat_sector();
  // With F = 4087 the FATs start at sectors 32 and 4119 and the root directory at 8206, the first
  // sector of cluster 2.
  return std::vector<VolumeSector>{
      {0, boot},
      {FSINFO_SECTOR, fsinfo},
      {BACKUP_BOOT_SECTOR, boot},
      {BACKUP_BOOT_SECTOR + FSINFO_SECTOR, fsinfo},
      {FAT_RESERVED_SECTORS, fat},
      {FAT_RESERVED_SECTORS + g.fat_sectors, fat},
      {FAT_RESERVED_SECTORS + FAT_COUNT * g.fat_sectors, root_directory_sector()},
  };
}

Sector master_boot_record(uint32_t partition_sectors, uint32_t volume_sectors) {
  Sector s{};
  put_mbr_entry(s, 0, MBR_TYPE_FIRMWARE, FIRMWARE_LBA, partition_sectors);
  put_mbr_entry(s, 1, MBR_TYPE_FAT32, DATA_LBA, volume_sectors);
  put_signature(s);
  return s;
}

std::expected<void, std::string> build_disk(std::span<const uint8_t> partition, const std::filesystem::path& output,
                                            uint64_t total_sectors) {
  const uint64_t length = partition.size();
  if (length % SECTOR_SIZE != 0)
    return fail("the firmware partition is {} bytes, which is not a whole number of 512-byte sectors", length);
  const uint64_t partition_sectors = length / SECTOR_SIZE;
  if (partition_sectors > MAX_PARTITION_SECTORS) return partition_too_large(partition_sectors);
  // Must come before the subtractions of DATA_LBA, which would wrap round for a smaller drive.
  if (total_sectors < MIN_TOTAL_SECTORS)
    return fail("a {}-sector drive is too small for a FAT32 volume", total_sectors);
  if (total_sectors - DATA_LBA > MAX_VOLUME_SECTORS)
    return fail("a {}-sector drive is too large: its partition and volume sector counts are 32-bit fields, so {} "
                "sectors is the most",
                total_sectors, DATA_LBA + MAX_VOLUME_SECTORS);
  // Worked out before any file is created, so a volume too small for FAT32 leaves nothing behind.
  auto volume = fat32(total_sectors - DATA_LBA);
  if (!volume) return std::unexpected(volume.error());

  // The image goes where the output names a file: through a link to a
  // regular file, beside that file; never over a device, a pipe or a folder.
  auto target = platform::write_target(output);
  if (!target)
    return fail("{}: {} — a drive image is only ever written over a regular file, so nothing was written",
                output.string(), target.error());
  auto partial = platform::PartialFile::create(target.value(), 0666);
  if (!partial) return fail("{}: {}", output.string(), partial.error());
  // A failed write returns before commit(), so an incomplete image is never committed to the
  // target.
  if (auto written = write_image(partial->fd(), output, partition, total_sectors, volume.value()); !written)
    return written;
  if (auto committed = partial->commit(); !committed) return fail("{}: {}", output.string(), committed.error());
  return {};
}

// Moves the descriptor's own file position, so two calls on one descriptor must not overlap in
// time. Empty input only seeks.
std::expected<void, std::string> write_at(int fd, uint64_t offset, std::span<const uint8_t> bytes) {
  // A larger offset would not survive the cast to off_t, so it gets the error lseek() gives for an
  // invalid one.
  if (offset > uint64_t(std::numeric_limits<off_t>::max()))
    return fail("seek to {}: {}", offset, text::system_error_text(EINVAL));
  if (::lseek(fd, off_t(offset), SEEK_SET) < 0) return fail("seek to {}: {}", offset, text::system_error_text(errno));
  size_t done = 0;
  // write() may take only part of the buffer or be interrupted by a signal; the loop carries on
  // from what was stored. Errors name the starting offset, not the byte reached.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("write at {}: {}", offset, text::system_error_text(errno));
    // Without this, a write that keeps storing nothing would loop forever.
    if (n == 0) return fail("write at {}: failed to write whole buffer", offset);
    done += size_t(n);
  }
  return {};
}

std::expected<void, std::string> refuse_overwriting(const std::filesystem::path& input,
                                                    const std::filesystem::path& output) {
  std::error_code error;
  // Compares the files themselves, not the spelling of the paths. On an error, as when the output
  // does not exist yet, equivalent() returns false and the path is accepted.
  if (std::filesystem::equivalent(input, output, error))
    return fail("{} is the bundle being read; the drive image needs a path of its own", output.string());
  return {};
}

}  // namespace ipsw
