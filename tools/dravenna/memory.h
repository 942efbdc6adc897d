// The emulated machine's 32-bit address space and the owner of its devices:
// named byte regions behind two levels of address translation (MMAP windows,
// then base aliases), the device windows and SoC registers of the byte
// dispatch, and a direct-mapped page cache behind the word paths. It is the
// bus the CPU core runs over.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ata.h"
#include "bcm.h"
#include "bus.h"
#include "clickwheel.h"
#include "code_cache.h"
#include "nor.h"
#include "pcf50605.h"
#include "word_copy.h"
#include "xmb.h"
#include "zeroed.h"

namespace dravenna {

inline constexpr uint32_t PAGE = 4096;
inline constexpr size_t FLAT_PAGES = size_t(1) << 20;  // the 4 KiB pages of the address space
inline constexpr size_t FAST_SLOTS = 65536;
inline constexpr uint32_t NO_REGION = 0xFFFFFFFF;
inline constexpr uint32_t CODE_SLOTS = 4096;  // decoded pages kept per state

// SoC registers the dispatch serves (the machine's map places them here).
inline constexpr uint32_t CPU_CTRL = 0x60007000;
inline constexpr uint32_t CPU_CTRL_SLEEP = 1u << 31;
inline constexpr uint32_t COP_STATUS = 0x60007004;
inline constexpr uint32_t PLL_STATUS = 0x6000603C;
inline constexpr uint32_t USEC_TIMER = 0x60005010;
inline constexpr uint32_t TIMER1_VAL = 0x60005004;
inline constexpr uint32_t TIMER2_VAL = 0x6000500C;
inline constexpr uint32_t PROC_ID = 0x60000000;
inline constexpr uint32_t IDE_IRQ = 1u << 23;         // first bank: the drive
inline constexpr uint32_t IDE_DMA_IRQ_HI = 1u << 23;  // second bank: the drive's DMA engine
inline constexpr uint32_t ATA_STATUS_LO = 0x1FC;      // primary status: reading it acknowledges
inline constexpr uint32_t MMAP_WINDOW = 0x40;
inline constexpr uint32_t I2C_WINDOW = 0x40;
inline constexpr uint32_t I2C_ADDR = 0x04;
inline constexpr uint32_t I2C_DATA = 0x0C;  // four data registers, 4 bytes apart
inline constexpr uint32_t I2C_DATA_SPAN = 0x10;
inline constexpr uint8_t I2C_CTRL_START = 0x80;
inline constexpr uint8_t I2C_CTRL_READ = 0x20;
inline constexpr uint32_t PP_DMA_CHANNELS_LO = 0x60009000;  // channel blocks of the two PP DMA
inline constexpr uint32_t PP_DMA_CHANNELS_HI = 0x6000B000;  // controllers, read-to-clear latches
inline constexpr uint32_t PP_DMA_CHANNEL_SPAN = 0x1000;
inline constexpr uint32_t DMA_STATUS_INTR_BYTE3 = 0x40;  // bit 30 of DMA_STATUS, seen in byte 3

struct Region {
  std::string name;
  uint32_t base = 0;
  Bytes data;

