// The image directory of a firmware partition (`!ATA`, at partition byte
// 0x4200) and of a NOR dump (`flsh`, at 0xFFE00): up to twelve 40-byte
// entries naming the images, where they lie and where they load.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ipsw {

// "!ATA" in file order, read as a little-endian word.
constexpr uint32_t ATA_MAGIC = 0x41544121;
// "hslf" in file order: `flsh` reversed.
constexpr uint32_t FLSH_MAGIC = 0x666C7368;
constexpr size_t DIRECTORY_ENTRY_SIZE = 40;
constexpr size_t DIRECTORY_MAX_ENTRIES = 12;
constexpr size_t DIRECTORY_SECTOR_SIZE = 512;
// Where the loaders of the 5G/5.5G put every image.
constexpr uint32_t LOAD_ADDRESS = 0x10000000;
// The OS image's name, the one the bootloader boots.
constexpr std::string_view OS_IMAGE = "osos";

// One directory entry.
struct Image {
  std::string name;  // four characters, stored reversed on disk, Latin-1
  uint32_t done = 0;  // 1 once the image has been applied
  uint32_t dev_offset = 0;  // start inside the partition, in bytes
  uint32_t len = 0;
  uint32_t load_addr = 0;

  bool operator==(const Image&) const = default;
};

}  // namespace ipsw

namespace inspect {

using Entry = ipsw::Image;

// The entries at the start of a directory sector: consecutive whole entries
// while their first word equals the magic, at most twelve.
std::vector<Entry> parse_entries(std::span<const uint8_t> buffer, uint32_t magic);

// The names of a directory joined with " · ".
std::string joined_names(const std::vector<Entry>& entries);

// The first entry of a name, or nullptr.
const Entry* find_entry(const std::vector<Entry>& entries, std::string_view name);

}  // namespace inspect
