// The eApp game binary: its byte statistics, the 40-byte header, the load
// base its pointers imply, and the framework import blocks with their
// `ldr pc,[pc,#imm]` thunks. Everything in the format is little-endian.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace skellan {

using Bytes = std::span<const uint8_t>;

inline constexpr std::array<uint8_t, 4> EAPP_MAGIC = {'e', 'a', 'p', 'p'};

// Header layout: magic, version, block count, entry offset, then six pointers.
inline constexpr size_t HEADER_SIZE = 40;
inline constexpr size_t HEADER_VERSION_OFFSET = 0x04;
inline constexpr size_t HEADER_BLOCK_COUNT_OFFSET = 0x08;
inline constexpr size_t HEADER_ENTRY_OFFSET = 0x0C;
inline constexpr size_t HEADER_PTRS_OFFSET = 0x10;
inline constexpr size_t HEADER_PTR_COUNT = 6;

// The first header pointer names a string in the image; the load base is the
// address at which that pointer lands on one.
inline constexpr size_t LOAD_BASE_PTR_OFFSET = HEADER_PTRS_OFFSET;
inline constexpr uint32_t USUAL_LOAD_BASE = 0x18000000;

// Framework import block, from the offset of its magic word.
inline constexpr uint32_t BLOCK_MAGIC = 0x68190629;
inline constexpr uint32_t BLOCK_MAGIC_SWAPPED = 0x29061968;
inline constexpr size_t BLOCK_NAME_OFFSET = 4;
inline constexpr size_t BLOCK_HASH_OFFSET = 36;
inline constexpr size_t BLOCK_HASH_SIZE = 16;
inline constexpr size_t BLOCK_COUNT_OFFSET = 52;
inline constexpr size_t BLOCK_NEXT_OFFSET = 56;
inline constexpr size_t BLOCK_THUNKS_OFFSET = 60;

// Names and strings in the image: printable ASCII closed by a zero byte that
// lies at most this many bytes after the first character.
inline constexpr size_t MAX_STRING_LENGTH = 64;

// MD5 of empty input: the hash of the block that closes a list.
inline constexpr std::array<uint8_t, BLOCK_HASH_SIZE> TERMINATOR_HASH = {
    0xd4, 0x1d, 0x8c, 0xd9, 0x8f, 0x00, 0xb2, 0x04, 0xe9, 0x80, 0x09, 0x98, 0xec, 0xf8, 0x42, 0x7e};

// `ldr pc,[pc,#imm]`, any immediate.
inline constexpr uint32_t THUNK_MASK = 0xFFFFF000;
inline constexpr uint32_t THUNK_PATTERN = 0xE59FF000;

struct Header {
  uint32_t version = 0;
  uint32_t block_count = 0;
  uint32_t entry_off = 0;
  std::array<uint32_t, HEADER_PTR_COUNT> ptrs{};
};

struct Block {
  std::string name;
  uint64_t offset = 0;
  std::array<uint8_t, BLOCK_HASH_SIZE> hash{};
  uint32_t count = 0;
  uint32_t next = 0;
  uint64_t thunks_seen = 0;
  bool is_terminator = false;
};

struct ThunkRun {
  uint64_t offset = 0;  // of the first word
  uint64_t length = 0;  // in words
};

// Shannon entropy in bits per byte; 0 for empty input and for a single value
// (always +0.0, so it never prints as -0.00).
double byte_entropy(Bytes data);

bool has_eapp_magic(Bytes data);

bool is_thunk_word(uint32_t word);

// The printable C string starting at `start`, when its zero byte lies inside
// the data and at most MAX_STRING_LENGTH bytes after `start`.
std::optional<std::string_view> printable_c_string(Bytes data, uint64_t start);

// The first candidate base at which the pointer at 0x10 addresses a
// non-empty printable string of the file; none for files under 20 bytes.
std::optional<uint32_t> derive_load_base(Bytes data);

std::optional<Header> read_header(Bytes data);

// Every 4-aligned block magic followed by a valid name and room for the
// fixed fields, in file order; overlapping blocks are all kept.
std::vector<Block> scan_blocks(Bytes data);

// Runs of two or more consecutive thunk words at 4-aligned offsets.
std::vector<ThunkRun> find_thunk_runs(Bytes data);

}  // namespace skellan
