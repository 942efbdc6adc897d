/*
 * Keeps a sparse halfword memory in pages that are allocated on first write, with a side map for
 * odd addresses. Stores reach a page through page_for_write, which also opens a window of raw
 * pointers that the header's set and claim_pairs then use without a map lookup; find_page does the
 * same for reads with the last page found. Both caches point into pages_, so code that drops pages
 * or changes the watched ranges has to forget them.
 */
#include "bcm_memory.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace dravenna {

// The pages are cloned, and the cached pointers keep their empty defaults: copied ones would lead
// into the other object's pages.
HalfwordMemory::HalfwordMemory(const HalfwordMemory& other) : odd_(other.odd_), watched_(other.watched_) {
  for (const auto& [index, page] : other.pages_) pages_.emplace(index, std::make_unique<Page>(*page));
}

HalfwordMemory& HalfwordMemory::operator=(const HalfwordMemory& other) {
  // The copy is finished before it is moved in, so a failed allocation leaves this memory as it
  // was.
  if (this != &other) *this = HalfwordMemory(other);
  return *this;
}

// The page objects do not move with the map's nodes, so the cached pointers
// stay valid in the destination; the source must forget them.
HalfwordMemory::HalfwordMemory(HalfwordMemory&& other) noexcept
    : pages_(std::move(other.pages_)),
      odd_(std::move(other.odd_)),
      watched_(other.watched_),
      write_base_(other.write_base_),
      write_slots_(other.write_slots_),
      write_cells_(other.write_cells_),
      write_present_(other.write_present_),
      read_index_(other.read_index_),
      read_page_(other.read_page_) {
  // The watched ranges were copied, not moved, so the source stays usable as an empty memory with
  // the same ranges.
  other.clear();
}

HalfwordMemory& HalfwordMemory::operator=(HalfwordMemory&& other) noexcept {
  // A self-move would otherwise end in clear() and lose the contents.
  if (this != &other) {
    pages_ = std::move(other.pages_);
    odd_ = std::move(other.odd_);
    watched_ = other.watched_;
    write_base_ = other.write_base_;
    write_slots_ = other.write_slots_;
    write_cells_ = other.write_cells_;
    write_present_ = other.write_present_;
    read_index_ = other.read_index_;
    read_page_ = other.read_page_;
    other.clear();
  }
  return *this;
}

void HalfwordMemory::forget_cached_pages() {
  write_base_ = 0;
  // Zero slots close the window, since every slot number fails the "below write_slots_" test.
  write_slots_ = 0;
  write_cells_ = nullptr;
  write_present_ = nullptr;
  read_index_ = NO_PAGE;
  read_page_ = nullptr;
}

void HalfwordMemory::clear() {
  pages_.clear();
  odd_.clear();
  forget_cached_pages();
}

const HalfwordMemory::Page* HalfwordMemory::find_page(uint32_t index) const {
  auto it = pages_.find(index);
  // A miss is not cached, or a page created by a later write would go on reading as absent.
  if (it == pages_.end()) return nullptr;
  read_index_ = index;
  read_page_ = it->second.get();
  return read_page_;
}

HalfwordMemory::Page& HalfwordMemory::page_for_write(uint32_t addr) {
  auto [it, fresh] = pages_.try_emplace(addr >> PAGE_SHIFT);
  if (fresh) it->second = std::make_unique<Page>();
  Page& page = *it->second;
  // The bounds are 64-bit because the last page ends at 2^32. With 0x40120 to 0x40122 watched, a
  // store at 0x40200 opens 0x40122 to 0x50000, which is 32623 slots.
  uint64_t lo = addr & ~(PAGE_BYTES - 1), hi = lo + PAGE_BYTES;
  for (const Watched& w : watched_) {
    if (w.hi <= addr) lo = std::max<uint64_t>(lo, w.hi);
    else if (w.lo > addr) hi = std::min<uint64_t>(hi, w.lo);
    else {
      lo = hi = addr;  // a watched address: no window
      break;
    }
  }
  write_base_ = uint32_t(lo);
  write_slots_ = uint32_t(hi - lo) / 2;
  write_cells_ = &page.cells[slot_of(uint32_t(lo))];
  write_present_ = &page.present[slot_of(uint32_t(lo))];
  return page;
}

