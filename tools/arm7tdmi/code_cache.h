// Decoded code: a 4 KiB page of instructions decoded once, in one state, each
// entry holding the link that executes it and what decode took out of the
// word; and a cache of such pages that a bus owns and keeps true by telling
// it of every store into a page (`invalidate`) or of a change too wide to say
// (`drop`). An entry does not depend on where its page is executed (a batch
// supplies r15), so the owner chooses the address a page is keyed by, and may
// share one page between all the addresses that show the same memory.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace arm7tdmi {

inline constexpr uint32_t CODE_PAGE = 4096;
inline constexpr uint32_t CODE_LINE = CODE_PAGE / 64;

// A link of a batch with its type erased: a page remembers which batch
// claimed it, and only that batch calls its links, through their own type.
using ErasedLink = void (*)();

struct Decoded {
  ErasedLink link;
  // What the link reads of the instruction: an ARM one's register numbers
  // (bits 15-12, 19-16, 3-0, then 11-8 or the shift amount in 11-7), or the
  // word itself when it runs as one step runs it; a Thumb halfword, then its
  // registers in bits 2-0 and 5-3, or, for a branch that lands in its page,
  // the bytes from its entry to the target's.
  uint8_t fields[4];
  uint32_t value;  // what the handler would first compute from the word, by class

  uint32_t word() const {
    uint32_t w;
    std::memcpy(&w, fields, 4);
    return w;
  }
};

struct CodePage {
  uint32_t base = 1;               // the address the owner keys the page by; 1: none
  uint32_t shift = 2;              // log2 of the instruction size: 2 ARM, 1 Thumb
  ErasedLink undecoded = nullptr;  // the claiming batch's link that decodes an entry; null: unclaimed
  const uint8_t* bytes = nullptr;  // the page's memory, CODE_PAGE bytes
  // One entry per instruction, and one past the end that leads to the next
  // page. In ARM state as many again follow: THEN entries after a
  // conditional entry, the link it runs once its condition passes, one load
  // away from it.
  std::unique_ptr<Decoded[]> entries;
  static constexpr uint32_t THEN = CODE_PAGE / 4 + 1;

  // A bit per CODE_LINE bytes of the page that has held a decoded entry since
  // the page was claimed: a store elsewhere in the page has nothing to undo.
  uint64_t lines = 0;

  uint32_t count() const { return CODE_PAGE >> shift; }
  // Fills the page for a batch: every entry undecoded, the last one `end`.
  void claim(ErasedLink undecoded_link, ErasedLink end);
  // Entry `index` is decoded.
  void decoded(uint32_t index) { lines |= uint64_t(1) << ((index << shift) / CODE_LINE); }
  // Whether an entry over bytes [first, last] of the page is decoded: data
  // that shares a line with code has nothing to undo.
  bool decoded_in(uint32_t first, uint32_t last) const {
    for (uint32_t i = first >> shift; i <= last >> shift; ++i)
      if (entries[i].link != undecoded) return true;
    return false;
  }
  // Entries [from, to) back to undecoded.
  void forget(uint32_t from, uint32_t to) {
    for (uint32_t i = from; i < to; ++i) entries[i].link = undecoded;
  }
};

class CodeCache {
 public:
  // `slots` pages per state, a power of two; a page takes the slot `slot`
  // gives it.
  explicit CodeCache(uint32_t slots);
  // A copy holds no decoded code.
  CodeCache(const CodeCache& other) : CodeCache(other.mask_ + 1) {}
  CodeCache& operator=(const CodeCache& other);
  CodeCache(CodeCache&&) = default;
  CodeCache& operator=(CodeCache&&) = default;

  // The page at `address` (rounded down) in ARM or Thumb state, whose memory
  // is `bytes`; a page not held takes its slot and starts unclaimed.
  CodePage& page(uint32_t address, bool thumb, const uint8_t* bytes);
  // Memory [address, address + length) has changed: the entries over it
  // decode again when next reached, in both states.
  void invalidate(uint32_t address, uint32_t length);
  // Every entry decodes again. The pages stay where they are, so a batch
  // running in one of them meets undecoded entries, not freed memory.
  void drop();

  // The slot of the page at `address`: its page number modulo the slots,
  // turned by a hash of the 16 MiB window above them. Memory maps put their
  // regions at such boundaries (RAM at one, on-chip RAM at another), and two
  // regions' first pages must not fight over the same slots.
  uint32_t slot(uint32_t address) const {
    const uint32_t page = address / CODE_PAGE;
    return (page ^ ((page >> 12) * 0x9E3779B1u >> 20)) & mask_;
  }

 private:
  // Bytes [first, last] of the page at `base` have changed.
  void forget(uint32_t base, uint32_t first, uint32_t last);

  std::vector<CodePage> pages_[2];  // by state: ARM, Thumb
  uint32_t mask_;                   // slots - 1
};

}  // namespace arm7tdmi
