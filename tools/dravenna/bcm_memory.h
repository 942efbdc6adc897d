// The video co-processor's internal memory as the host sees it: a sparse,
// halfword-granular 32-bit address space where an absent address reads 0.
// Storage is paged (64 KiB of address space per page, allocated on first touch)
// with a presence byte per halfword, so the firmware upload and the surfaces
// cost a flat array each while the snapshot still lists exactly the halfwords
// written.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "word_copy.h"

namespace dravenna {

// Halfwords live at even addresses. The host's address latches can still be
// set to an odd value; such a cell is its own halfword (distinct from its even
// neighbours), kept in a small side table so the even path stays a plain array
// index. `for_each` lists both kinds in one ascending order.
class HalfwordMemory {
 public:
  static constexpr uint32_t PAGE_SHIFT = 16;
  static constexpr uint32_t PAGE_BYTES = 1u << PAGE_SHIFT;
  static constexpr uint32_t PAGE_HALFWORDS = PAGE_BYTES / 2;

  HalfwordMemory() = default;
  HalfwordMemory(const HalfwordMemory& other);
  HalfwordMemory& operator=(const HalfwordMemory& other);
  HalfwordMemory(HalfwordMemory&& other) noexcept;
  HalfwordMemory& operator=(HalfwordMemory&& other) noexcept;
  ~HalfwordMemory() = default;

  uint16_t get(uint32_t addr) const {
    if (addr & 1u) return get_odd(addr);
    const Page* page = (addr >> PAGE_SHIFT) == read_index_ ? read_page_ : find_page(addr >> PAGE_SHIFT);
    return page ? page->cells[slot_of(addr)] : 0;
  }

  void set(uint32_t addr, uint16_t value) {
    if (addr & 1u) return set_odd(addr, value);
    if (const uint32_t slot = written_slot(addr); slot < write_slots_) {
      write_cells_[slot] = value;
      write_present_[slot] = 1;
      return;
    }
    Page& page = page_for_write(addr);
    page.cells[slot_of(addr)] = value;
    page.present[slot_of(addr)] = 1;
  }

  // The cells of n pairs (1 to 16) from an even address, when they lie in
  // the window last written and none is watched: made present, and handed to
  // `fill` (uint16_t*) to store them at once; true. False, with nothing
  // changed, for any other run.
  template <class Fill>
  [[gnu::always_inline]] bool claim_pairs(uint32_t addr, uint32_t n, Fill&& fill) {
    const uint32_t slot = written_slot(addr), halves = 2 * n;
    if (uint64_t{slot} + halves > write_slots_) return false;
    copy_halves(write_present_ + slot, ALL_PRESENT.data(), halves);
    fill(write_cells_ + slot);
    return true;
  }

  // Addresses [lo, hi) (even bounds) whose stores the owner acts on one at a
  // time: claim_pairs never hands out their cells.
  void watch(uint32_t lo, uint64_t hi);

  bool contains(uint32_t addr) const;
  // Entries present: every halfword ever written since the last `clear`.
  size_t count() const;
  void clear();

  // `halfwords` consecutive halfwords from `addr` upwards (wrapping at 2^32),
  // absent ones as 0.
  void read_run(uint32_t addr, size_t halfwords, uint16_t* out) const;
  // The same in place: f(first, cells, n) for pieces that end at page ends,
  // in order, `cells` holding halfwords first to first + n - 1 of the run
  // from an even `addr`, or nullptr where nothing was ever written (all 0).
  template <class F>
  void for_each_run(uint32_t addr, size_t halfwords, F&& f) const;
  // f(address, halfword) for the cells at odd addresses in [lo, hi), in
  // ascending order.
  template <class F>
  void for_each_odd_in(uint32_t lo, uint64_t hi, F&& f) const {
    for (auto it = odd_.lower_bound(lo); it != odd_.end() && it->first < hi; ++it) f(it->first, it->second);
  }
  // Stores `halfwords` consecutive halfwords, every one of them made present.
  void write_run(uint32_t addr, size_t halfwords, const uint16_t* in);
  // The same as a write_run of what a read_run there gives: every halfword
  // present, with its value (absent ones as 0).
  void keep_run(uint32_t addr, size_t halfwords);

