/*
 * Turns raw directory bytes into entries and searches them by a linear scan. Parsing reports no
 * errors: a short buffer or a foreign first word just ends the list, which may be empty.
 */
#include "directory.h"

#include "little_endian.h"
#include "text.h"

namespace inspect {

std::vector<Entry> parse_entries(std::span<const uint8_t> buffer, uint32_t magic) {
  std::vector<Entry> entries;
  // Each step follows an entry that fitted whole, so `at` never passes the end and the unsigned
  // subtraction cannot wrap.
  for (size_t at = 0; entries.size() < ipsw::DIRECTORY_MAX_ENTRIES && buffer.size() - at >= ipsw::DIRECTORY_ENTRY_SIZE;
       at += ipsw::DIRECTORY_ENTRY_SIZE) {
    const auto entry = buffer.subspan(at, ipsw::DIRECTORY_ENTRY_SIZE);
    if (le::u32(entry, 0) != magic) break;
    std::string name;
    // Runs from byte 7 down to byte 4, so "soso" on disk becomes "osos".
    for (size_t i = 8; i-- > 4;) name += text::latin1_to_utf8(entry[i]);
    entries.push_back(Entry{
        .name = std::move(name),
        .done = le::u32(entry, 8),
        .dev_offset = le::u32(entry, 12),
        .len = le::u32(entry, 16),
        .load_addr = le::u32(entry, 20),
    });
  }
  return entries;
}

std::string joined_names(const std::vector<Entry>& entries) {
  std::string out;
  for (const Entry& entry : entries) {
    if (!out.empty()) out += " · ";
    out += entry.name;
  }
  return out;
}

const Entry* find_entry(const std::vector<Entry>& entries, std::string_view name) {
  for (const Entry& entry : entries)
    if (entry.name == name) return &entry;
  return nullptr;
}

}  // namespace inspect