  // Offset of an address in the region (wrapping), valid when `holds`.
  uint32_t offset(uint32_t address) const { return address - base; }
  bool holds(uint32_t address) const { return uint64_t(address - base) < data.size(); }
};

struct UnmappedPage {
  uint64_t reads = 0;
  uint64_t writes = 0;
};

struct Alias {
  uint32_t base;
  uint32_t size;
  uint32_t target;
  bool operator==(const Alias&) const = default;
};

// A word that always reads as its value, or one whose read acknowledges.
struct WordValue {
  uint32_t address;
  uint32_t value;
  bool operator==(const WordValue&) const = default;
};

struct AttachedAta {
  uint32_t base;
  Ata drive;
};

// A page cache slot in terms of the region list: the regions that
// answer reads and stores in the page, or NO_REGION for no fast path.
struct FastPage {
  uint32_t tag;
  uint32_t r;
  uint32_t w;
  static constexpr FastPage empty() { return {1, NO_REGION, NO_REGION}; }
  bool operator==(const FastPage&) const = default;
};

struct Located {
  uint32_t region;
  uint32_t offset;
  bool operator==(const Located&) const = default;
};

// Where each 256 MiB sixteenth of the address space starts in the page
// cache. Direct mapping on the low page bits alone would make logical 0,
// SDRAM (0x10000000), its uncached view (0x14000000), the DMA view
// (0x90000000), the flash (0x20000000), IRAM and the peripheral pages evict
// each other; these offsets keep the busy ranges in disjoint parts of the
// 65 536 slots.
inline constexpr std::array<uint32_t, 16> SLOT_OFFSET = {
    0x0000,  // 0x0...: logical low memory (flash, then the MMAP windows), 0x04000000 views
    0x8000,  // 0x1...: SDRAM and its uncached view
    0x2000,  // 0x2...: the flash
    0x2400,  // 0x3...: the co-processor's port
    0x2800,  // 0x4...: IRAM
    0x2C00,  // 0x5...
    0x3000,  // 0x6...: peripherals
    0x3400,  // 0x7...: peripherals
    0x3800,  // 0x8...
    0x6000,  // 0x9...: the drive's DMA view of SDRAM
    0x3C00,  // 0xA...
    0x3C00,  // 0xB...
    0x3E00,  // 0xC...: peripherals, the drive
    0x3C00,  // 0xD...
    0x3C00,  // 0xE...
    0x3F00,  // 0xF...: cache controller, MMAP unit
};

// How a word access that the page cache does not serve is carried out. The
// byte dispatch is the definition: four byte accesses in ascending order, or
// two for a halfword. Where no step of the dispatch touches the word, or one
// step alone takes all of it, the access is made whole, to the same effect.
enum class WordPath : uint8_t {
  Bytes,        // byte by byte through the dispatch
  Plain,        // region bytes that no step touches
  HostPort,     // the co-processor's host port
  UsecTimer,    // reads: the microsecond counter word
  Acknowledge,  // reads: an acknowledge-on-read word
  DmaStatus,    // reads: a PP DMA status word, its byte 3 read-to-clear
  Drive,        // reads: the drive's registers, byte by byte without the walk
};

// Word slots: a cache of those decisions for the words the firmware reaches
// in pages the page cache cannot serve (the timers, the DMA channels, the
// co-processor's port), indexed by a hash of the word's address.
inline constexpr uint32_t WORD_SLOT_BITS = 10;
inline constexpr size_t WORD_SLOTS = size_t(1) << WORD_SLOT_BITS;

class Memory : public arm7tdmi::Bus<Memory> {
 public:
  Memory();
  Memory(Memory&&) noexcept;
  Memory& operator=(Memory&&) noexcept;
  ~Memory();

  // --- the address space -------------------------------------------------
  const std::vector<Region>& regions() const { return regions_; }
  Region& region(size_t i) { return regions_[i]; }
  // The region of that name, or nullptr.
  Region* find_region(std::string_view name);
  const Region* find_region(std::string_view name) const;
  void add_region(Region region);
  void insert_region(size_t position, Region region);
  void replace_regions(std::vector<Region> regions);
  const std::vector<std::string>& readonly() const { return readonly_; }
  void mark_readonly(std::string name);

  std::vector<Alias> aliases;
  size_t mmap_alias_floor = 0;
  std::vector<WordValue> read_overrides;
  std::vector<WordValue> int_ack_on_read;  // value: the interrupt bits the read clears
  std::map<uint32_t, UnmappedPage> unmapped;

