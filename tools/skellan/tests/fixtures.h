// Test images built byte by byte from the eApp and `.sinf` layouts, and a
// temporary folder to put them in.
#pragma once

#include <stdlib.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace skellan::fixtures {

using Image = std::vector<uint8_t>;
using Hash = std::array<uint8_t, 16>;

inline constexpr Hash EMPTY_MD5 = {0xd4, 0x1d, 0x8c, 0xd9, 0x8f, 0x00, 0xb2, 0x04,
                                   0xe9, 0x80, 0x09, 0x98, 0xec, 0xf8, 0x42, 0x7e};

inline void put_le32(Image& image, size_t at, uint32_t value) {
  for (size_t i = 0; i < 4; ++i) image.at(at + i) = uint8_t(value >> (8 * i));
}

inline void put_be32(Image& image, size_t at, uint32_t value) {
  for (size_t i = 0; i < 4; ++i) image.at(at + i) = uint8_t(value >> (24 - 8 * i));
}

inline void put_bytes(Image& image, size_t at, std::span<const uint8_t> bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) image.at(at + i) = bytes[i];
}

inline void put_text(Image& image, size_t at, std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) image.at(at + i) = uint8_t(text[i]);
}

// An eApp header: magic, version, announced block count, entry offset, pointers.
inline void put_header(Image& image, uint32_t version, uint32_t block_count, uint32_t entry_off,
                       std::array<uint32_t, 6> ptrs) {
  put_text(image, 0, "eapp");
  put_le32(image, 4, version);
  put_le32(image, 8, block_count);
  put_le32(image, 12, entry_off);
  for (size_t i = 0; i < ptrs.size(); ++i) put_le32(image, 16 + 4 * i, ptrs[i]);
}

struct BlockSpec {
  std::string name;
  Hash hash{};
  uint32_t count = 0;
  uint32_t next = 0;
  std::vector<uint32_t> thunks = {};
  bool swapped_magic = false;
};

// The fixed fields go in first, so a long name overwrites them the way it
// overlaps them in a real image.
inline void put_block(Image& image, size_t at, const BlockSpec& block) {
  put_le32(image, at, block.swapped_magic ? 0x29061968 : 0x68190629);
  put_bytes(image, at + 36, block.hash);
  put_le32(image, at + 52, block.count);
  put_le32(image, at + 56, block.next);
  for (size_t i = 0; i < block.thunks.size(); ++i) put_le32(image, at + 60 + 4 * i, block.thunks[i]);
  put_text(image, at + 4, block.name);
  image.at(at + 4 + block.name.size()) = 0;
}

inline Hash counting_hash(uint8_t first, uint8_t step) {
  Hash hash;
  for (size_t i = 0; i < hash.size(); ++i) hash[i] = uint8_t(first + step * i);
  return hash;
}

// 320 bytes: header announcing 3 blocks; "Graphics" (3 of 3 thunks),
// "Audio" with the byte-swapped magic (1 thunk of 2), a terminator, and a
// stray run of two thunks at 0x130. The first pointer names "Tetris" at 0x40.
inline Image tetris_eapp() {
  Image image(0x140);
  put_header(image, 0x00010002, 3, 0x1f0,
             {0x18000040, 0x18000050, 0x180000f0, 0x00000000, 0xdeadbeef, 0x18000140});
  put_text(image, 0x40, "Tetris");
  put_block(image, 0x50,
            {"Graphics", counting_hash(0x00, 0x11), 3, 0x180000a0, {0xE59FF010, 0xE59FF014, 0xE59FF018}});
  put_block(image, 0xa0, {"Audio", counting_hash(0x0f, 0x0f), 2, 0x180000f0, {0xE59FF020, 0xE1A00000}, true});
  put_block(image, 0xf0, {"", EMPTY_MD5, 0, 0, {}});
  put_le32(image, 0x130, 0xE59FF000);
  put_le32(image, 0x134, 0xE59FF004);
  return image;
}

// 136 bytes: one "Graphics" block at 0x40 counting 5 with 3 thunks, which
// end the file 72 bytes after the block; the pointer maps to no string.
inline Image pong_eapp() {
  Image image(0x88);
  put_header(image, 1, 1, 0x1c, {0x18000300, 0, 0, 0, 0, 0});
  put_block(image, 0x40, {"Graphics", counting_hash(0xa0, 0x01), 5, 0, {0xE59FF010, 0xE59FF014, 0xE59FF018}});
  return image;
}

// Every byte value once: 8 bits of entropy.
inline Image every_byte_once() {
  Image image(256);
  for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i);
  return image;
}

// One atom: size field, name, payload.
inline Image atom(std::string_view name, const Image& payload, bool big_endian) {
  Image image(8 + payload.size());
  const uint32_t size = uint32_t(image.size());
  if (big_endian) {
    put_be32(image, 0, size);
  } else {
    put_le32(image, 0, size);
  }
  put_text(image, 4, name);
  put_bytes(image, 8, payload);
  return image;
}

inline Image concat(std::initializer_list<Image> parts) {
  Image out;
  for (const Image& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

inline Image text_bytes(std::string_view text) { return Image(text.begin(), text.end()); }

inline Image counting_bytes(uint8_t first, size_t count) {
  Image out(count);
  for (size_t i = 0; i < count; ++i) out[i] = uint8_t(first + i);
  return out;
}

// 172 bytes: sinf[frma schm schi[user "key " iviv righ name priv zzzz] sign].
inline Image sample_sinf(bool big_endian) {
  const auto a = [big_endian](std::string_view name, const Image& payload) {
    return atom(name, payload, big_endian);
  };
  const Image schi =
      a("schi", concat({a("user", {0x00, 0x00, 0x12, 0x34}), a("key ", {0x00, 0x00, 0x00, 0x05}),
                        a("iviv", counting_bytes(0x10, 16)), a("righ", text_bytes("veID\x01\x02\x03\x04")),
                        a("name", text_bytes(std::string("jsmith\0\0", 8))),
                        a("priv", counting_bytes(0xf0, 16)), a("zzzz", {})}));
  return a("sinf", concat({a("frma", text_bytes("game")),
                           a("schm", text_bytes(std::string("itun\x00\x00\x00\x02", 8))), schi,
                           a("sign", Image(8, 0x55))}));
}

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "skellan-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Writes a file below the folder, creating the folders it needs.
  std::filesystem::path write(const std::filesystem::path& relative, std::span<const uint8_t> bytes) const {
    const std::filesystem::path file = path_ / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + file.string());
    return file;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace skellan::fixtures
