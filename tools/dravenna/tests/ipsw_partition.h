// Firmware partitions and NOR directories for the tests: entries written
// field by field at a directory's position.
#pragma once

#include "directory.h"
#include "verdict.h"
#include "zip_builder.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace partition_fixture {

using Bytes = std::vector<uint8_t>;

struct Entry {
  std::string name;  // as the directory names it; stored reversed
  uint32_t done = 0;
  uint32_t dev_offset = 0;
  uint32_t len = 0;
  uint32_t load_addr = ipsw::LOAD_ADDRESS;
};

inline void put_entry(Bytes& b, size_t at, uint32_t magic, const Entry& e) {
  zip_builder::Bytes fields;
  zip_builder::put32(fields, magic);
  for (size_t i = 4; i-- > 0;) fields.push_back(i < e.name.size() ? uint8_t(e.name[i]) : uint8_t(' '));
  zip_builder::put32(fields, e.done);
  zip_builder::put32(fields, e.dev_offset);
  zip_builder::put32(fields, e.len);
  zip_builder::put32(fields, e.load_addr);
  fields.resize(ipsw::DIRECTORY_ENTRY_SIZE, 0);
  std::copy(fields.begin(), fields.end(), b.begin() + long(at));
}

inline void put_directory(Bytes& b, size_t at, uint32_t magic, const std::vector<Entry>& entries) {
  for (size_t i = 0; i < entries.size(); ++i) put_entry(b, at + i * ipsw::DIRECTORY_ENTRY_SIZE, magic, entries[i]);
}

// A firmware partition of `size` bytes with an `!ATA` directory at 0x4200
// and a recognisable byte pattern elsewhere.
inline Bytes partition(const std::vector<Entry>& entries, size_t size = 0x4400) {
  Bytes b(size);
  for (size_t i = 0; i < size; ++i) b[i] = uint8_t(i * 7 + 3);
  std::fill(b.begin() + 0x4200, b.begin() + 0x4400, 0);
  put_directory(b, 0x4200, ipsw::ATA_MAGIC, entries);
  return b;
}

// The usual pair of images: the updater first, then the OS.
inline std::vector<Entry> retail_entries() {
  return {{"aupd", 0, 0x8000, 0x20000, ipsw::LOAD_ADDRESS}, {"osos", 0, 0x28000, 0x300000, ipsw::LOAD_ADDRESS}};
}

// An IPSW holding the partition as "Firmware-…" beside a manifest.
inline Bytes bundle(const Bytes& partition, const std::string& name = "Firmware-20.6.3") {
  return zip_builder::build({zip_builder::member("manifest.plist", "<plist/>"), zip_builder::member(name, partition)})
      .bytes;
}

}  // namespace partition_fixture

namespace inspect {

// How a verdict shows in a failed expectation.
inline void PrintTo(const Verdict& verdict, std::ostream* out) {
  *out << verdict.label() << ": " << verdict.message;
}

}  // namespace inspect
