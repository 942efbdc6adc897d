// SHA-256 (FIPS 180-4), used to key the idle snapshots to the `trace`
// program that wrote them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace brennick {

class Sha256 {
 public:
  static constexpr size_t DIGEST_SIZE = 32;
  static constexpr size_t BLOCK_SIZE = 64;
  using Digest = std::array<uint8_t, DIGEST_SIZE>;

  Sha256();
  // Feeds bytes; any split of a message into pieces gives the same digest.
  void update(std::span<const uint8_t> bytes);
  void update(std::string_view bytes);
  // Pads the message and gives its digest; the object is spent afterwards.
  Digest finish();

 private:
  void compress(const uint8_t* block);

  std::array<uint32_t, 8> state_;
  std::array<uint8_t, BLOCK_SIZE> pending_{};
  size_t pending_size_ = 0;
  uint64_t message_bytes_ = 0;
};

// The digest in its usual form: 64 lower-case hexadecimal digits.
std::string hex(const Sha256::Digest& digest);

// The digest of bytes, as `hex` writes it.
std::string sha256_hex(std::string_view bytes);

// The digest of a whole file, read in pieces; the system's error text when
// it cannot be read.
[[nodiscard]] std::expected<std::string, std::string> sha256_hex_of_file(const std::filesystem::path& file);

}  // namespace brennick
