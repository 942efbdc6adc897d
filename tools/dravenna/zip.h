// The zip reader for Apple's update bundles: one disk, 32-bit sizes, methods
// stored and deflate, no encryption. Opening reads only the end record and
// the central directory; a member's bytes are read when it is extracted.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace ipsw {

constexpr uint32_t END_RECORD_SIGNATURE = 0x06054b50;
constexpr uint32_t CENTRAL_RECORD_SIGNATURE = 0x02014b50;
constexpr uint32_t LOCAL_HEADER_SIGNATURE = 0x04034b50;
constexpr size_t END_RECORD_SIZE = 22;
constexpr size_t CENTRAL_RECORD_SIZE = 46;
constexpr size_t LOCAL_HEADER_SIZE = 30;
// The end record plus the longest comment it can carry.
constexpr size_t END_RECORD_SEARCH = END_RECORD_SIZE + 65535;
constexpr uint16_t METHOD_STORED = 0;
constexpr uint16_t METHOD_DEFLATE = 8;
constexpr std::string_view FIRMWARE_PREFIX = "Firmware-";

// One central-directory record.
struct Member {
  std::string name;  // UTF-8, ill-formed bytes replaced
  uint64_t compressed_size = 0;
  uint64_t size = 0;  // the declared uncompressed size
  uint64_t offset = 0;  // of the local header
  uint32_t crc32 = 0;
  uint16_t method = 0;
};

struct Extracted {
  Member member;
  std::vector<uint8_t> bytes;
};

class Zip {
 public:
  [[nodiscard]] static std::expected<Zip, std::string> open(const std::filesystem::path& path);

  // The member's uncompressed bytes, checked against its size and CRC-32.
  [[nodiscard]] std::expected<std::vector<uint8_t>, std::string> extract(const Member& member) const;

  // The first member named "Firmware-…", not yet extracted.
  [[nodiscard]] std::expected<const Member*, std::string> firmware_member() const;

  // The first member named "Firmware-…", extracted.
  [[nodiscard]] std::expected<Extracted, std::string> firmware() const;

  // In central-directory order.
  std::vector<Member> members;

 private:
  Zip(std::filesystem::path path, uint64_t size) : path_(std::move(path)), size_(size) {}

  std::filesystem::path path_;
  uint64_t size_ = 0;
};

}  // namespace ipsw