  // --- clock and interrupt lines -----------------------------------------
  std::optional<uint32_t> usec_timer;
  uint32_t usec = 0;
  uint32_t slept_usec = 0;
  uint64_t sleeps = 0;
  bool cpu_sleep = false;
  uint32_t int_pending = 0;
  uint32_t int_pending_hi = 0;
  std::optional<uint32_t> ide_irq_due;
  bool internal = false;
  uint32_t pc = 0;
  uint64_t icount = 0;
  // While a batch runs, icount and usec are brought up to the instruction
  // that accesses memory only where a path reads them: `clock_sync`, when
  // set, does it (for `clock_sync_arg`).
  void (*clock_sync)(void*) = nullptr;
  void* clock_sync_arg = nullptr;
  void sync_clock() {
    if (clock_sync) clock_sync(clock_sync_arg);
  }
  // Set (true, TICK_INPUTS) by whatever may change what the interrupt tick
  // reads: a store into the bytes of one of its words, by any path; a store
  // to the drive or the click wheel; a read that clears a PP DMA latch; a
  // flash commit; a change of layout. A read that drops an interrupt line
  // changes only the lines and marks TICK_LINES. The tick clears both when
  // it begins.
  static constexpr uint8_t TICK_INPUTS = 1, TICK_LINES = 2;
  uint8_t tick_dirty = TICK_INPUTS;

  // --- devices -------------------------------------------------------------
  std::optional<AttachedAta> ata;
  std::optional<Bcm> bcm;
  std::optional<uint32_t> i2c_base;
  std::optional<Pcf50605> pmu;
  std::optional<Xmb> xmb;
  std::optional<ClickWheel> clickwheel;
  std::optional<Nor> nor;
  std::optional<uint32_t> mmap_base;
  std::array<uint32_t, 16> mmap_regs{};

  // Off: every access the page cache does not serve takes the byte dispatch,
  // and the run loop steps every instruction itself, fetched through the
  // bus: the plain forms the fast paths and the decoded pages must match. Changed between runs (a run begins by emptying the caches).
  bool fast_paths = true;

  // --- translation and lookup ----------------------------------------------
  uint32_t translate(uint32_t address) const;
  std::optional<Located> locate(uint32_t address) const;
  std::optional<Located> locate_write(uint32_t address) const;
  uint8_t peek(uint32_t address) const;
  void note_unmapped(uint32_t address, bool write);
  void rebuild_mmap_aliases();

  // --- page cache ------------------------------------------------------------
  std::optional<Located> fast_region(uint32_t address, bool write);
  FastPage fast_slot(uint32_t address) const;
  bool page_is_plain(uint32_t page) const;
  // Empties the cache. Must follow any change of regions, aliases, overrides,
  // acknowledge words or device windows made while accesses can follow.
  void invalidate_fast();

  // --- the bus -----------------------------------------------------------------
  // The flat page table: each page's host pointer for reads and for byte
  // stores, copied from its slot when the slot is filled and emptied with
  // the cache, so it holds one only where the slot has one (in this
  // generation); nullptr: ask the slot. One load serves the hot accesses:
  // plain bytes, where no access has any other effect.
  const uint8_t* flat_read_ptr(uint32_t address) const {
    const uint8_t* p = flat_reads_[address >> 12];
    return p ? p + (address & (PAGE - 1)) : nullptr;
  }
  uint8_t* flat_write_ptr(uint32_t address) const {
    uint8_t* p = flat_writes_[address >> 12];
    return p ? p + (address & (PAGE - 1)) : nullptr;
  }
  [[gnu::always_inline]] uint8_t read8(uint32_t address) {
    if (const uint8_t* p = flat_read_ptr(address)) return *p;
    return read8_missed(address);
  }
  [[gnu::always_inline]] void write8(uint32_t address, uint8_t value) {
    if (uint8_t* p = flat_write_ptr(address)) {
      *p = value;
      return;
    }
    write8_missed(address, value);
  }
  // The even byte before the odd one, wherever the order can be seen.
  [[gnu::always_inline]] uint16_t read16(uint32_t address) {
    if ((address & 1) == 0) {
      if (const uint8_t* p = flat_read_ptr(address)) return load16(p);
      return read16_missed(address);
    }
    const uint32_t lo = read8(address);
    const uint32_t hi = read8(address + 1);
    return uint16_t(lo | hi << 8);
  }
  [[gnu::always_inline]] void write16(uint32_t address, uint16_t value) {
    if ((address & 1) == 0) {
      if (uint8_t* p = flat_write_ptr(address)) return store16(p, value);
      return write16_missed(address, value);
    }
    write8(address, uint8_t(value));
    write8(address + 1, uint8_t(value >> 8));
  }
  [[gnu::always_inline]] uint16_t fetch_thumb(uint32_t address) { return read16(address & ~1u); }
  [[gnu::always_inline]] uint32_t read32(uint32_t address) {
    address &= ~3u;
    if (const uint8_t* p = flat_read_ptr(address)) return load32(p);
    return read32_missed(address);
  }
  // A sleep request (CPU_CTRL's page never takes a fast path) is noticed in
  // write32_slow.
  [[gnu::always_inline]] void write32(uint32_t address, uint32_t value) {
    address &= ~3u;
    if (uint8_t* p = flat_write_ptr(address)) return store32(p, value);
    write32_missed(address, value);
  }

