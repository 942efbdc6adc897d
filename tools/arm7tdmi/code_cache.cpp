/*
 * Decoded pages are looked up by address and state, and one that takes over a slot starts
 * unclaimed until a batch claims it. Undoing decoded code rewrites links in place, so the entry
 * storage stays valid under a running batch. The line bits of a page let a store that touches no
 * decoded line skip this.
 */
#include "code_cache.h"

#include <algorithm>
#include <stdexcept>

namespace arm7tdmi {

void CodePage::claim(ErasedLink undecoded_link, ErasedLink end) {
  undecoded = undecoded_link;
  lines = 0;
  forget(0, count());
  // The end entry lies outside [0, count()), so a later forget leaves it alone.
  entries[count()] = {end, {}, 0};
}

CodeCache::CodeCache(uint32_t slots) : mask_(slots - 1) {
  if (slots == 0 || (slots & (slots - 1)) != 0) throw std::invalid_argument("code cache slots must be a power of two");
  for (uint32_t state = 0; state < 2; ++state) {
    pages_[state].resize(slots);
    for (CodePage& page : pages_[state]) page.shift = 2 - state;
  }
}

CodeCache& CodeCache::operator=(const CodeCache& other) {
  CodeCache empty(other);
  std::swap(pages_, empty.pages_);
  return *this;
}

CodePage& CodeCache::page(uint32_t address, bool thumb, const uint8_t* bytes) {
  std::vector<CodePage>& pages = pages_[thumb];
  const uint32_t base = address & ~(CODE_PAGE - 1);
  CodePage& page = pages[slot(address)];
  if (page.base != base) {
    if (!page.entries) {
      page.entries = std::make_unique<Decoded[]>(thumb ? page.count() + 1 : 2 * CodePage::THEN);
    }
    page.base = base;
    // Old links remain in the entries, so a batch must claim the page before running it.
    page.undecoded = nullptr;
    page.lines = 0;
  }
  page.bytes = bytes;
  return page;
}

void CodeCache::invalidate(uint32_t address, uint32_t length) {
  const uint32_t base = address & ~(CODE_PAGE - 1);
  const uint64_t end = uint64_t(address - base) + length;
  if (end <= CODE_PAGE) return forget(base, address - base, uint32_t(end) - 1);  // a store: one page
  // Cut at page boundaries: 4 bytes at 0x1FFE become bytes 0xFFE-0xFFF of page 0x1000 and 0-1 of
  // page 0x2000.
  for (uint64_t at = address; at < uint64_t(address) + length; at = (at & ~uint64_t(CODE_PAGE - 1)) + CODE_PAGE) {
    const uint32_t page = uint32_t(at) & ~(CODE_PAGE - 1);
    forget(page, uint32_t(at) - page, uint32_t(std::min<uint64_t>(uint64_t(address) + length - page, CODE_PAGE) - 1));
  }
}

void CodeCache::forget(uint32_t base, uint32_t first, uint32_t last) {
  // The lines the change covers, of those that have held decoded entries.
  const uint64_t lines = (~uint64_t(0) >> (63 - last / CODE_LINE)) & (~uint64_t(0) << (first / CODE_LINE));
  for (std::vector<CodePage>& pages : pages_) {
    CodePage& page = pages[slot(base)];
    // Bytes 0x84-0x87 reset ARM entry 0x21, or Thumb entries 0x42 and 0x43. The line bits stay
    // set, as neighbouring entries may still be decoded.
    if (page.base == base && (page.lines & lines)) page.forget(first >> page.shift, (last >> page.shift) + 1);
  }
}

void CodeCache::drop() {
  for (std::vector<CodePage>& pages : pages_)
    for (CodePage& page : pages)
      if (page.lines) page.forget(0, page.count());
}

}  // namespace arm7tdmi
