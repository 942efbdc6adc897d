/*
 * Finds the structures of an eApp image in raw bytes, giving an empty result where they are
 * absent. The functions share no state: block names and the load base both rest on
 * printable_c_string, and the block and run scans both count through count_thunks_from.
 */
#include "eapp.h"

#include <algorithm>
#include <cmath>

#include "little_endian.h"

namespace skellan {
namespace {

bool is_printable(uint8_t byte) { return byte >= 0x20 && byte <= 0x7E; }

// Consecutive thunk words from `offset`, each wholly inside the data.
uint64_t count_thunks_from(Bytes data, uint64_t offset) {
  uint64_t words = 0;
  for (uint64_t at = offset; at + 4 <= data.size() && is_thunk_word(le::u32(data, at)); at += 4) ++words;
  return words;
}

}  // namespace

double byte_entropy(Bytes data) {
  if (data.empty()) return 0.0;
  std::array<uint64_t, 256> counts{};
  for (uint8_t byte : data) ++counts[byte];
  const double total = double(data.size());
  // Subtracting from +0.0 keeps the single-value case at +0.0 (log2(1) is 0).
  double bits = 0.0;
  for (uint64_t count : counts) {
    // log2(0) is minus infinity and 0 times that is NaN, so absent values are skipped. Two equally
    // common values give 2 × 0.5 × 1 = 1 bit.
    if (count == 0) continue;
    const double p = double(count) / total;
    bits -= p * std::log2(p);
  }
  return bits;
}

bool has_eapp_magic(Bytes data) {
  return data.size() >= EAPP_MAGIC.size() && std::equal(EAPP_MAGIC.begin(), EAPP_MAGIC.end(), data.begin());
}

bool is_thunk_word(uint32_t word) { return (word & THUNK_MASK) == THUNK_PATTERN; }

// The view points into `data`. A zero byte right at `start` gives an empty string, which is
// distinct from none.
std::optional<std::string_view> printable_c_string(Bytes data, uint64_t start) {
  if (start >= data.size()) return std::nullopt;
  // Inclusive: 64 printable bytes with the zero at start + 64 pass, 65 do not. The subtraction
  // cannot wrap, since empty data has already returned.
  const uint64_t last = std::min<uint64_t>(start + MAX_STRING_LENGTH, data.size() - 1);
  for (uint64_t at = start; at <= last; ++at) {
    if (data[at] == 0)
      return std::string_view(reinterpret_cast<const char*>(data.data()) + start, at - start);
    if (!is_printable(data[at])) return std::nullopt;
  }
  return std::nullopt;
}

std::optional<uint32_t> derive_load_base(Bytes data) {
  if (data.size() < LOAD_BASE_PTR_OFFSET + 4) return std::nullopt;
  const uint32_t ptr = le::u32(data, LOAD_BASE_PTR_OFFSET);
  // The order decides the result, as the first hit wins. A pointer of 0x18A51234 is tried at file
  // offsets 0xA51234 (twice), 0x51234, 0x1234 and last at its own value.
  const uint32_t candidates[] = {USUAL_LOAD_BASE, ptr & 0xFF000000u, ptr & 0xFFF00000u, ptr & 0xFFFF0000u, 0};
  for (uint32_t base : candidates) {
    // A pointer below the base wraps to a huge offset, 0x100 becoming 0xE8000100, which the string
    // check rejects as outside the data.
    const uint32_t offset = ptr - base;
    const auto text = printable_c_string(data, offset);
    if (text && !text->empty()) return base;
  }
  return std::nullopt;
}

std::optional<Header> read_header(Bytes data) {
  if (data.size() < HEADER_SIZE) return std::nullopt;
  Header header;
  header.version = le::u32(data, HEADER_VERSION_OFFSET);
  header.block_count = le::u32(data, HEADER_BLOCK_COUNT_OFFSET);
  header.entry_off = le::u32(data, HEADER_ENTRY_OFFSET);
  for (size_t i = 0; i < HEADER_PTR_COUNT; ++i) header.ptrs[i] = le::u32(data, HEADER_PTRS_OFFSET + 4 * i);
  return header;
}

std::vector<Block> scan_blocks(Bytes data) {
  std::vector<Block> blocks;
  for (uint64_t at = 0; at + 4 <= data.size(); at += 4) {
    const uint32_t word = le::u32(data, at);
    // Either byte order of the magic is accepted, but the fields below are read little-endian in
    // both cases.
    if (word != BLOCK_MAGIC && word != BLOCK_MAGIC_SWAPPED) continue;
    // Guards the fixed fields read below, which end at byte 60. A block that stops exactly there
    // is kept with no thunks.
    if (at + BLOCK_THUNKS_OFFSET > data.size()) continue;
    const auto name = printable_c_string(data, at + BLOCK_NAME_OFFSET);
    if (!name) continue;
    Block block;
    block.name = std::string(*name);
    block.offset = at;
    std::copy_n(data.begin() + at + BLOCK_HASH_OFFSET, BLOCK_HASH_SIZE, block.hash.begin());
    block.count = le::u32(data, at + BLOCK_COUNT_OFFSET);
    block.next = le::u32(data, at + BLOCK_NEXT_OFFSET);
    // Counted from the words themselves, independently of `count`, so the two can differ.
    block.thunks_seen = count_thunks_from(data, at + BLOCK_THUNKS_OFFSET);
    block.is_terminator = block.hash == TERMINATOR_HASH;
    blocks.push_back(std::move(block));
  }
  return blocks;
}

std::vector<ThunkRun> find_thunk_runs(Bytes data) {
  std::vector<ThunkRun> runs;
  uint64_t at = 0;
  while (at + 4 <= data.size()) {
    const uint64_t words = count_thunks_from(data, at);
    if (words >= 2) runs.push_back({at, words});
    // Skips the whole run so that it is listed once: three thunks at 0x100 resume the search at
    // 0x10C. Without the minimum of 1, a non-thunk word would stall the loop.
    at += 4 * std::max<uint64_t>(words, 1);
  }
  return runs;
}

}  // namespace skellan