  // The words of a block transfer (n from 1 to 16, from a multiple of 4):
  // the same as n read32 or write32 in ascending order. A run inside one
  // page of region bytes is read where it lies and stored at once, the
  // co-processor's host port takes a run of stores in one call, and a run
  // of stores into a page handed out as code is one store there; any other
  // run goes word by word.
  [[gnu::always_inline]] const void* read_block(uint32_t address, uint32_t* out, uint32_t n) {
    if (fast_paths && within_page(address, n)) {
      if (const uint8_t* p = flat_read_ptr(address)) return p;
    }
    return read_block_missed(address, out, n);
  }
  [[gnu::always_inline]] void write_block(uint32_t address, const uint32_t* in, uint32_t n) {
    if (fast_paths && within_page(address, n)) {
      if (uint8_t* p = flat_write_ptr(address)) return copy_words(p, in, n);
    }
    write_block_missed(address, in, n);
  }

  // The same for a caller that has found no flat pointer for the block.
  [[gnu::noinline]] const void* read_block_missed(uint32_t address, uint32_t* out, uint32_t n);
  [[gnu::noinline]] void write_block_missed(uint32_t address, const uint32_t* in, uint32_t n);

  // A block of stores (n words, 1 to 16, from a multiple of 4) that a device
  // takes whole without a call: the pixels of a run into the co-processor's
  // data register. True when done, as write_block would do it; false, with
  // nothing done, for any other block. `word(i)` gives word i; it is asked
  // once the block is taken. Like a store to plain bytes, it reads neither
  // the clock nor the count and gives the run loop nothing to look at: no
  // sleep request, no tick input, no change of layout.
  template <class Word>
  [[gnu::always_inline]] bool write_block_in_line(uint32_t address, uint32_t n, Word&& word) {
    const uint32_t off = address - port_data_base_;
    if (((off | (off + 4 * (n - 1))) & port_data_mask_) != 0 || !bcm) return false;
    return bcm->write_pixels(n, word);
  }

  // The host bytes for a store of `len` bytes (inside one page) into plain
  // bytes of a page handed out as code, when no decoded entry lies under
  // them: such a store is nothing but those bytes. Else nullptr.
  [[gnu::always_inline]] uint8_t* beside_code_ptr(uint32_t address, uint32_t len) const {
    const Slot& s = slots_[slot_of(address)];
    if ((s.w & STORE_FLAGS) != CODE_STORES || s.key != key_of(address)) return nullptr;
    if (decoded_over(s.translated + (address & (PAGE - 1)), len)) return nullptr;
    return store_bytes(s.w, address);
  }

  // Whether an address (after translation) lies in a region; answered from
  // the page cache when the page has a fast read path.
  [[gnu::always_inline]] bool is_mapped(uint32_t address) {
    if (flat_read_ptr(address) || fast_read_ptr(address)) return true;
    return locate(address).has_value();
  }

