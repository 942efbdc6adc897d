// One emulated iPod: the ARM7TDMI core, the address space with its devices,
// the instruction count and the clock divisor; its run loop and the
// instruments that watch it.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "capped.h"
#include "cpu.h"
#include "memory.h"

namespace dravenna {

// The program image the first layer maps as region "image".
struct EApp {
  uint32_t load_base = 0;
  uint32_t entry = 0;
  std::vector<uint8_t> image;
};

inline constexpr uint32_t IMAGE_SPAN = 0x00800000;
inline constexpr uint32_t HEAP_BASE = 0x19000000;
inline constexpr uint32_t HEAP_SIZE = 0x04000000;
inline constexpr uint64_t DEFAULT_INSTR_PER_USEC = 75;
inline constexpr uint32_t SEMIHOSTING_VECTOR = 0x08;
inline constexpr uint32_t SEMIHOSTING_SWI = 0x123456;
inline constexpr size_t SEMIHOSTING_MAX_TEXT = 4096;
inline constexpr uint32_t TICK_INSTRUCTIONS = 64;
inline constexpr size_t ENTER_LOG_CAP = 65536;
inline constexpr size_t NOVELTY_WORDS = 65536;  // 2^22 bits, one per folded 16-byte code bucket
inline constexpr size_t TICK_WORDS = 46;        // the interrupt tick's own words (interrupts.cpp)

enum class Semihosting : uint32_t {
  WriteC = 0x03,
  Write0 = 0x04,
  Write = 0x05,
  Exit = 0x18,
};
inline constexpr uint32_t SEMIHOSTING_FAILED = 0xFFFFFFFF;

// Why a run returned.
struct Stop {
  enum class Kind { BudgetExhausted, Returned, Lost, Idle, Exited };
  Kind kind = Kind::BudgetExhausted;
  uint32_t address = 0;  // where the program counter was lost

  static Stop budget_exhausted() { return {Kind::BudgetExhausted, 0}; }
  static Stop returned() { return {Kind::Returned, 0}; }
  static Stop lost(uint32_t address) { return {Kind::Lost, address}; }
  static Stop idle() { return {Kind::Idle, 0}; }
  static Stop exited() { return {Kind::Exited, 0}; }

  // The diagnostic text: the variant's name, Lost with its address in decimal.
  std::string fmt() const;
  bool operator==(const Stop&) const = default;
};

// One arrival at a watched firmware address.
struct Arrival {
  uint32_t pc;
  uint32_t lr;
  std::array<uint32_t, 4> args;
  uint64_t executed;
  bool operator==(const Arrival&) const = default;
};

class Machine {
 public:
  // The first layer: the core in System mode and the regions "image",
  // "stack" and "heap".
  Machine(const EApp& app, uint32_t ram_base, uint32_t ram_size);

  arm7tdmi::Cpu cpu;
  Memory mem;
  uint64_t executed = 0;
  uint64_t instr_per_usec = DEFAULT_INSTR_PER_USEC;
  std::array<uint32_t, 2> timer_next{};  // 0: not armed; 0xFFFFFFFF: a spent one-shot
  uint32_t exit_addr = 0;

  // Instruments.
  std::vector<uint32_t> enter_pcs;
  uint64_t enter_bloom = 0;
  Capped<Arrival> enter_log{ENTER_LOG_CAP};
  std::map<std::pair<uint32_t, uint32_t>, uint64_t> enter_callers;  // (pc, lr) -> arrivals
  std::optional<uint64_t> stop_when_idle;
  std::optional<std::map<uint32_t, uint64_t>> novelty;  // bucket address -> first execution
  std::vector<uint64_t> seen_bits;
  uint64_t last_novel = 0;
  Capped<uint8_t> console{65536};  // what the semihosting output calls printed

