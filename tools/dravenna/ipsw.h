// Update bundles and drive images: the firmware partition taken from an
// IPSW, judged as one for the 5G/5.5G, and laid into a sparse drive image
// with an MBR and an empty FAT32 data volume.
#pragma once

#include "directory.h"
#include "verdict.h"

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace ipsw {

constexpr uint64_t SECTOR_SIZE = 512;
// The `!ATA` directory's byte offset inside the firmware partition.
constexpr uint64_t ATA_DIRECTORY_OFFSET = 0x4200;
constexpr uint64_t FIRMWARE_LBA = 63;
constexpr uint64_t DATA_LBA = 32768;
constexpr uint64_t DEFAULT_TOTAL_SECTORS = 16777216;  // 8 GiB
// The most sectors a firmware partition holds: from LBA 63 to before the
// data volume.
constexpr uint64_t MAX_PARTITION_SECTORS = DATA_LBA - FIRMWARE_LBA - 1;
// The MBR's and the boot sector's sector counts are 32-bit fields.
constexpr uint64_t MAX_VOLUME_SECTORS = 0xFFFFFFFF;

constexpr uint8_t MBR_TYPE_FIRMWARE = 0x00;
constexpr uint8_t MBR_TYPE_FAT32 = 0x0B;
constexpr size_t MBR_ENTRY_0 = 446;
constexpr size_t MBR_ENTRY_SIZE = 16;
constexpr size_t BOOT_SIGNATURE_OFFSET = 510;

// FAT32 layout of the data volume.
constexpr uint32_t FAT_RESERVED_SECTORS = 32;
constexpr uint32_t FAT_COUNT = 2;
constexpr uint32_t FAT_CLUSTER_SECTORS = 32;
constexpr uint64_t FAT32_MIN_CLUSTERS = 65525;
// Sectors per FAT for an N-sector volume, F = (N + 4064) / 4097: enough
// 128-entry sectors for every 32-sector cluster, with a little to spare.
constexpr uint64_t FAT_SIZE_BIAS = 4064;
constexpr uint64_t FAT_SIZE_DIVISOR = 4097;
constexpr uint32_t FAT_ROOT_CLUSTER = 2;
constexpr uint32_t FSINFO_SECTOR = 1;
constexpr uint32_t BACKUP_BOOT_SECTOR = 6;
constexpr uint32_t FSINFO_LEAD_SIGNATURE = 0x41615252;
constexpr uint32_t FSINFO_STRUCT_SIGNATURE = 0x61417272;
constexpr uint32_t VOLUME_SERIAL = 0x12345678;

using Sector = std::array<uint8_t, SECTOR_SIZE>;

// The directory of a firmware partition held in memory; empty when the
// partition is too short to hold the directory sector.
std::vector<Image> images(std::span<const uint8_t> partition);

// A bundle that passed: the summary for the user and the partition bytes.
struct Bundle {
  std::string summary;
  std::vector<uint8_t> partition;
};

// Opens an IPSW, takes its firmware partition and judges it.
[[nodiscard]] std::expected<Bundle, inspect::Verdict> inspect(const std::filesystem::path& bundle);

struct Fat32Geometry {
  uint32_t volume_sectors;  // N
  uint32_t fat_sectors;  // F, per FAT
  uint32_t clusters;  // C
};

// The geometry of an N-sector volume, or the reason it is no FAT32.
[[nodiscard]] std::expected<Fat32Geometry, std::string> fat32_geometry(uint64_t volume_sectors);

struct VolumeSector {
  uint32_t sector;  // inside the volume
  Sector bytes;
};

// The non-zero sectors of an empty FAT32 volume, in write order: boot
// sector, FSInfo, their copies, each FAT's first sector, the root directory.
[[nodiscard]] std::expected<std::vector<VolumeSector>, std::string> fat32(uint64_t volume_sectors);

// The MBR for a firmware partition of P sectors on a T-sector drive.
Sector master_boot_record(uint32_t partition_sectors, uint32_t volume_sectors);

// Writes a drive image: MBR, the partition at LBA 63, the FAT32 volume at
// LBA 32768, in a file of total × 512 bytes whose unwritten ranges stay
// sparse. The image appears at the output path only once it is complete; an
// output that is a link to a regular file is written through (the link
// stays), and one that is anything else but a regular file is refused.
[[nodiscard]] std::expected<void, std::string> build_disk(std::span<const uint8_t> partition,
                                                          const std::filesystem::path& output, uint64_t total_sectors);

// Writes every byte at an absolute offset of an open file descriptor.
[[nodiscard]] std::expected<void, std::string> write_at(int fd, uint64_t offset, std::span<const uint8_t> bytes);

// Refuses an output path that names the input file itself, through any link.
[[nodiscard]] std::expected<void, std::string> refuse_overwriting(const std::filesystem::path& input,
                                                                  const std::filesystem::path& output);

}  // namespace ipsw