  // The host bytes of the page holding an address when word reads there take
  // the page cache (so the address is mapped and a fetch is a plain load),
  // else nullptr. Valid while `cache_generation` stays the same.
  [[gnu::always_inline]] const uint8_t* code_page(uint32_t address) { return slot_for(address).r; }
  // Changes whenever the page cache is emptied.
  uint64_t cache_generation() const { return generation_; }

  // The decoded code of the page holding an instruction's address in a
  // state, when word reads there take the page cache (else nullptr). Pages
  // are kept by translated address, so every view of the same memory shares
  // one, and a layout change leaves them true; every store into a page once
  // handed out (it loses the plain store path) and every commit or DMA over
  // it undoes the entries it covers, and a change of regions drops them all.
  // Handing out a new page empties the page cache.
  [[gnu::always_inline]] arm7tdmi::CodePage* code(uint32_t address, bool thumb) {
    const RecentCode& recent = recent_code_[thumb][(address / PAGE) & (RECENT_CODE - 1)];
    if (recent.key == key_of(address) && recent.page->base == recent.translated) [[likely]]
      return recent.page;
    return code_missed(address, thumb);
  }

  // The host bytes of a word for the machine's own accesses (`internal`
  // set): `read` when its reads are region bytes then, `write` when its
  // stores are; else nullptr, for the bus. Valid while `cache_generation`
  // stays the same.
  struct WordHost {
    const uint8_t* read = nullptr;
    uint8_t* write = nullptr;
  };
  WordHost internal_word(uint32_t address);

  // The byte dispatch, for accesses that the page cache does not serve.
  [[gnu::noinline]] uint8_t dispatch_read8(uint32_t address);
  [[gnu::noinline]] void dispatch_write8(uint32_t address, uint8_t value);

  // --- device services the bus performs ------------------------------------
  void nor_commit(const NorOp& op);
  void arm_ide_irq();
  void fire_ide_irq();
  void service_clickwheel();

 private:
  // The hot form of a slot: the key (generation and page) and host pointers
  // to the page's first byte, or nullptr for no fast path. A store pointer
  // with bit 0 set serves word stores only: a NOR window overlaps the page,
  // and byte stores there are command cycles for the chip. Bit 1 set: plain
  // bytes of a page handed out as code; a store there is made in them and
  // then undoes the decoded entries it covers (`code_written`).
  static constexpr uintptr_t WORD_STORES_ONLY = 1;
  static constexpr uintptr_t CODE_STORES = 2;
  static constexpr uintptr_t STORE_FLAGS = WORD_STORES_ONLY | CODE_STORES;
  struct Slot {
    uint64_t key;
    const uint8_t* r;
    uintptr_t w;
    uint32_t translated;  // the page's translated address
  };
  struct SlotIndices {
    uint32_t r;
    uint32_t w;
  };
  // A word's decision: how reads and stores of it go, with what they need.
  struct WordSlot {
    uint64_t key;
    uint8_t* r;    // Plain, DmaStatus: the word's host bytes
    uint8_t* w;    // Plain: the word's host bytes
    uint32_t ack;  // Acknowledge: the interrupt bits its read clears
    WordPath read;
    WordPath write;
    bool tick_word;  // Plain stores: they reach a word the interrupt tick reads
  };

  static size_t slot_of(uint32_t address) { return ((address >> 12) + SLOT_OFFSET[address >> 28]) & (FAST_SLOTS - 1); }
  uint64_t key_of(uint32_t address) const { return generation_ | (address & ~(PAGE - 1)); }

