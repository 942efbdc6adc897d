/*
 * Serves the emulated core's loads and stores, from region bytes or by calls on devices. An access
 * that missed the flat tables tries the slot of its page, the slot of its word, and in the end the
 * byte dispatch, which tests the device windows in a fixed order. These caches are views of one
 * layout: slots carry the generation in their keys and the flat tables are cleared by list, so a
 * change to regions, aliases or windows must reach invalidate_fast. Stores also feed two
 * listeners, the interrupt tick through tick_dirty and the decoded code pages.
 */
#include "memory.h"

#include <algorithm>
#include <bit>

#include "interrupts.h"

namespace dravenna {

static_assert(std::endian::native == std::endian::little, "the word paths copy little-endian words as they are");

namespace {

// Addresses of the top byte of six status words; the word itself starts three below, so 0x60009007
// belongs to the word at 0x60009004. Reading that byte clears its latch, which is why the words
// need a path of their own.
constexpr uint32_t DMA_STATUS_BYTE3[] = {0x60009007, 0x60009027, 0x6000B007, 0x6000B027, 0x6000B047, 0x6000B067};

// Whether [a, a + alen) and [b, b + blen) overlap, wrapping: one starts
// inside the other.
bool overlaps_range(uint32_t a, uint64_t alen, uint32_t b, uint64_t blen) {
  // An empty range overlaps nothing; without this test two ranges with the same start would count
  // as overlapping even when one is empty. The differences wrap on purpose: a = 0xFFFFFFF0 with
  // length 0x20 and b = 0x8 give b - a = 0x18, which is inside.
  if (alen == 0 || blen == 0) return false;
  return uint64_t(uint32_t(b - a)) < alen || uint64_t(uint32_t(a - b)) < blen;
}

// The generation counts in the upper 32 bits and leaves the lower 32 clear for an address, so one
// 64-bit comparison checks both the address and whether the entry is current.
constexpr uint64_t GENERATION_STEP = uint64_t(1) << 32;
constexpr uint64_t EMPTY_KEY = 1;  // low bits set: never a page address

}  // namespace

// The generation starts at one step, not at zero, because zero is kept as the value that matches
// no live entry.
Memory::Memory()
    : slots_(FAST_SLOTS),
      slot_indices_(FAST_SLOTS),
      word_slots_(WORD_SLOTS),
      flat_reads_(FLAT_PAGES),
      flat_writes_(FLAT_PAGES),
      generation_(GENERATION_STEP) {}

Memory::Memory(Memory&&) noexcept = default;
Memory& Memory::operator=(Memory&&) noexcept = default;
Memory::~Memory() = default;

// --- regions ----------------------------------------------------------------

Region* Memory::find_region(std::string_view name) {
  // The first region of that name wins. The pointer leads into regions_, so adding, inserting or
  // replacing regions may leave it dangling.
  for (auto& r : regions_)
    if (r.name == name) return &r;
  return nullptr;
}

const Region* Memory::find_region(std::string_view name) const { return const_cast<Memory*>(this)->find_region(name); }

// A region added at the end has the lowest priority, since the lookup takes the first region that
// holds an address.
void Memory::add_region(Region region) {
  regions_.push_back(std::move(region));
  layout_changed();
}

// Inserting ahead of other regions lets this one shadow them. It also shifts their indices, so the
// read-only flags and the cached indices must be rebuilt. A position past the end appends.
void Memory::insert_region(size_t position, Region region) {
  regions_.insert(regions_.begin() + std::min(position, regions_.size()), std::move(region));
  layout_changed();
}

void Memory::replace_regions(std::vector<Region> regions) {
  regions_ = std::move(regions);
  layout_changed();
}

// Read-only is kept by name, not by index, so it survives reordering and may be set before the
// region exists; layout_changed matches the names to regions again.
void Memory::mark_readonly(std::string name) {
  if (std::find(readonly_.begin(), readonly_.end(), name) == readonly_.end()) readonly_.push_back(std::move(name));
  layout_changed();
}

void Memory::layout_changed() {
  region_readonly_.assign(regions_.size(), 0);
  for (size_t i = 0; i < regions_.size(); ++i)
    region_readonly_[i] = std::find(readonly_.begin(), readonly_.end(), regions_[i].name) != readonly_.end();
  // Decoded pages and the code bitmap go together: the bits are keyed by translated address, and
  // after a layout change that address may be served by other bytes. A page gets its bit back when
  // code_missed next hands it out.
  code_.drop();
  std::fill(code_bits_.begin(), code_bits_.end(), 0);
  invalidate_fast();
}

// --- translation --------------------------------------------------------------

uint32_t Memory::translate(uint32_t address) const {
  // Two stages: the aliases from the floor on, built from the mapping registers, are applied
  // first, and the result then goes through the fixed ones below the floor. At most one alias of
  // each stage applies, the first that matches. An address below a base wraps to a large
  // difference and so fails the size test.
  const size_t floor = std::min(mmap_alias_floor, aliases.size());
  for (size_t i = floor; i < aliases.size(); ++i) {
    const Alias& a = aliases[i];
    if (address - a.base < a.size) {
      address = a.target + (address - a.base);
      break;
    }
  }
  for (size_t i = 0; i < floor; ++i) {
    const Alias& a = aliases[i];
    if (address - a.base < a.size) return a.target + (address - a.base);
  }
  return address;
}

uint32_t Memory::first_holding(uint32_t translated, bool write) const {
  for (size_t i = 0; i < regions_.size(); ++i) {
    if (!regions_[i].holds(translated)) continue;
    // A store passes over a read-only region and goes on looking, so a writable region behind it
    // can take the store while loads still see the read-only one.
    if (write && region_readonly_[i]) continue;
    return uint32_t(i);
  }
  return NO_REGION;
}

std::optional<Located> Memory::locate(uint32_t address) const {
  const uint32_t t = translate(address);
  const uint32_t i = first_holding(t, false);
  if (i == NO_REGION) return std::nullopt;
  return Located{i, regions_[i].offset(t)};
}

std::optional<Located> Memory::locate_write(uint32_t address) const {
  const uint32_t t = translate(address);
  const uint32_t i = first_holding(t, true);
  if (i == NO_REGION) return std::nullopt;
  return Located{i, regions_[i].offset(t)};
}

// Reads region bytes only: no device is asked, no latch or line changes and no unmapped access is
// counted. Unmapped space gives 0.
uint8_t Memory::peek(uint32_t address) const {
  const auto at = locate(address);
  return at ? regions_[at->region].data[at->offset] : 0;
}

void Memory::note_unmapped(uint32_t address, bool write) {
  UnmappedPage& page = unmapped[address & ~(PAGE - 1)];
  ++(write ? page.writes : page.reads);
}

void Memory::rebuild_mmap_aliases() {
  // Drops the aliases of the earlier register values and keeps the fixed ones below the floor.
  aliases.resize(std::min(mmap_alias_floor, aliases.size()));
  for (size_t w = 0; w < 8; ++w) {
    const uint32_t logical = mmap_regs[2 * w], physical = mmap_regs[2 * w + 1];
    if (logical == 0 && physical == 0) continue;
    // Bits 4 to 13 of the logical register say which of address bits 20 to 29 are compared; bits
    // 30 and 31 are compared in any case. A logical value of 0x3F00 gives mask 0x3F000000 and
    // tested 0xFF000000.
    const uint32_t mask = (logical & 0x3FF0) << 16;
    const uint32_t tested = 0xC0000000 | mask;
    const uint32_t lb = logical & tested, pb = physical & tested;
    if (lb == pb) continue;  // an identity window is a window turned off
    // The lowest compared bit is the length of one contiguous piece: mask 0x3F000000 gives
    // 0x01000000. With no mask bits only the top two address bits count, so the piece is 1 GiB.
    const uint32_t size = mask ? (mask & (~mask + 1)) : 0x40000000;
    // Uncompared bits above the piece size repeat the window. Mask 0x3D000000 has size 0x01000000
    // and leaves free = 0x02000000, so two aliases are made, for sub = 0x02000000 and then 0.
    const uint32_t free = ~tested & 0x3FFFFFFF & ~(size - 1);
    // One alias per combination of the don't-care bits, from all set down to none.
    uint32_t sub = free;
    for (;;) {
      aliases.push_back({lb | sub, size, pb | sub});
      if (sub == 0) break;
      // Subtracting one and masking steps to the next smaller subset of the free bits, so no
      // combination is skipped or made twice.
      sub = (sub - 1) & free;
    }
  }
  invalidate_fast();
}

// --- page cache -------------------------------------------------------------------

void Memory::invalidate_fast() {
  tick_dirty = true;  // also how a batch running through the page gate sees that the layout moved
  // Moving the generation on makes the entries of both slot tables stale at once without touching
  // them; each is filled again when it is next used.
  generation_ += GENERATION_STEP;
  find_port_data();
  // The flat tables hold bare pointers with no key to compare, so their entries must be cleared
  // here. The list of filled pages spares a walk over the whole table.
  for (uint32_t page : flat_filled_) flat_reads_[page] = nullptr, flat_writes_[page] = nullptr;
  flat_filled_.clear();
  if (generation_ == 0) {  // the generation wrapped: old keys could match again
    generation_ = GENERATION_STEP;
    for (Slot& s : slots_) s = {EMPTY_KEY, nullptr, 0};
    for (WordSlot& s : word_slots_) s.key = EMPTY_KEY;
    for (auto& state : recent_code_) state.fill({});
    // Zero matches no live generation, so near_tick_words collects its pages anew.
    tick_pages_generation_ = 0;
  }
}

// DATA and ALT_DATA are the window's 64 KiB blocks whose offset has bits
// 17..16 clear.
void Memory::find_port_data() {
  port_data_base_ = NO_PORT_BASE;
  port_data_mask_ = ~0u;
  // The port shortcut in write32_missed comes before the sleep test on CPU_CTRL, so a window that
  // covers that page must not use it. A base that is not a multiple of 4 is left to the slower
  // paths too.
  if (!fast_paths || !bcm || (bcm->base & 3) || overlaps_range(bcm->base, Bcm::WINDOW, CPU_CTRL & ~(PAGE - 1), PAGE))
    return;
  static_assert(Bcm::DATA == 0 && Bcm::ALT_DATA == 0x40000 && Bcm::REGISTER_SELECT == 0x30000);
  port_data_base_ = bcm->base;
  // Keeps the address bits above the window together with bits 16 and 17. Offset 0x41234 has both
  // of these clear and belongs to a data block; offset 0x30000 has both set and does not.
  port_data_mask_ = ~(Bcm::WINDOW - 1) | Bcm::REGISTER_SELECT;
}

bool Memory::page_is_plain(uint32_t page) const { return range_is_plain(page & ~(PAGE - 1), PAGE); }

// Whether no window, override or acknowledge word that the byte dispatch
// consults overlaps [address, address + len), and the range translates
// uniformly.
bool Memory::range_is_plain(uint32_t address, uint32_t len) const {
  const auto touches = [&](uint32_t lo, uint64_t size) { return overlaps_range(address, len, lo, size); };
  for (const auto& o : read_overrides)
    if (touches(o.address, 4)) return false;
  for (const auto& a : int_ack_on_read)
    if (touches(a.address, 4)) return false;
  if (touches(PP_DMA_CHANNELS_LO, PP_DMA_CHANNEL_SPAN) || touches(PP_DMA_CHANNELS_HI, PP_DMA_CHANNEL_SPAN))
    return false;
  if (usec_timer && touches(*usec_timer, 4)) return false;
  if (bcm && touches(bcm->base, Bcm::WINDOW)) return false;
  if (ata && touches(ata->base, Ata::WINDOW_SIZE)) return false;
  if (i2c_base && touches(*i2c_base, I2C_WINDOW)) return false;
  if (clickwheel && touches(clickwheel->base + WHEEL_WINDOW_BEGIN, WHEEL_WINDOW_END - WHEEL_WINDOW_BEGIN)) return false;
  if (mmap_base && touches(*mmap_base, MMAP_WINDOW)) return false;
  if (xmb && touches(xmb->base, Xmb::WINDOW)) return false;
  // While the flash does not intercept reads, its window reads as ordinary region bytes and may be
  // cached. A mode change must therefore invalidate, as dispatch_write8 does.
  if (nor && nor->intercepts() && overlaps_nor_window(address, len)) return false;
  return translate(address + (len - 1)) == translate(address) + (len - 1);
}

// The host bytes of [t, t + len) in region i when that region serves the
// whole range: it holds all of it, and no region the lookup tries first (a
// writable one, for stores) begins inside it.
uint8_t* Memory::serving(uint32_t i, uint32_t t, uint32_t len, bool write) {
  if (i == NO_REGION) return nullptr;
  Region& r = regions_[i];
  // Held in 64 bits so that adding the length cannot wrap. The caller has already found that
  // region i holds t, so an earlier region that overlaps the range can only begin after t.
  const uint64_t off = r.offset(t);
  if (off + len > r.data.size()) return nullptr;
  for (uint32_t j = 0; j < i; ++j) {
    if (write && region_readonly_[j]) continue;
    if (overlaps_range(t, len, regions_[j].base, regions_[j].data.size())) return nullptr;
  }
  return r.data.data() + off;
}

bool Memory::overlaps_nor_window(uint32_t address, uint32_t len) const {
  if (!nor) return false;
  for (const auto& [base, size] : nor->windows)
    if (overlaps_range(address, len, base, size)) return true;
  return false;
}

const Memory::Slot& Memory::fill_slot(uint32_t address) {
  const uint32_t page = address & ~(PAGE - 1);
  const size_t index = slot_of(address);
  Slot& slot = slots_[index];
  SlotIndices& indices = slot_indices_[index];
  // The key is set before anything is decided, so a page that does not qualify is remembered as
  // well: its null pointers send later accesses straight to the slow paths without another scan.
  slot = {key_of(address), nullptr, 0, 0};
  indices = {NO_REGION, NO_REGION};
  if (!page_is_plain(page)) return slot;

  // The first region that holds the page start is the only correct answer.
  const uint32_t t = translate(page);
  slot.translated = t;
  const uint32_t ri = first_holding(t, false), wi = first_holding(t, true);
  if (const uint8_t* p = serving(ri, t, PAGE, false)) {
    slot.r = p;
    indices.r = ri;
  }
  // The flags live in the pointer's low bits: a region whose base is not a
  // multiple of 4 leaves its stores to the slow path, as does the page of
  // CPU_CTRL, where word stores may be sleep requests, the pages of the
  // tick's words, whose word paths mark it dirty, and a page handed out as
  // code, whose stores the slow paths tell the decoded pages of.
  uint8_t* p = serving(wi, t, PAGE, true);
  if (p && (reinterpret_cast<uintptr_t>(p) & 3) == 0 && page != (CPU_CTRL & ~(PAGE - 1)) &&
      !near_tick_words(t) && !near_tick_words(t + (PAGE - 1))) {
    // With WORD_STORES_ONLY set, byte and halfword stores do not use the pointer and go on to the
    // slow paths, where the flash can see them.
    slot.w = reinterpret_cast<uintptr_t>(p) | (overlaps_nor_window(page, PAGE) ? WORD_STORES_ONLY : 0);
    // A code page keeps its store pointer, but flagged, and its write index stays NO_REGION, so
    // fast_region does not offer it for stores.
    if (is_code(t)) slot.w |= CODE_STORES;
    else indices.w = wi;
  }
  const uint32_t flat = page >> 12;
  // Only an unflagged store pointer may enter the flat table, which has nowhere to test flags.
  // Requiring both entries to be empty keeps a page from being listed twice in flat_filled_.
  if (!flat_reads_[flat] && !flat_writes_[flat] && (slot.r || (slot.w && !(slot.w & STORE_FLAGS)))) {
    flat_filled_.push_back(flat);
    flat_reads_[flat] = slot.r;
    if (!(slot.w & STORE_FLAGS)) flat_writes_[flat] = reinterpret_cast<uint8_t*>(slot.w);
  }
  return slot;
}

bool Memory::near_tick_words(uint32_t translated) {
  // The page list depends on the aliases, so it is valid for one generation only.
  if (tick_pages_generation_ != generation_) {
    tick_pages_.clear();
    for (uint32_t a : tick_addresses())
      for (uint32_t i = 0; i < 4; ++i) {
        const uint32_t page = translate(a + i) / PAGE;
        if (std::find(tick_pages_.begin(), tick_pages_.end(), page) == tick_pages_.end()) tick_pages_.push_back(page);
      }
    tick_pages_generation_ = generation_;
  }
  return std::find(tick_pages_.begin(), tick_pages_.end(), translated / PAGE) != tick_pages_.end();
}

const Memory::WordSlot& Memory::word_slot_for(uint32_t address) {
  WordSlot& slot = word_slots_[word_slot_index(address)];
  if (slot.key != (generation_ | address)) [[unlikely]]
    fill_word_slot(slot, address);
  return slot;
}

void Memory::fill_word_slot(WordSlot& slot, uint32_t address) {
  // Starts as Bytes in both directions, which is correct for any word. With fast_paths off it
  // stays so, and the access goes through the byte dispatch.
  slot = {generation_ | address, nullptr, nullptr, 0, WordPath::Bytes, WordPath::Bytes, false};
  if (fast_paths) decide_word(slot, address);
}

// The dispatch steps whose windows touch the word, for reads and for stores
// (each in its own order; a step that may pass a byte on counts as touching).
// A word goes whole when no step touches it, or when exactly one does and
// that step takes all four bytes the same way.
void Memory::decide_word(WordSlot& slot, uint32_t a) {
  // Keep this in step with dispatch_read8 and dispatch_write8: a window tested there but not noted
  // here would be bypassed by word accesses. Both directions are decided in one pass but counted
  // apart, since several devices act on only one of them.
  struct Touch {
    int count = 0;
    WordPath path = WordPath::Bytes;
    uint32_t ack = 0;
  } reads, stores;
  const auto touches = [&](uint32_t lo, uint64_t size) { return overlaps_range(a, 4, lo, size); };
  // `holds`: the window takes the whole word, as `path`.
  const auto note = [&](Touch& t, bool holds, WordPath path, uint32_t ack = 0) {
    // The count rises even when the window holds only part of the word. A second touch makes it 2,
    // and the word then goes bytewise whatever path was noted last.
    ++t.count;
    t.path = holds ? path : WordPath::Bytes;
    t.ack = ack;
  };
  // The sum is taken in 64 bits: for a word that starts one byte below the window, a - lo is
  // 0xFFFFFFFF, and adding 4 must exceed the size instead of wrapping to 3.
  const auto inside = [&](uint32_t lo, uint64_t size) { return uint64_t(a - lo) + 4 <= size; };

  for (const auto& o : read_overrides)
    if (touches(o.address, 4)) note(reads, false, WordPath::Bytes);
  if (usec_timer && touches(*usec_timer, 4)) note(reads, a == *usec_timer, WordPath::UsecTimer);
  if (bcm && touches(bcm->base, Bcm::WINDOW)) {
    note(reads, inside(bcm->base, Bcm::WINDOW), WordPath::HostPort);
    note(stores, inside(bcm->base, Bcm::WINDOW), WordPath::HostPort);
  }
  if (overlaps_nor_window(a, 4)) {
    if (nor->intercepts()) note(reads, false, WordPath::Bytes);
    note(stores, false, WordPath::Bytes);
  }
  if (ata && touches(ata->base, Ata::WINDOW_SIZE)) {
    note(reads, inside(ata->base, Ata::WINDOW_SIZE), WordPath::Drive);
    // Drive stores stay bytewise because drive_store acts on the offset of each single byte.
    note(stores, false, WordPath::Bytes);
  }
  if (pmu && i2c_base && touches(*i2c_base + I2C_DATA, I2C_DATA_SPAN)) note(reads, false, WordPath::Bytes);
  if (clickwheel && touches(clickwheel->base + WHEEL_WINDOW_BEGIN, WHEEL_WINDOW_END - WHEEL_WINDOW_BEGIN)) {
    note(reads, false, WordPath::Bytes);
    note(stores, false, WordPath::Bytes);
  }
  if (mmap_base && touches(*mmap_base, MMAP_WINDOW)) {
    note(reads, false, WordPath::Bytes);
    note(stores, false, WordPath::Bytes);
  }
  if (i2c_base && touches(*i2c_base, 1)) note(stores, false, WordPath::Bytes);
  if (xmb && (touches(xmb->base + Xmb::CTRL_HI, 1) || touches(xmb->base + Xmb::RAM_CFG_HI, 1)))
    note(stores, false, WordPath::Bytes);
  for (const auto& ack : int_ack_on_read)
    if (touches(ack.address, 4)) note(reads, a == ack.address, WordPath::Acknowledge, ack.value);
  for (uint32_t latch : DMA_STATUS_BYTE3)
    if (touches(latch, 1)) note(reads, a == latch - 3, WordPath::DmaStatus);

  // Region bytes: the word translates unbroken into the region that holds it
  // first (for stores, the first writable one).
  const uint32_t t = translate(a);
  const bool unbroken = translate(a + 3) == t + 3;
  uint8_t* r = unbroken ? serving(first_holding(t, false), t, 4, false) : nullptr;
  // A word in a code page gets no plain store path, so its stores reach dispatch_write8, which
  // reports them to the decoded pages.
  uint8_t* w = unbroken && !is_code(t) ? serving(first_holding(t, true), t, 4, true) : nullptr;
  if (reads.count == 0 && r) {
    slot.read = WordPath::Plain;
    slot.r = r;
  } else if (reads.count == 1 && reads.path != WordPath::Bytes && (reads.path != WordPath::DmaStatus || r)) {
    slot.read = reads.path;
    slot.r = r;
    slot.ack = reads.ack;
  }
  if (stores.count == 0 && w) {
    slot.write = WordPath::Plain;
    slot.w = w;
    // Remembers whether a store here can change what the interrupt tick sees, so that the store
    // paths test one flag instead of searching the page list.
    slot.tick_word = near_tick_words(t) || near_tick_words(t + 3);
  } else if (stores.count == 1 && stores.path == WordPath::HostPort) {
    slot.write = WordPath::HostPort;
  }
}

arm7tdmi::CodePage* Memory::code_missed(uint32_t address, bool thumb) {
  const Slot& s = slot_for(address);
  const uint8_t* bytes = s.r;
  // Null means that this page has no plain host bytes, and so no decoded page can be made for it.
  if (!bytes) return nullptr;
  const uint32_t t = s.translated;
  // One bit for each translated 4 KiB page, 64 to a word: t = 0x10045000 is page 0x10045, which is
  // bit 5 of word 0x401. Going by the translated address makes all aliases of a page share the
  // bit.
  uint64_t& word = code_bits_[t >> 18];
  const uint64_t bit = uint64_t(1) << ((t >> 12) & 63);
  if ((word & bit) == 0) {
    word |= bit;
    // This makes the slot behind s stale, so bytes and t were copied out first; the host bytes
    // themselves do not move. The key stored below is computed afterwards and so carries the new
    // generation.
    invalidate_fast();  // every view of the page loses its plain stores
  }
  arm7tdmi::CodePage* page = &code_.page(t, thumb, bytes);
  handed_out_[code_.slot(t)][thumb] = page;
  recent_code_[thumb][(address / PAGE) & (RECENT_CODE - 1)] = {key_of(address), page, t};
  return page;
}

void Memory::code_stored(uint32_t translated, uint32_t len) {
  // The end is held in 64 bits so that a range reaching the top of the address space does not wrap
  // to 0 and skip the loop.
  const uint64_t end = uint64_t(translated) + len;
  for (uint64_t page = translated & ~(PAGE - 1); page < end; page += PAGE) {
    // One code page in the range is enough: the whole range is invalidated in a single call, so
    // there is no need to look at the rest.
    if (is_code(uint32_t(page))) return code_.invalidate(translated, len);
  }
}

// Gives the tick direct host pointers for a word, or null where a load or store needs a device or
// other handling. They hold only while the generation stays the same.
Memory::WordHost Memory::internal_word(uint32_t address) {
  const WordSlot& slot = word_slot_for(address & ~3u);
  // The tick's reads never clear a DMA status latch.
  const bool plain_read = slot.read == WordPath::Plain || slot.read == WordPath::DmaStatus;
  return {plain_read ? slot.r : nullptr, slot.write == WordPath::Plain ? slot.w : nullptr};
}

std::optional<Located> Memory::fast_region(uint32_t address, bool write) {
  slot_for(address);
  const SlotIndices& indices = slot_indices_[slot_of(address)];
  const uint32_t i = write ? indices.w : indices.r;
  if (i == NO_REGION) return std::nullopt;
  const Region& r = regions_[i];
  // Translating the page start is enough, since only pages that translate uniformly get an index.
  return Located{i, r.offset(translate(address & ~(PAGE - 1))) + (address & (PAGE - 1))};
}

FastPage Memory::fast_slot(uint32_t address) const {
  const size_t index = slot_of(address);
  // Reports what the cache holds now and never fills it; a stale slot reads as empty.
  if (slots_[index].key != key_of(address)) return FastPage::empty();
  return {address & ~(PAGE - 1), slot_indices_[index].r, slot_indices_[index].w};
}

// --- accesses that missed the flat table ------------------------------------------

uint8_t Memory::read8_missed(uint32_t address) {
  if (const uint8_t* p = fast_read_ptr(address)) return *p;
  return dispatch_read8(address);
}

// Plain bytes, and plain bytes beside code, are stored here; the rest goes
// through the dispatch.
void Memory::write8_missed(uint32_t address, uint8_t value) {
  const Slot& slot = slots_[slot_of(address)];
  if (slot.key != key_of(address)) [[unlikely]]
    return write8_filling(address, value);
  const uintptr_t w = slot.w;
  if (w && !(w & WORD_STORES_ONLY)) {
    *store_bytes(w, address) = value;
    if (w & CODE_STORES) code_written(address, 1);
    return;
  }
  dispatch_write8(address, value);
}

void Memory::write8_filling(uint32_t address, uint8_t value) {
  fill_slot(address);
  // The call back ends after one round, because fill_slot has just stored the key that
  // write8_missed compares.
  write8_missed(address, value);
}

uint16_t Memory::read16_missed(uint32_t address) {
  if (const uint8_t* p = fast_read_ptr(address)) return load16(p);
  return read16_slow(address);
}

void Memory::write16_missed(uint32_t address, uint16_t value) {
  const uintptr_t w = slot_for(address).w;
  if (w && !(w & WORD_STORES_ONLY)) {
    store16(store_bytes(w, address), value);
    if (w & CODE_STORES) code_written(address, 2);
    return;
  }
  write16_slow(address, value);
}

uint32_t Memory::read32_missed(uint32_t address) {
  if (const uint8_t* p = fast_read_ptr(address)) return load32(p);
  return read32_slow(address);
}

inline void Memory::write32_decided(const WordSlot& slot, uint32_t address, uint32_t value) {
  // Only word stores can ask for sleep. They reach this test because fill_slot gives the page of
  // CPU_CTRL no store pointer; the store itself still goes ahead below.
  if (address == CPU_CTRL && (value & CPU_CTRL_SLEEP)) cpu_sleep = true;
  switch (slot.write) {
    case WordPath::Plain:
      if (slot.tick_word) tick_dirty = true;
      return store32(slot.w, value);
    case WordPath::HostPort: return bcm->write32(address - bcm->base, value);
    default: return write32_bytes(address, value);
  }
}

// A word decided before (a device page's word, in this generation) goes to
// its decision at once.
void Memory::write32_missed(uint32_t address, uint32_t value) {
  if (fast_paths && in_port_page(address)) return bcm->write32(address - bcm->base, value);
  if (const WordSlot& slot = word_slots_[word_slot_index(address)]; slot.key == (generation_ | address))
    return write32_decided(slot, address, value);
  const uintptr_t w = slot_for(address).w;
  if (w) {
    store32(store_bytes(w, address), value);
    if (w & CODE_STORES) code_written(address, 4);
    return;
  }
  write32_slow(address, value);
}

// --- block transfers that missed the flat table -------------------------------------

const void* Memory::read_block_missed(uint32_t address, uint32_t* out, uint32_t n) {
  if (fast_paths && within_page(address, n)) {
    // Here the result points straight into region bytes and `out` is left untouched, so the caller
    // must read through the returned pointer, not through its own buffer.
    if (const uint8_t* p = fast_read_ptr(address)) return p;
  }
  // Word by word in ascending order, so that words of a device window or of another page each take
  // their own path.
  for (uint32_t i = 0; i < n; ++i) out[i] = read32(address + 4 * i);
  return out;
}

// The port's run first: it is the one kind of page the flat table never
// serves that takes runs of stores all the time (a stream of pixels).
void Memory::write_block_missed(uint32_t address, const uint32_t* in, uint32_t n) {
  if (fast_paths && within_page(address, n) && in_port_page(address))
    return bcm->write_words(address - bcm->base, in, n);
  write_block_slow(address, in, n);
}

void Memory::write_block_slow(uint32_t address, const uint32_t* in, uint32_t n) {
  if (fast_paths && within_page(address, n)) {
    const uintptr_t w = slot_for(address).w;
    if (w) {
      copy_words(store_bytes(w, address), in, n);
      // One report covers the whole run of 4 * n bytes, which lies within a single page.
      if (w & CODE_STORES) code_written(address, 4 * n);
      return;
    }
  }
  for (uint32_t i = 0; i < n; ++i) write32(address + 4 * i, in[i]);
}

// --- word paths that missed the cache -----------------------------------------------

uint32_t Memory::read32_slow(uint32_t address) {
  const WordSlot& slot = word_slot_for(address);
  switch (slot.read) {
    case WordPath::Plain: return load32(slot.r);
    case WordPath::HostPort: return bcm->read32(address - bcm->base);
    // The clock is brought up to date first; otherwise the program would read the time of the last
    // synchronisation.
    case WordPath::UsecTimer: sync_clock(); return usec;
    case WordPath::Acknowledge: drop_lines(slot.ack); return 0;
    case WordPath::DmaStatus: {
      // The value is taken before the latch is cleared, so the reader sees the status once.
      // Internal reads leave the latch for the program.
      const uint32_t value = load32(slot.r);
      if (!internal) clear_dma_latch(slot.r[3]);
      return value;
    }
    case WordPath::Drive: {
      uint32_t value = 0;
      // The bytes are read from the lowest up, and each read may act on the drive: those in the
      // status word drop the IDE line.
      for (uint32_t i = 0; i < 4; ++i) value |= uint32_t(drive_read(address - ata->base + i)) << (8 * i);
      return value;
    }
    case WordPath::Bytes: break;
  }
  return read32_bytes(address);
}

uint32_t Memory::read32_bytes(uint32_t address) {
  uint32_t value = 0;
  for (uint32_t i = 0; i < 4; ++i) value |= uint32_t(dispatch_read8(address + i)) << (8 * i);
  return value;
}

void Memory::write32_slow(uint32_t address, uint32_t value) { write32_decided(word_slot_for(address), address, value); }

void Memory::write32_bytes(uint32_t address, uint32_t value) {
  for (uint32_t i = 0; i < 4; ++i) dispatch_write8(address + i, uint8_t(value >> (8 * i)));
}

// An even address: the halfword is bytes 0-1 or 2-3 of its word.
uint16_t Memory::read16_slow(uint32_t address) {
  const WordSlot& slot = word_slot_for(address & ~3u);
  const uint32_t half = address & 2;
  switch (slot.read) {
    case WordPath::Plain: return load16(slot.r + half);
    case WordPath::HostPort: return bcm->read16(address - bcm->base);
    // The upper halfword has half = 2, which gives a shift of 16.
    case WordPath::UsecTimer: sync_clock(); return uint16_t(usec >> (8 * half));
    case WordPath::Acknowledge: drop_lines(slot.ack); return 0;
    case WordPath::DmaStatus: {
      const uint16_t value = load16(slot.r + half);
      // The latch is in byte 3, so reading the lower halfword must not clear it.
      if (half && !internal) clear_dma_latch(slot.r[3]);
      return value;
    }
    case WordPath::Drive: {
      // Separate statements fix the order of the two reads. C++ leaves the operands of |
      // unordered, and a drive read can have effects.
      const uint32_t lo = drive_read(address - ata->base);
      const uint32_t hi = drive_read(address - ata->base + 1);
      return uint16_t(lo | hi << 8);
    }
    case WordPath::Bytes: break;
  }
  const uint32_t lo = dispatch_read8(address);
  const uint32_t hi = dispatch_read8(address + 1);
  return uint16_t(lo | hi << 8);
}

void Memory::write16_slow(uint32_t address, uint16_t value) {
  const WordSlot& slot = word_slot_for(address & ~3u);
  switch (slot.write) {
    case WordPath::Plain:
      if (slot.tick_word) tick_dirty = true;
      return store16(slot.w + (address & 2), value);
    case WordPath::HostPort: return bcm->write16(address - bcm->base, value);
    default: break;
  }
  dispatch_write8(address, uint8_t(value));
  dispatch_write8(address + 1, uint8_t(value >> 8));
}

// --- the byte dispatch --------------------------------------------------------------------

bool Memory::is_dma_status_byte3(uint32_t address) const {
  for (uint32_t a : DMA_STATUS_BYTE3)
    if (address == a) return true;
  return false;
}

uint8_t Memory::dispatch_read8(uint32_t a) {
  // The order of the tests is the priority where windows overlap: the first that answers wins, and
  // region bytes come last.
  for (const auto& o : read_overrides)
    if (a - o.address < 4) return uint8_t(o.value >> (8 * (a - o.address)));
  if (usec_timer && a - *usec_timer < 4) {
    sync_clock();
    return uint8_t(usec >> (8 * (a - *usec_timer)));
  }
  if (bcm && a - bcm->base < Bcm::WINDOW) return bcm->read8(a - bcm->base);
  if (nor) {
    if (auto off = nor->hit(a)) {
      // The flash may decline to answer, and the read then goes on to the later steps and finally
      // to the region bytes.
      if (auto byte = nor->read(*off)) return *byte;
    }
  }
  if (ata && a - ata->base < Ata::WINDOW_SIZE) return drive_read(a - ata->base);
  if (pmu && i2c_base && a - (*i2c_base + I2C_DATA) < I2C_DATA_SPAN) return peek(a);
  if (clickwheel && a - clickwheel->base - WHEEL_WINDOW_BEGIN < WHEEL_WINDOW_END - WHEEL_WINDOW_BEGIN) {
    if (auto byte = clickwheel->read8(a - clickwheel->base)) return *byte;
  }
  if (mmap_base && a - *mmap_base < MMAP_WINDOW) {
    const uint32_t off = a - *mmap_base;
    return uint8_t(mmap_regs[off / 4] >> (8 * (off & 3)));
  }
  for (const auto& ack : int_ack_on_read) {
    // Reading any one of the four bytes acknowledges all the lines in the value, and the byte
    // reads as 0.
    if (a - ack.address < 4) {
      drop_lines(ack.value);
      return 0;
    }
  }
  if (!internal && (a & 3) == 3 && is_dma_status_byte3(a)) {
    if (auto at = locate(a)) {
      uint8_t& byte = regions_[at->region].data[at->offset];
      const uint8_t old = byte;
      clear_dma_latch(byte);
      return old;
    }
  }
  if (auto at = locate(a)) return regions_[at->region].data[at->offset];
  if (!internal) note_unmapped(a, false);
  return 0;
}

void Memory::dispatch_write8(uint32_t a, uint8_t v) {
  if (bcm && a - bcm->base < Bcm::WINDOW) return bcm->write8(a - bcm->base, v);
  if (nor) {
    if (auto off = nor->hit(a)) {
      const auto op = nor->write(*off, v);
      // The new mode may change whether reads are intercepted, so cached pages of the window must
      // be decided again before the next access.
      if (nor->take_mode_change()) invalidate_fast();
      if (op) nor_commit(*op);
      // A store that hits the flash window ends here, whether or not it completed an operation;
      // region contents change only through nor_commit.
      return;
    }
  }
  if (ata && a - ata->base < Ata::WINDOW_SIZE) return drive_store(a - ata->base, v);
  if (clickwheel && a - clickwheel->base - WHEEL_WINDOW_BEGIN < WHEEL_WINDOW_END - WHEEL_WINDOW_BEGIN) {
    sync_clock();
    if (clickwheel->write8(a - clickwheel->base, v, icount, usec)) {
      tick_dirty = true;  // the line's level, a reply's deadline
      return;
    }
  }
  if (mmap_base && a - *mmap_base < MMAP_WINDOW) {
    const uint32_t off = a - *mmap_base;
    const uint32_t shift = 8 * (off & 3);
    uint32_t& reg = mmap_regs[off / 4];
    reg = (reg & ~(0xFFu << shift)) | (uint32_t(v) << shift);
    // Runs for each byte stored, so a word store to a mapping register rebuilds the aliases four
    // times, and the mapping in between is made from a partly written register.
    rebuild_mmap_aliases();
    return;
  }
  // A control byte with the start bit is not stored here: i2c_transfer runs the transfer and then
  // stores the byte with that bit cleared. Without the bit it falls through to the region.
  if (i2c_base && a == *i2c_base && (v & I2C_CTRL_START)) return i2c_transfer(v);
  if (xmb && xmb->owns(a)) v = xmb->store(a, peek(a), v);
  if (auto at = locate_write(a)) {
    Region& r = regions_[at->region];
    r.data[at->offset] = v;
    // The listeners work on translated addresses, so they are given the region's address and not
    // the one the program used.
    note_store(r.base + at->offset);
    code_stored(r.base + at->offset, 1);
    return;
  }
  if (!internal) note_unmapped(a, true);
}

void Memory::i2c_transfer(uint8_t ctrl) {
  const uint32_t base = *i2c_base;
  const uint8_t dev = peek(base + I2C_ADDR);
  std::array<uint8_t, 4> d;
  for (uint32_t i = 0; i < 4; ++i) d[i] = peek(base + I2C_DATA + 4 * i);
  // Writes region bytes directly instead of through dispatch_write8, so that a store to the
  // controller's own registers cannot start a transfer, while the tick and the decoded pages still
  // hear of it.
  const auto store = [&](uint32_t address, uint8_t value) {
    if (auto at = locate_write(address)) {
      Region& r = regions_[at->region];
      r.data[at->offset] = value;
      note_store(r.base + at->offset);
      code_stored(r.base + at->offset, 1);
    }
  };
  // The low bit of the address byte is not part of the device address and is shifted out. For any
  // other device the data registers stay as they are.
  if (pmu && (dev >> 1) == Pcf50605::ADDR) {
    pmu->transfer(ctrl, d);
    if (ctrl & I2C_CTRL_READ) {
      const uint32_t n = uint32_t(Pcf50605::transfer_length(ctrl));
      for (uint32_t i = 0; i < n; ++i) store(base + I2C_DATA + 4 * i, pmu->data_byte(i));
    }
  }
  // The transfer is complete within the store that started it, so a program that polls the start
  // bit finds it clear at once.
  store(base, ctrl & ~I2C_CTRL_START);
}

// --- device services -----------------------------------------------------------------------

void Memory::nor_commit(const NorOp& op) {
  tick_dirty = true;
  for (auto& r : regions_) {
    if (std::find(nor->regions.begin(), nor->regions.end(), r.name) != nor->regions.end()) {
      op.apply(r.data);
      // The whole region is reported, since the operation is handed all of its bytes and does not
      // say here which ones changed.
      code_stored(r.base, uint32_t(r.data.size()));
    }
  }
}

void Memory::fire_ide_irq() {
  ide_irq_due.reset();
  int_pending |= IDE_IRQ;
  int_pending_hi |= IDE_DMA_IRQ_HI;
  if (ata) ata->drive.irq_pending = true;
}

void Memory::arm_ide_irq() {
  // There is room for one deadline only. A completion still waiting is raised now, as overwriting
  // its deadline would lose it.
  if (ide_irq_due) fire_ide_irq();
  sync_clock();
  ide_irq_due = usec + IDE_COMPLETION_USEC;
}

uint8_t Memory::drive_read(uint32_t offset) {
  const uint8_t byte = ata->drive.read(offset);
  if (offset - ATA_STATUS_LO < 4) drop_lines(IDE_IRQ);
  return byte;
}

// Marks the tick dirty: the store may arm a completion or place data.
void Memory::drive_store(uint32_t offset, uint8_t value) {
  tick_dirty = true;
  Ata& drive = ata->drive;
  drive.write(offset, value);
  // The drive's requests are taken out as they are read, so that the next store does not serve
  // them again.
  const bool latch = std::exchange(drive.irq_pending, false);
  std::optional<DmaBlock> ready = std::exchange(drive.dma_ready, std::nullopt);
  // Old lines are dropped before the completions below are armed, so this clear cannot remove a
  // new one.
  if (offset == Ata::IDE0_CFG && (value & Ata::IDE0_CFG_CLEAR)) {
    int_pending &= ~IDE_IRQ;
    int_pending_hi &= ~IDE_DMA_IRQ_HI;
  }
  if (auto fetch = std::exchange(drive.dma_fetch, std::nullopt)) {
    std::vector<uint8_t> bytes(fetch->length);
    // Read through the ordinary load path, so the source may lie in any mapped space and follows
    // the aliases. The data is handed to the drive before its completion is armed.
    for (uint32_t i = 0; i < fetch->length; ++i) bytes[i] = read8(fetch->source + i);
    ata->drive.commit_write(fetch->lba, bytes);
    arm_ide_irq();
  }
  if (ready) {
    // Placed a page run at a time; bytes that no writable region takes (the
    // flash, unmapped space) are skipped.
    const std::vector<uint8_t>& bytes = ready->bytes;
    size_t i = 0;
    while (i < bytes.size()) {
      const uint32_t address = ready->dest + uint32_t(i);
      // Stops at the page end: 0x200 bytes for 0x10000F00 are placed as 0x100 bytes and then 0x100
      // at 0x10001000, each translated anew.
      const size_t run = std::min<size_t>(bytes.size() - i, PAGE - (address & (PAGE - 1)));
      if (auto at = locate_write(address)) {
        Region& r = regions_[at->region];
        const uint32_t t = r.base + at->offset;
        const uint32_t fits = uint32_t(std::min<size_t>(run, r.data.size() - at->offset));
        // The run goes in one copy when it translates unbroken and no earlier
        // writable region takes part of it.
        if (translate(address + (fits - 1)) == t + (fits - 1)) {
          if (uint8_t* p = serving(at->region, t, fits, true)) {
            std::memcpy(p, bytes.data() + i, fits);
            code_stored(t, fits);
            i += fits;
            continue;
          }
        }
        // When the run cannot go whole, one byte is placed and the loop tries again from the next
        // address, so block copies resume once the obstacle is passed.
        r.data[at->offset] = bytes[i];
        code_stored(t, 1);
      }
      ++i;
    }
    arm_ide_irq();
  }
  // If a transfer above has armed a completion in this same store, this call raises that one at
  // once and sets a new deadline.
  if (latch) arm_ide_irq();
}

void Memory::service_clickwheel() {
  if (!clickwheel) return;
  // A value comes back only when the hold switch has something to report. The input bit is active
  // low: hold on clears it, hold off sets it.
  if (auto hold = clickwheel->tick(icount, usec, int_pending_hi)) {
    uint32_t gpio = read32(GPIOA_INPUT_VAL);
    gpio = *hold ? gpio & ~GPIOA_HOLD : gpio | GPIOA_HOLD;
    write32(GPIOA_INPUT_VAL, gpio);
  }
}

}  // namespace dravenna