  // Runs at most `budget` iterations of the loop.
  Stop run(uint64_t budget);
  // Enters code at `address` with r0.. set from `args` (at most four) and the
  // link register at the exit address, then runs.
  Stop call_with(uint32_t address, std::span<const uint32_t> args, uint64_t budget);
  // Turns the first-execution bitset on (empty), replacing any earlier one.
  void arm_novelty();
  bool is_mapped(uint32_t address) { return mem.is_mapped(address); }
  // Adds a watched firmware address to the arrival log's filter.
  void watch(uint32_t address);

  // One interrupt tick: interrupt controller, PP DMA, click wheel, timers,
  // the drive's delayed completion, the IRQ offer; whole, whatever has
  // changed since the last one.
  void service_interrupts();
  // On: the run loop runs every tick whole, also where it would change
  // nothing; the form that the skipped ticks must match.
  bool full_ticks = false;

  // The "IPODSNP4" image of the machine's state; changes nothing.
  std::vector<uint8_t> snapshot() const;
  // Reads an image over this (freshly built) machine: true when it was
  // accepted and applied; false, with the machine untouched, when refused.
  bool restore(std::span<const uint8_t> image);

 private:
  struct PageGate;
  // A code page that batches may run: its host bytes and, for each 16-byte
  // bucket whose instructions need no check of the loop's own, the end of
  // the run of such buckets it lies in, as an offset in the page (for a
  // bucket left to the loop its own start, so that no instruction in it has
  // bytes ahead). Kept while the page cache's generation and the page's
  // words of the first-execution bitset stay the same (they were last found
  // so when `last_novel` was `recorded`); a generation is never 0, so a slot
  // never made matches none. With it the decoded page of each state that
  // Memory::code handed out for it in that generation, while the code
  // cache's slot still holds it (`decoded_base`). Its buckets stay as they
  // were made while `epoch` is the machine's (batch_epoch_) and the bitset's
  // words stay the same, whatever the generation. What a turn to the page
  // reads comes first, in one cache line.
  struct alignas(64) BatchPage {
    uint32_t page = 0;
    std::array<uint32_t, 2> decoded_base{};
    uint64_t generation = 0;
    uint64_t recorded = 0;
    std::array<arm7tdmi::CodePage*, 2> decoded{};
    const uint8_t* code = nullptr;
    std::array<uint64_t, 4> seen{};
    uint64_t epoch = 0;
    std::array<uint16_t, 256> run_ends{};
  };
  static constexpr uint32_t BATCH_PAGE_BITS = 8;
  // A turn of a batch into a page, remembered by the page: the page with
  // bit 0 for Thumb, its batch page (a slot of batch_pages_) and the decoded
  // page handed out for it in the state, with that page's base then. True
  // while `turn_stamp_` stays what it was and the decoded page keeps its
  // base: the stamp moves on with every batch page made and whenever a
  // batch finds the page cache's generation or the record moved on.
  struct Turn {
    uint32_t key = 0;
    uint32_t base = 0;
    uint64_t stamp = 0;  // stamps begin at 1: a turn never made matches none
    arm7tdmi::CodePage* code = nullptr;
    uint32_t slot = 0;
  };
  static constexpr uint32_t TURN_BITS = 6;

  // The batch page holding pc, or nullptr when the page cache does not serve
  // its fetches; made into the slot `p` when that holds another.
  BatchPage* batch_page(uint32_t pc);
  // The same when that slot holds it already; else nullptr.
  BatchPage* known_batch_page(uint32_t pc);
  BatchPage& batch_slot(uint32_t pc);
  const uint64_t* seen_words(uint32_t pc) const;  // the page's words of the bitset, when armed
  [[gnu::noinline]] BatchPage* make_batch_page(BatchPage& p, uint32_t pc, const uint64_t* seen);
  // Services the semihosting call whose SWI has just been taken; true for
  // the exit call.
  bool semihost();
  // Runs the instructions from r15 on that need no per-iteration check
  // beyond their bucket of the page, the sleep request and the clock, at most
  // `budget` and never past the next tick or the idle stop; returns how many
  // ran (0: none qualify), with the clock's quotient and remainder moved on
  // past them.
  uint64_t run_page(uint64_t budget, bool ticking, uint64_t& quotient, uint64_t& remainder, uint64_t divisor);
  void sleep_skip();
  // The run loop's tick: service_interrupts, which leaves what the marks
  // since the last one (Memory::tick_dirty) show unchanged as it is.
  void tick();
  void note_arrival(uint32_t pc);
  class TickWords;
  void run_pp_dma(TickWords& words);
  void run_timers(TickWords& words, uint32_t now);
  // What the passed-over ticks up to the one that sees the clock at `now`
  // leave of the timers that only re-arm (TickLeft::rearm).
  void rearm_timers(uint32_t now);
  void note_tick(uint32_t now, bool irq);
  bool tick_idle(uint64_t icount, bool irq_masked) const;
  uint64_t idle_span(uint64_t quotient, uint64_t divisor) const;