  const Slot& slot_for(uint32_t address) {
    const Slot& s = slots_[slot_of(address)];
    if (s.key == key_of(address)) [[likely]]
      return s;
    return fill_slot(address);
  }
  const uint8_t* fast_read_ptr(uint32_t address) {
    const Slot& s = slot_for(address);
    return s.r ? s.r + (address & (PAGE - 1)) : nullptr;
  }
  [[gnu::noinline]] const Slot& fill_slot(uint32_t address);
  [[gnu::noinline]] arm7tdmi::CodePage* code_missed(uint32_t address, bool thumb);
  // The accesses that the flat table did not serve: the slot, then the slow paths.
  [[gnu::noinline]] uint8_t read8_missed(uint32_t address);
  [[gnu::noinline]] void write8_missed(uint32_t address, uint8_t value);
  // The same once the address's slot is filled (a call apart keeps the
  // frequent path free of saved registers).
  [[gnu::noinline]] void write8_filling(uint32_t address, uint8_t value);
  [[gnu::noinline]] uint16_t read16_missed(uint32_t address);
  [[gnu::noinline]] void write16_missed(uint32_t address, uint16_t value);
  [[gnu::noinline]] uint32_t read32_missed(uint32_t address);
  [[gnu::noinline]] void write32_missed(uint32_t address, uint32_t value);
  static bool within_page(uint32_t address, uint32_t words) { return (address & (PAGE - 1)) + 4 * words <= PAGE; }
  [[gnu::noinline]] void write_block_slow(uint32_t address, const uint32_t* in, uint32_t n);
  // Whether the page of an address lies inside the co-processor's host port,
  // which takes every store there before any other step could; CPU_CTRL's
  // page aside, where a word store may ask for sleep.
  bool in_port_page(uint32_t address) const {
    const uint32_t page = address & ~(PAGE - 1);
    return bcm && page - bcm->base <= Bcm::WINDOW - PAGE && page != (CPU_CTRL & ~(PAGE - 1));
  }
  uint32_t first_holding(uint32_t translated, bool write) const;

  [[gnu::noinline]] uint32_t read32_slow(uint32_t address);
  [[gnu::noinline]] uint32_t read32_bytes(uint32_t address);
  [[gnu::noinline]] void write32_slow(uint32_t address, uint32_t value);
  // A word store as the word's decision says.
  [[gnu::always_inline]] void write32_decided(const WordSlot& slot, uint32_t address, uint32_t value);
  [[gnu::noinline]] void write32_bytes(uint32_t address, uint32_t value);
  [[gnu::noinline]] uint16_t read16_slow(uint32_t address);
  [[gnu::noinline]] void write16_slow(uint32_t address, uint16_t value);
  // Words of one page, and the same word in neighbouring pages, land apart.
  static size_t word_slot_index(uint32_t address) { return ((address >> 2) * 0x9E3779B1u) >> (32 - WORD_SLOT_BITS); }
  const WordSlot& word_slot_for(uint32_t address);
  [[gnu::noinline]] void fill_word_slot(WordSlot& slot, uint32_t address);
  void decide_word(WordSlot& slot, uint32_t address);
  bool range_is_plain(uint32_t address, uint32_t len) const;
  uint8_t* serving(uint32_t region, uint32_t translated, uint32_t len, bool write);
  bool overlaps_nor_window(uint32_t address, uint32_t len) const;
  uint8_t drive_read(uint32_t offset);
  void drive_store(uint32_t offset, uint8_t value);
  void i2c_transfer(uint8_t ctrl);
  bool is_dma_status_byte3(uint32_t address) const;
  void layout_changed();
  void find_port_data();
  // Whether a translated address lies in a page that holds one of the
  // interrupt tick's words; a store there marks the tick dirty.
  bool near_tick_words(uint32_t translated);
  void note_store(uint32_t translated) {
    if (near_tick_words(translated)) tick_dirty = true;
  }
  // A read's acknowledgements: drops the first bank's `lines`; clears the
  // completion latch in byte 3 of a PP DMA status word.
  void drop_lines(uint32_t lines) {
    if (int_pending & lines) {
      int_pending &= ~lines;
      tick_dirty |= TICK_LINES;
    }
  }
  void clear_dma_latch(uint8_t& byte3) {
    if (byte3 & DMA_STATUS_INTR_BYTE3) {
      byte3 &= ~DMA_STATUS_INTR_BYTE3;
      tick_dirty = true;
    }
  }
  // Whether the translated address lies in a page handed out as code.
  bool is_code(uint32_t translated) const {
    return (code_bits_[translated >> 18] >> ((translated >> 12) & 63)) & 1;
  }
  // Memory at translated [address, address + len) has changed.
  void code_stored(uint32_t translated, uint32_t len);
  // Whether a decoded entry lies over translated [address, address + len),
  // inside one page: the decoded pages handed out for it, in either state,
  // their lines that have held entries, then the entries. Most stores into a
  // page of code are to data beside the code, and have nothing to undo.
  bool decoded_over(uint32_t translated, uint32_t len) const {
    const uint32_t base = translated & ~(PAGE - 1), first = translated - base, last = first + len - 1;
    const uint64_t lines =
        (~uint64_t(0) >> (63 - last / arm7tdmi::CODE_LINE)) & (~uint64_t(0) << (first / arm7tdmi::CODE_LINE));
    for (const arm7tdmi::CodePage* page : handed_out_[code_.slot(translated)])
      if (page && page->base == base && (page->lines & lines) && page->decoded_in(first, last)) return true;
    return false;
  }
  // The decoded entries over [address, address + len), inside the page of a
  // slot just found with CODE_STORES, undone after a store there.
  [[gnu::always_inline]] void code_written(uint32_t address, uint32_t len) {
    const uint32_t t = slots_[slot_of(address)].translated + (address & (PAGE - 1));
    if (decoded_over(t, len)) code_.invalidate(t, len);
  }
  // The host byte of an address in a slot's store pointer.
  static uint8_t* store_bytes(uintptr_t w, uint32_t address) {
    return reinterpret_cast<uint8_t*>(w & ~STORE_FLAGS) + (address & (PAGE - 1));
  }