void HalfwordMemory::watch(uint32_t lo, uint64_t hi) {
  watched_.push_back({lo, hi});
  // The open window may overlap the new range, so the next store must work it out afresh.
  forget_cached_pages();
}

uint16_t HalfwordMemory::get_odd(uint32_t addr) const {
  auto it = odd_.find(addr);
  return it == odd_.end() ? 0 : it->second;
}

void HalfwordMemory::set_odd(uint32_t addr, uint16_t value) {
  odd_.insert_or_assign(addr, value);
}

size_t HalfwordMemory::count() const {
  size_t n = odd_.size();
  for (const auto& [index, page] : pages_)
    n += size_t(std::count(page->present.begin(), page->present.end(), 1));
  return n;
}

bool HalfwordMemory::contains(uint32_t addr) const {
  if (addr & 1u) return odd_.count(addr) != 0;
  const Page* page = find_page(addr >> PAGE_SHIFT);
  if (!page) return false;
  const uint32_t slot = slot_of(addr);
  // The cell cannot answer this, as a written 0 looks like an absent one.
  return page->present[slot] != 0;
}

void HalfwordMemory::read_run(uint32_t addr, size_t halfwords, uint16_t* out) const {
  if (addr & 1u) {
    for (size_t i = 0; i < halfwords; ++i, addr += 2) out[i] = get_odd(addr);
    return;
  }
  for_each_run(addr, halfwords, [out](size_t first, const uint16_t* cells, size_t n) {
    if (cells) std::memcpy(out + first, cells, n * sizeof(uint16_t));
    else std::fill_n(out + first, n, uint16_t{0});
  });
}

// Makes slots [first, first + n) present.
void HalfwordMemory::mark_present(Page& page, uint32_t first, uint32_t n) {
  // present_below is a lower bound that single stores do not raise. A run from slot 16 of a new
  // page leaves it at 0, because slots 0 to 15 may be absent.
  if (first + n <= page.present_below) return;
  std::fill_n(page.present.begin() + first, n, uint8_t{1});
  if (first <= page.present_below) page.present_below = first + n;
}

void HalfwordMemory::keep_run(uint32_t addr, size_t halfwords) {
  if (addr & 1u) {
    for (size_t i = 0; i < halfwords; ++i, addr += 2) set_odd(addr, get_odd(addr));
    return;
  }
  // Absent cells of a page already hold 0, and a new page is all 0.
  while (halfwords > 0) {
    const uint32_t slot = slot_of(addr);
    const size_t n = std::min<size_t>(halfwords, PAGE_HALFWORDS - slot);
    mark_present(page_for_write(addr), slot, uint32_t(n));
    halfwords -= n;
    addr += uint32_t(n * 2);
  }
}

void HalfwordMemory::write_run(uint32_t addr, size_t halfwords, const uint16_t* in) {
  if (addr & 1u) {
    for (size_t i = 0; i < halfwords; ++i, addr += 2) set_odd(addr, in[i]);
    return;
  }
  while (halfwords > 0) {
    const uint32_t slot = slot_of(addr);
    // A run is cut at page ends: 76800 halfwords from 0xE0000 go in as 32768, 32768 and 11264.
    const size_t n = std::min<size_t>(halfwords, PAGE_HALFWORDS - slot);
    Page& page = page_for_write(addr);
    std::memcpy(&page.cells[slot], in, n * sizeof(uint16_t));
    mark_present(page, slot, uint32_t(n));
    in += n;
    halfwords -= n;
    addr += uint32_t(n * 2);
  }
}

}  // namespace dravenna