  std::array<BatchPage, size_t(1) << BATCH_PAGE_BITS> batch_pages_{};
  std::array<Turn, size_t(1) << TURN_BITS> turns_{};
  uint64_t turn_stamp_ = 1;
  // The generation and the record that the stamp was last moved on for.
  uint64_t turn_generation_ = 0;
  uint64_t turn_recorded_ = 0;
  Turn& turn_slot(uint32_t pc) { return turns_[(pc / PAGE) & ((1u << TURN_BITS) - 1)]; }
  // Moves the stamp on when the page cache's generation or the record
  // changed since it last did.
  void check_turns() {
    if (mem.cache_generation() == turn_generation_ && last_novel == turn_recorded_) [[likely]]
      return;
    turn_generation_ = mem.cache_generation();
    turn_recorded_ = last_novel;
    ++turn_stamp_;
  }
  // The addresses the batch pages leave to the loop, and whether the
  // first-execution record is on, as the last run began; a run that finds
  // any of them changed moves the epoch on (note_batch_exclusions).
  uint64_t batch_epoch_ = 0;
  uint32_t batch_exit_ = 0;
  std::vector<uint32_t> batch_watched_;
  bool batch_record_ = false;
  void note_batch_exclusions();
  // The host bytes of the words the interrupt tick reads and stores on its
  // own account, kept while the page cache's generation stays the same.
  uint64_t tick_generation_ = 0;
  std::array<Memory::WordHost, TICK_WORDS> tick_words_{};
  bool tick_words_plain_ = false;  // all of them: the tick's own reads have no effects
  // What the last whole tick left. A tick changes nothing while nothing has
  // marked it dirty (Memory::tick_dirty), no deadline has come, and no IRQ
  // is offered that the core would take; nothing but the re-arming of a
  // repeating timer whose line is already raised: the tick that finds it
  // due arms it a period after its own clock. One that repeats faster than
  // the ticks come is due at each of them, so of the ticks passed over the
  // last one's clock alone decides; a batch runs up to the deadline of a
  // slower one, which the loop's tick then re-arms.
  // A whole tick that finds nothing marked but a dropped line takes the
  // interrupt controller's state from here and leaves the PP DMA and the
  // click wheel, unless one of its deadlines has come, as they are.
  struct TickLeft {
    uint32_t usec_due = 0;    // the nearest deadline in microseconds that needs a whole tick
    uint32_t batch_due = 0;   // the nearest a batch may not pass: usec_due or a slower re-arming timer's
    uint64_t icount_due = 0;  // the click wheel's next scripted step
    bool irq = false;         // an enabled line is pending
    uint8_t rearm = 0;        // bit i: TIMER1 + i only re-arms, with period[i]
    uint8_t every = 0;        // bit i: and is due at every tick
    std::array<uint32_t, 2> period{};
    uint32_t enabled = 0, enabled_hi = 0, forced = 0, forced_hi = 0;  // the controller's state words
    uint32_t pending = 0, pending_hi = 0;  // what the status words were made of
  } tick_left_;
};

// The second layer: the PP5021C's memory map, seeds, SoC registers and
// aliases. Adds each part only when it is missing, so a second call changes
// nothing but repeats the seed stores.
void map_hardware(Machine& machine);

}  // namespace dravenna