  static uint16_t load16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
  }
  static uint32_t load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  }
  static void store16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
  static void store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

  std::vector<Region> regions_;
  std::vector<uint8_t> region_readonly_;
  std::vector<std::string> readonly_;
  // All zero is an empty slot: no key is 0, the generation never is.
  ZeroedArray<Slot> slots_;
  ZeroedArray<SlotIndices> slot_indices_;
  ZeroedArray<WordSlot> word_slots_;
  ZeroedArray<const uint8_t*> flat_reads_;
  ZeroedArray<uint8_t*> flat_writes_;
  std::vector<uint32_t> flat_filled_;  // the pages with an entry in either table
  // The co-processor's data register: an address whose offset from the base
  // has no bit of the mask set lies in DATA or ALT_DATA. Set with each new
  // generation; no address matches while the fast paths are off, without the
  // co-processor, or where its window would meet CPU_CTRL's page.
  static constexpr uint32_t NO_PORT_BASE = 1;  // with every mask bit: never a word address
  uint32_t port_data_base_ = NO_PORT_BASE;
  uint32_t port_data_mask_ = ~0u;
  uint64_t generation_ = 0;
  // The translated pages of the tick's words, for `tick_pages_generation_`.
  std::vector<uint32_t> tick_pages_;
  uint64_t tick_pages_generation_ = 0;
  arm7tdmi::CodeCache code_{CODE_SLOTS};
  // The pages `code` handed out lately in each state, direct-mapped by the
  // address's page: for the address page `key` (as a slot's key: only this
  // generation), while the decoded page stays at `translated`.
  static constexpr size_t RECENT_CODE = 64;
  struct RecentCode {
    uint64_t key = 0;
    arm7tdmi::CodePage* page = nullptr;
    uint32_t translated = 0;
  };
  std::array<std::array<RecentCode, RECENT_CODE>, 2> recent_code_{};
  // The decoded page of each of the cache's slots, per state, once `code` has
  // handed it out: a page takes the cache's slot for it, and keeps it while
  // the page's base says so.
  ZeroedArray<std::array<arm7tdmi::CodePage*, 2>> handed_out_{CODE_SLOTS};
  std::vector<uint64_t> code_bits_ = std::vector<uint64_t>(size_t(1) << 14);  // a bit per translated page
};

}  // namespace dravenna