  // Calls f(address, halfword) for every present entry with lo <= address < hi,
  // in ascending address order.
  template <class F>
  void for_each_in(uint32_t lo, uint64_t hi, F&& f) const;
  template <class F>
  void for_each(F&& f) const {
    for_each_in(0, uint64_t{1} << 32, f);
  }

 private:
  static constexpr uint64_t NO_PAGE = ~uint64_t{0};
  // Presence bytes for the longest run a store makes at once.
  static constexpr std::array<uint8_t, 32> ALL_PRESENT = [] {
    std::array<uint8_t, 32> ones{};
    ones.fill(1);
    return ones;
  }();

  struct Page {
    std::array<uint16_t, PAGE_HALFWORDS> cells{};  // absent cells stay 0
    std::array<uint8_t, PAGE_HALFWORDS> present{};  // 1 for a present cell
    // Slots [0, present_below) are all present (a cell never stops being
    // present), so keeping them again is nothing to do.
    uint32_t present_below = 0;
  };

  static uint32_t slot_of(uint32_t addr) { return (addr & (PAGE_BYTES - 1)) >> 1; }
  // The slot of an even address in the window last written; any other
  // address gives a value at or past its slots (an odd offset sets bit 31).
  uint32_t written_slot(uint32_t addr) const { return std::rotr(addr - write_base_, 1); }

  const Page* find_page(uint32_t index) const;
  // The page of an even address, made the one last written, with the
  // window around the address.
  Page& page_for_write(uint32_t addr);
  void mark_present(Page& page, uint32_t first, uint32_t n);
  uint16_t get_odd(uint32_t addr) const;
  void set_odd(uint32_t addr, uint16_t value);
  void forget_cached_pages();

  std::map<uint32_t, std::unique_ptr<Page>> pages_;  // by address >> PAGE_SHIFT
  std::map<uint32_t, uint16_t> odd_;
  struct Watched {
    uint32_t lo;
    uint64_t hi;
  };
  std::vector<Watched> watched_;
  // The window last written and the last present page read: DATA streams
  // stay within one page for 32 768 halfwords at a time. The window is the
  // page's part between watched ranges around the address that opened it:
  // write_slots_ cells from write_base_ (0 for none).
  uint32_t write_base_ = 0;
  uint32_t write_slots_ = 0;
  uint16_t* write_cells_ = nullptr;
  uint8_t* write_present_ = nullptr;
  mutable uint64_t read_index_ = NO_PAGE;
  mutable const Page* read_page_ = nullptr;
};

template <class F>
void HalfwordMemory::for_each_run(uint32_t addr, size_t halfwords, F&& f) const {
  for (size_t first = 0; first < halfwords;) {
    const uint32_t slot = slot_of(addr);
    const size_t n = std::min<size_t>(halfwords - first, PAGE_HALFWORDS - slot);
    const Page* page = find_page(addr >> PAGE_SHIFT);
    f(first, page ? &page->cells[slot] : nullptr, n);
    first += n;
    addr += uint32_t(n * 2);
  }
}

template <class F>
void HalfwordMemory::for_each_in(uint32_t lo, uint64_t hi, F&& f) const {
  if (hi <= lo) return;
  auto odd = odd_.lower_bound(lo);
  auto flush_odd_below = [&](uint64_t limit) {
    for (; odd != odd_.end() && odd->first < limit && odd->first < hi; ++odd) f(odd->first, odd->second);
  };
  for (auto it = pages_.lower_bound(lo >> PAGE_SHIFT); it != pages_.end(); ++it) {
    const uint64_t page_base = uint64_t{it->first} << PAGE_SHIFT;
    if (page_base >= hi) break;
    const Page& page = *it->second;
    // Eight presence bytes at a time; a set bit is the low bit of its byte.
    for (uint32_t w = 0; w < PAGE_HALFWORDS; w += 8) {
      uint64_t bits;
      std::memcpy(&bits, &page.present[w], 8);
      while (bits) {
        const uint32_t slot = w + uint32_t(std::countr_zero(bits)) / 8;
        bits &= bits - 1;
        const uint64_t addr = page_base + uint64_t{slot} * 2;
        if (addr < lo) continue;
        if (addr >= hi) {
          flush_odd_below(hi);
          return;
        }
        flush_odd_below(addr);
        f(uint32_t(addr), page.cells[slot]);
      }
    }
  }
  flush_odd_below(hi);
}

}  // namespace dravenna
