// Batch execution of decoded code. The gate hands out decoded pages
// (code_cache.h) in place of words; an entry's link executes its handler
// inline and jumps straight to the link of the next entry. Between links
// travel the entry, r15 as the instruction sees it and the count, so that
// nothing is fetched, decoded or checked per instruction that decode could
// settle: the condition (AL needs no test), whether an operand is r15,
// rotated immediates, branch displacements. N, Z, C and V stay apart
// (Cpu::apart) for the whole batch and the CPSR word is packed only where an
// instruction reads it whole. The gate is asked where control arrives other
// than by falling through within a page.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <tuple>
#include <type_traits>
#include <utility>

#include "arm_decode.h"
#include "batch.h"
#include "code_cache.h"
#include "cpu.h"
#include "thumb_decode.h"

namespace arm7tdmi::decoded {

// The page key of no page: page keys are page addresses with bit 0 for
// Thumb, so bit 1 is never set in one.
inline constexpr uint32_t NO_PAGE = 2;

template <class B, class G>
struct Thread : batch::Thread<B, G> {
  uint64_t chain_cap = 0;  // the latest chain_end a gate's reach may give the chain
  CodePage* page = nullptr;  // the page being run
  // The last page handed out in each state, and the page of r15 it was
  // handed out for, with bit 0 for Thumb: interworking code goes back and
  // forth between two.
  CodePage* pages[2] = {};
  uint32_t keys[2] = {NO_PAGE, NO_PAGE};
  // Where the chain ended: r15 between steps, and whether the last
  // instruction may have stored.
  uint32_t pc = 0;
  bool stored = false;
};

// e: the entry; pc: r15 as the instruction sees it (its address + 4 or + 2);
// left: instructions the chain may still run, this one included.
template <class B, class G>
using Link = void (*)(Cpu&, Thread<B, G>&, Decoded* e, uint32_t pc, uint64_t left);

template <class B, class G>
ErasedLink erase(Link<B, G> link) {
  return reinterpret_cast<ErasedLink>(link);
}

template <class B, class G>
[[gnu::always_inline]] inline void dispatch(Cpu& cpu, Thread<B, G>& t, Decoded* e, uint32_t pc, uint64_t left) {
  return reinterpret_cast<Link<B, G>>(e->link)(cpu, t, e, pc, left);
}

// A decoded ARM instruction as its handler sees it: the fields and value
// that decode took out of the word, r15 from the batch, the flags apart.
// Without ReadsPc no operand is r15.
template <bool ReadsPc>
struct ArmEntry {
  static constexpr bool flags_apart = true;
  const Decoded& e;
  uint32_t r15;

  uint32_t rd() const { return e.fields[0]; }
  uint32_t rn() const { return e.fields[1]; }
  uint32_t rm() const { return e.fields[2]; }
  uint32_t rs() const { return e.fields[3]; }
  uint32_t amount() const { return e.fields[3]; }

  uint32_t pc(const Cpu&) const { return r15; }
  uint32_t operand(const Cpu& cpu, uint32_t n) const { return ReadsPc && n == 15 ? r15 + 4 : cpu.regs[n]; }
  uint32_t operand_late(const Cpu& cpu, uint32_t n) const { return ReadsPc && n == 15 ? r15 + 8 : cpu.regs[n]; }

  uint32_t immediate() const { return e.value; }
  bool rotated() const { return e.fields[3] != 0; }
  uint32_t offset12() const { return e.value; }
  uint32_t offset8() const { return e.value; }
  uint32_t displacement() const { return e.value; }
  uint32_t list() const { return e.value & 0xFFFF; }
  uint32_t span() const { return e.value >> 16; }
};

// A decoded Thumb instruction as its handler sees it: the halfword (with
// the bits its link fixes), the low registers in bits 2-0 and 5-3 and the
// value that decode took out of it, r15 from the batch, the flags apart.
template <bool ReadsPc>
struct ThumbEntry : thumb::Half {
  static constexpr bool flags_apart = true;
  const Decoded& e;
  uint32_t r15;

  uint32_t low_register(int low) const {
    return low == 0 ? e.fields[2] : low == 3 ? e.fields[3] : thumb::low_register(h, low);
  }
  uint32_t pc(const Cpu&) const { return r15; }
  uint32_t operand(const Cpu& cpu, uint32_t n) const { return ReadsPc && n == 15 ? r15 + 2 : cpu.regs[n]; }
  uint32_t aligned_pc(const Cpu&) const { return (r15 + 2) & ~3u; }
  uint32_t condition_displacement() const { return e.value; }
  uint32_t branch_displacement() const { return e.value; }
  uint32_t long_displacement() const { return e.value; }
  uint32_t long_offset() const { return e.value; }
  uint32_t count() const { return e.value; }
};

// What a handler may do besides its registers and flags: write r15 (every
// write sets pc_written), store, access memory at all, or change the state
// (BX, which always writes r15 too).
struct Effects {
  bool writes_pc;
  bool stores;
  bool accesses;
  bool switches = false;
};

// ARM words that run as one step does, with the CPSR word whole: the PSR
// transfers (but for those with links of their own, psr_form_index), the
// exceptions, the user-bank block transfers and CPSR restores, and (by word,
// below) data processing into r15.
constexpr bool arm_rare_key(uint32_t key) {
  using arm::Slot;
  switch (arm::slot_table[key]) {
    case Slot::DataProcessing: return arm::is_test_opcode(key) && !arm::key_bit(key, 20);
    case Slot::BlockDataTransfer: return arm::key_bit(key, 22);
    case Slot::SoftwareInterrupt:
    case Slot::Undefined:
    case Slot::CoprocessorTransfer:
    case Slot::CoprocessorOperation: return true;
    default: return false;
  }
}

constexpr bool arm_rare(uint32_t key, uint32_t w) {
  using arm::Slot;
  switch (arm::slot_table[key]) {
    case Slot::BranchExchangeOrMsr: return !arm::is_branch_exchange(w);
    case Slot::SwapOrMrs: return !arm::is_swap(w);
    case Slot::DataProcessing: return arm_rare_key(key) || (!arm::is_test_opcode(key) && arm::Word{w}.rd() == 15);
    default: return arm_rare_key(key);
  }
}

// Data processing never writes r15 here: those words are rare.
constexpr Effects arm_effects(uint32_t key) {
  using arm::Slot;
  const bool pre = arm::key_bit(key, 24), writeback = arm::key_bit(key, 21), load = arm::key_bit(key, 20);
  switch (arm::slot_table[key]) {
    case Slot::DataProcessing: return {false, false, false};
    case Slot::SingleDataTransfer:
    case Slot::HalfwordTransfer: return {load || !pre || writeback, !load, true};
    case Slot::BlockDataTransfer: return {load || writeback, !load, true};
    case Slot::SwapOrMrs: return {true, true, true};
    case Slot::BranchExchangeOrMsr: return {true, false, false, true};
    default: return {true, false, false};
  }
}

// Whether the word reads r15 as an operand or a stored value.
constexpr bool arm_reads_pc(uint32_t key, uint32_t w) {
  using arm::Slot;
  const arm::Word in{w};
  const bool immediate = arm::key_bit(key, 25), load = arm::key_bit(key, 20);
  const auto pc = [](uint32_t r) { return r == 15; };
  switch (arm::slot_table[key]) {
    case Slot::DataProcessing:
      return pc(in.rn()) || (!immediate && (pc(in.rm()) || (arm::key_bit(key, 4) && pc(in.rs()))));
    case Slot::Multiply: return pc(in.rm()) || pc(in.rs()) || pc(in.rd());  // bits 15-12: the addend
    case Slot::MultiplyLong: return pc(in.rm()) || pc(in.rs()) || pc(in.rd()) || pc(in.rn());
    case Slot::SwapOrMrs: return pc(in.rn()) || pc(in.rm());
    case Slot::SingleDataTransfer: return pc(in.rn()) || (immediate && pc(in.rm())) || (!load && pc(in.rd()));
    case Slot::HalfwordTransfer:
      return pc(in.rn()) || (!arm::key_bit(key, 22) && pc(in.rm())) || (!load && pc(in.rd()));
    case Slot::BlockDataTransfer: return pc(in.rn()) || (!load && (in.list() & 0x8000));
    case Slot::BranchExchangeOrMsr: return pc(in.rm());
    default: return true;
  }
}

// The fields of an ARM word for ArmEntry: the fourth is the shift amount for
// an immediate shift, else bits 11-8 (Rs, or a data-processing rotation).
constexpr std::array<uint8_t, 4> arm_fields(uint32_t key, uint32_t w) {
  using arm::Slot;
  const arm::Word in{w};
  const Slot slot = arm::slot_table[key];
  const bool immediate_shift = (slot == Slot::DataProcessing && !arm::key_bit(key, 25) && !arm::key_bit(key, 4)) ||
                               (slot == Slot::SingleDataTransfer && arm::key_bit(key, 25));
  return {uint8_t(in.rd()), uint8_t(in.rn()), uint8_t(in.rm()), uint8_t(immediate_shift ? in.amount() : in.rs())};
}

constexpr uint32_t arm_value(uint32_t key, uint32_t w) {
  using arm::Slot;
  const arm::Word in{w};
  const bool immediate = arm::key_bit(key, 25);
  switch (arm::slot_table[key]) {
    case Slot::DataProcessing: return immediate ? in.immediate() : 0;
    case Slot::SingleDataTransfer: return immediate ? 0 : in.offset12();
    case Slot::HalfwordTransfer: return arm::key_bit(key, 22) ? in.offset8() : 0;
    case Slot::BlockDataTransfer: return in.list() | in.span() << 16;
    case Slot::Branch: return in.displacement();
    default: return 0;
  }
}

constexpr bool thumb_rare_index(uint32_t index) {
  const uint32_t key = index >> 2;
  const thumb::Format format = thumb::format_table[key];
  return format == thumb::Format::Undefined || (format == thumb::Format::ConditionalBranch && (key & 15) >= 14);
}

constexpr Effects thumb_effects(uint32_t index) {
  using thumb::Format;
  switch (thumb::format_table[index >> 2]) {
    case Format::PcRelativeLoad:
    case Format::LoadStoreRegisterOffset:
    case Format::LoadStoreSignExtended:
    case Format::LoadStoreImmediate:
    case Format::LoadStoreHalfword:
    case Format::SpRelative:
    case Format::PushPop:
    case Format::Multiple: return {batch::thumb_may_write_pc(index), batch::thumb_may_store(index), true};
    default: return {batch::thumb_may_write_pc(index), false, false, batch::thumb_may_switch(index)};
  }
}

// Which formats read r15 always, never, or depending on the halfword.
enum class PcUse : uint8_t { Never, Always, ByWord };

constexpr PcUse thumb_pc_use(uint32_t key) {
  using thumb::Format;
  switch (thumb::format_table[key]) {
    case Format::HiRegisterOps:
    case Format::Multiple: return PcUse::ByWord;
    case Format::PcRelativeLoad:
    case Format::ConditionalBranch:
    case Format::Branch:
    case Format::LongBranch: return PcUse::Always;
    case Format::LoadAddress: return (key & 8) ? PcUse::Never : PcUse::Always;
    default: return PcUse::Never;
  }
}

constexpr bool thumb_reads_pc(uint32_t h) {
  switch (thumb_pc_use(h >> 8)) {
    case PcUse::Never: return false;
    case PcUse::Always: return true;
    default:
      if (thumb::format_table[h >> 8] == thumb::Format::Multiple) return (h & 0xFF) == 0;  // STMIA {} stores r15
      return ((h >> 3) & 15) == 15 || (((h >> 4) & 8) | (h & 7)) == 15;
  }
}

constexpr uint32_t thumb_value(uint32_t h) {
  using thumb::Format;
  const thumb::Half in{h};
  switch (thumb::format_table[h >> 8]) {
    case Format::ConditionalBranch: return in.condition_displacement();
    case Format::Branch: return in.branch_displacement();
    case Format::LongBranch: return (h & 0x800) ? in.long_offset() : in.long_displacement();
    case Format::PushPop:
    case Format::Multiple: return in.count();
    default: return 0;
  }
}

// A Thumb entry's halfword, in its first two fields.
inline uint32_t halfword(const Decoded& e) { return e.fields[0] | uint32_t(e.fields[1]) << 8; }

// The gate's hooks; the optional ones are there when the gate declares them.
template <class G>
[[gnu::always_inline]] inline void accessing(G& gate, uint32_t pc, uint64_t done) {
  if constexpr (requires { gate.accessing(pc, done); }) gate.accessing(pc, done);
}

template <bool AfterStore, class G>
[[gnu::always_inline]] inline bool admit(G& gate, uint32_t pc, uint64_t done) {
  if constexpr (AfterStore && requires { gate.admit_after_store(pc, done); })
    return gate.admit_after_store(pc, done);
  else
    return gate.admit(pc, done);
}

// Whether the gate asks after every instruction that accessed memory, not
// only after stores.
template <class G>
inline constexpr bool checks_accesses = requires(G& gate, uint32_t pc, uint64_t done) {
  gate.admit_after_access(pc, done);
};

template <class G>
[[gnu::always_inline]] inline bool admit_after_store(G& gate, uint32_t pc, uint64_t done) {
  if constexpr (checks_accesses<G>)
    return gate.admit_after_access(pc, done);
  else if constexpr (requires { gate.admit_after_store(pc, done); })
    return gate.admit_after_store(pc, done);
  else
    return true;
}

template <class B, class G>
[[gnu::always_inline]] inline void park(Thread<B, G>& t, uint32_t pc, bool stored) {
  t.pc = pc;
  t.left = 0;
  t.stored = stored;
}

template <class B, class G>
[[gnu::always_inline]] inline void refuse(Thread<B, G>& t, uint32_t pc, uint64_t left) {
  t.pc = pc;
  t.left = left;
  t.refused = true;
}

template <bool Thumb, class B, class G>
void undecoded(Cpu& cpu, Thread<B, G>& t, Decoded* e, uint32_t pc, uint64_t left);
template <bool Thumb, class B, class G>
void page_end(Cpu& cpu, Thread<B, G>& t, Decoded* e, uint32_t pc, uint64_t left);

// Control arrives at `pc` (r15 between steps) other than by falling through
// within a page: the gate is asked, the page found, and its entry run. The
// state is the CPSR's unless the instruction before could not change it.
enum class State : uint8_t { Arm, Thumb, Cpsr };

template <class B, class G>
[[gnu::always_inline]] inline void run_entry(Cpu& cpu, Thread<B, G>& t, uint32_t at, bool thumb, uint64_t left) {
  cpu.pc_written = false;
  t.page = t.pages[thumb];
  Decoded* e = &t.page->entries[(at & (CODE_PAGE - 1)) >> (thumb ? 1 : 2)];
  return dispatch(cpu, t, e, at + (thumb ? 2 : 4), left);
}

// Entering a page other than the last one of the state: the gate hands it
// out, and the batch claims it if another batch decoded it. False when the
// gate has no decoded page there.
template <class B, class G>
[[gnu::always_inline]] inline bool take_page(Thread<B, G>& t, uint32_t at, bool thumb) {
  CodePage* page = t.gate.code(at, thumb);
  if (!page) return false;
  const ErasedLink mine = thumb ? erase<B, G>(&undecoded<true, B, G>) : erase<B, G>(&undecoded<false, B, G>);
  if (page->undecoded != mine) [[unlikely]]
    page->claim(mine, thumb ? erase<B, G>(&page_end<true, B, G>) : erase<B, G>(&page_end<false, B, G>));
  t.pages[thumb] = page;
  t.keys[thumb] = (at & ~(CODE_PAGE - 1)) | uint32_t(thumb);
  return true;
}

template <class B, class G>
[[gnu::noinline]] void turn_to(Cpu& cpu, Thread<B, G>& t, uint32_t pc, uint32_t at, bool thumb, uint64_t left) {
  if (!take_page(t, at, thumb)) return refuse(t, pc, left);
  return run_entry(cpu, t, at, thumb, left);
}

template <bool Thumb, class B, class G>
void turn_gate(Cpu& cpu, Thread<B, G>& t, uint32_t pc, uint32_t at, uint64_t left);

// The chain ends where falling through must be asked again, or at its cap;
// the count done so far stays what it was. False when the gate leaves the
// instruction at `at` to the loop.
template <class B, class G>
[[gnu::always_inline]] inline bool reach_on(Thread<B, G>& t, uint32_t at, bool thumb, uint64_t& left) {
  const uint64_t done = t.chain_end - left;
  const int64_t bytes = int64_t(t.gate.reach(at, done));
  if (bytes < (thumb ? 2 : 4)) return false;
  left = std::min(uint64_t(bytes) >> (thumb ? 1 : 2), t.chain_cap - done);
  t.chain_end = done + left;
  return true;
}

// Whether the chain's count ran out where the gate's reach ended, short of
// its cap: the chain then goes on by arriving there, as it would have from
// a new one.
template <class B, class G>
[[gnu::always_inline]] inline bool reach_ended(const Thread<B, G>& t) {
  if constexpr (requires { t.gate.reach(0u, uint64_t(0)); })
    return t.chain_end != t.chain_cap;
  else
    return false;
}

// The gate asked where control arrives at `pc`, the instruction at `at`:
// false when the chain ends there, parked or refused, or goes on through a
// turn of the gate. A gate that tells how far the batch may fall through may
// shorten the chain. WrotePc: the instruction before wrote r15 without
// setting pc_written, which is set where the chain ends. InPage: `at` lies
// in the page being run, which the gate holds (a gate holds whole pages).
template <bool AfterStore, bool WrotePc = false, bool InPage = false, class B, class G>
[[gnu::always_inline]] inline bool arrive(Cpu& cpu, Thread<B, G>& t, uint32_t pc, uint32_t at, bool thumb,
                                          uint64_t& left) {
  if (left == 0 && !reach_ended(t)) {
    if constexpr (WrotePc) cpu.pc_written = true;
    park(t, pc, AfterStore);
    return false;
  }
  if constexpr (requires { t.gate.reach(at, left); }) {
    if (AfterStore && !admit_after_store(t.gate, pc, t.chain_end - left)) [[unlikely]] {
      if constexpr (WrotePc) cpu.pc_written = true;
      refuse(t, pc, left);
      return false;
    }
    // A gate that must move to answer for another page does so out of line,
    // so that no link saves registers for it.
    if constexpr (!InPage && requires { t.gate.holds(at); }) {
      if (!t.gate.holds(at)) [[unlikely]] {
        if constexpr (WrotePc) cpu.pc_written = true;
        if (thumb)
          turn_gate<true>(cpu, t, pc, at, left);
        else
          turn_gate<false>(cpu, t, pc, at, left);
        return false;
      }
    }
    if (!reach_on(t, at, thumb, left)) [[unlikely]] {
      if constexpr (WrotePc) cpu.pc_written = true;
      refuse(t, pc, left);
      return false;
    }
  } else {
    if (!admit<AfterStore>(t.gate, pc, t.chain_end - left)) [[unlikely]] {
      if constexpr (WrotePc) cpu.pc_written = true;
      refuse(t, pc, left);
      return false;
    }
  }
  return true;
}

template <bool AfterStore, State S, bool WrotePc = false, class B, class G>
[[gnu::always_inline]] inline void enter(Cpu& cpu, Thread<B, G>& t, uint32_t pc, uint64_t left) {
  const bool thumb = S == State::Cpsr ? (cpu.cpsr & CPSR_T) != 0 : S == State::Thumb;
  const uint32_t at = pc & (thumb ? ~1u : ~3u);
  if (!arrive<AfterStore, WrotePc>(cpu, t, pc, at, thumb, left)) return;
  if (((at & ~(CODE_PAGE - 1)) | uint32_t(thumb)) != t.keys[thumb]) [[unlikely]] {
    if constexpr (WrotePc) cpu.pc_written = true;
    return turn_to(cpu, t, pc, at, thumb, left);
  }
  return run_entry(cpu, t, at, thumb, left);
}

// Falling through to where the gate's reach ended: the next instruction is
// arrived at, out of line. A link's own arguments, so that none moves for it.
template <bool AfterStore, bool Thumb, class B, class G>
[[gnu::noipa]] void past_reach(Cpu& cpu, Thread<B, G>& t, Decoded*, uint32_t pc, uint64_t left) {
  return enter<AfterStore, Thumb ? State::Thumb : State::Arm>(cpu, t, pc, left);
}

// The gate moved to another page: what arriving asks after it, and the
// page's entry, in one call. The gate was admitted before it moved, and
// moving changes nothing it admits by.
template <bool Thumb, class B, class G>
[[gnu::noinline]] void turn_page(Cpu& cpu, Thread<B, G>& t, uint32_t pc, uint32_t at, uint64_t left) {
  if (!t.gate.turn_to(at) || !reach_on(t, at, Thumb, left)) return refuse(t, pc, left);
  if (((at & ~(CODE_PAGE - 1)) | uint32_t(Thumb)) != t.keys[Thumb] && !take_page(t, at, Thumb))
    return refuse(t, pc, left);
  return run_entry(cpu, t, at, Thumb, left);
}

// The gate moved to the page, which it knew with its decoded page `page`
// already: the reach, and the entry, with no call but the jumps onward, so
// that nothing is saved for one.
template <bool Thumb, class B, class G>
[[gnu::always_inline]] inline void turned(Cpu& cpu, Thread<B, G>& t, uint32_t pc, uint32_t at, uint64_t left,
                                          CodePage* page) {
  if (!reach_on(t, at, Thumb, left)) [[unlikely]]
    return refuse(t, pc, left);
  if (page->undecoded != erase<B, G>(&undecoded<Thumb, B, G>)) [[unlikely]]
    return turn_to(cpu, t, pc, at, Thumb, left);
  t.pages[Thumb] = page;
  t.keys[Thumb] = (at & ~(CODE_PAGE - 1)) | uint32_t(Thumb);
  return run_entry(cpu, t, at, Thumb, left);
}

// Where the gate knows the page from a turn it made before, and else where
// it finds the page among those it knows (`turn_found`).
template <bool Thumb, class B, class G>
[[gnu::noinline]] void turn_found(Cpu& cpu, Thread<B, G>& t, uint32_t pc, uint32_t at, uint64_t left) {
  CodePage* page = t.gate.turn_found(at, Thumb);
  if (!page) [[unlikely]]
    return turn_page<Thumb>(cpu, t, pc, at, left);
  return turned<Thumb>(cpu, t, pc, at, left, page);
}

template <bool Thumb, class B, class G>
[[gnu::noinline]] void turn_gate(Cpu& cpu, Thread<B, G>& t, uint32_t pc, uint32_t at, uint64_t left) {
  CodePage* page = t.gate.turn_known(at, Thumb);
  if (!page) [[unlikely]]
    return turn_found<Thumb>(cpu, t, pc, at, left);
  return turned<Thumb>(cpu, t, pc, at, left, page);
}

// After a handler: a written r15 enters its target, else the next entry runs.
template <bool Thumb, Effects E, class B, class G>
[[gnu::always_inline]] inline void after(Cpu& cpu, Thread<B, G>& t, Decoded* e, uint32_t pc, uint64_t left) {
  constexpr bool checked = E.stores || (E.accesses && checks_accesses<G>);
  --left;
  if constexpr (E.switches) {
    // Each state's entry with its own constants.
    if (cpu.pc_written) {
      if (cpu.cpsr & CPSR_T) return enter<checked, State::Thumb>(cpu, t, cpu.regs[15], left);
      return enter<checked, State::Arm>(cpu, t, cpu.regs[15], left);
    }
  } else if constexpr (E.writes_pc) {
    if (cpu.pc_written) return enter<checked, Thumb ? State::Thumb : State::Arm>(cpu, t, cpu.regs[15], left);
  }
  if (left == 0) [[unlikely]] {
    if (reach_ended(t)) return past_reach<checked, Thumb>(cpu, t, e, pc, left);
    return park(t, pc, checked);
  }
  if constexpr (checked) {
    if (!admit_after_store(t.gate, pc, t.chain_end - left)) [[unlikely]]
      return refuse(t, pc, left);
  }
  return dispatch(cpu, t, e + 1, pc + (Thumb ? 2 : 4), left);
}

// A bus may hand out the host bytes of an address (`flat_read_ptr`,
// `flat_write_ptr`; nullptr where it cannot) where an access is nothing but
// those bytes: no device, no effect a gate must be asked about. They come a
// CODE_PAGE at a time: the bytes of one address go on to its page's end.
template <class B>
concept FlatPointers = requires(B& bus, uint32_t address) {
  { bus.flat_read_ptr(address) } -> std::convertible_to<const uint8_t*>;
  { bus.flat_write_ptr(address) } -> std::convertible_to<uint8_t*>;
};

// The bus of an attempt at a handler that makes one access: it serves only
// the host bytes, and where there are none it makes no access and says so.
// A store it could not make is kept (where, what, how many bytes) for the
// whole bus to make.
template <FlatPointers B>
struct Attempt {
  B& bus;
  bool missed = false;
  uint32_t store_size = 0;  // 0: no store kept
  uint32_t store_address = 0;
  uint32_t store_value = 0;

  uint8_t read8(uint32_t a) {
    if (const uint8_t* p = bus.flat_read_ptr(a)) return *p;
    missed = true;
    return 0;
  }
  uint16_t read16(uint32_t a) {
    const uint8_t* p = bus.flat_read_ptr(a);
    if (!p || (a & 1)) return miss();
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
  }
  uint32_t read32(uint32_t a) {
    const uint8_t* p = bus.flat_read_ptr(a & ~3u);
    if (!p) return miss();
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  }
  void write8(uint32_t a, uint8_t v) {
    if (uint8_t* p = bus.flat_write_ptr(a)) *p = v;
    else keep(1, a, v);
  }
  void write16(uint32_t a, uint16_t v) {
    uint8_t* p = bus.flat_write_ptr(a);
    if (!p || (a & 1)) keep(2, a, v);
    else std::memcpy(p, &v, 2);
  }
  void write32(uint32_t a, uint32_t v) {
    if (uint8_t* p = bus.flat_write_ptr(a & ~3u)) std::memcpy(p, &v, 4);
    else keep(4, a, v);
  }

 private:
  uint32_t miss() {
    missed = true;
    return 0;
  }
  void keep(uint32_t size, uint32_t a, uint32_t v) {
    missed = true;
    store_size = size;
    store_address = a;
    store_value = v;
  }
};

// An attempted store that found no host bytes: the attempt has left the
// registers as the handler leaves them, so only the store is left to make,
// over the whole bus, as the handler makes it.
template <bool Thumb, uint32_t Size, Effects E, class B, class G>
[[gnu::noinline]] void store_over_bus(Cpu& cpu, Thread<B, G>& t, Decoded* e, uint32_t pc, uint64_t left,
                                      uint64_t store) {
  const uint32_t address = uint32_t(store), value = uint32_t(store >> 32);
  if constexpr (Size == 1)
    t.bus.write8(address, uint8_t(value));
  else if constexpr (Size == 2)
    t.bus.write16(address, uint16_t(value));
  else
    t.bus.write32(address, value);
  return after<Thumb, E>(cpu, t, e, pc, left);
}

// A bus may hand out the host bytes for a store that is nothing but them in
// a page its flat pointers leave out (`beside_code_ptr`: data beside
// decoded code, where no decoded entry lies under the store); such a store
// then goes on as one into host bytes does. Asked here, out of the links,
// so that they stay small.
template <bool Thumb, uint32_t Size, Effects E, class B, class G>
[[gnu::noinline]] void store_missed(Cpu& cpu, Thread<B, G>& t, Decoded* e, uint32_t pc, uint64_t left,
                                    uint64_t store) {
  if constexpr (requires { t.bus.beside_code_ptr(pc, Size); }) {
    const uint32_t address = uint32_t(store) & ~(Size == 4 ? 3u : 0u), value = uint32_t(store >> 32);
    if (Size != 2 || (address & 1) == 0) {
      if (uint8_t* p = t.bus.beside_code_ptr(address, Size)) {
        if constexpr (Size == 1) {
          *p = uint8_t(value);
        } else if constexpr (Size == 2) {
          const uint16_t half = uint16_t(value);
          std::memcpy(p, &half, 2);
        } else {
          std::memcpy(p, &value, 4);
        }
        return after<Thumb, Effects{E.writes_pc, false, false}>(cpu, t, e, pc, left);
      }
    }
  }
  return store_over_bus<Thumb, Size, E>(cpu, t, e, pc, left, store);
}

template <bool Thumb, Effects E, class B, class G>
[[gnu::always_inline]] inline void make_kept_store(Cpu& cpu, Thread<B, G>& t, Decoded* e, uint32_t pc, uint64_t left,
                                                   const Attempt<B>& attempt) {
  const uint64_t store = uint64_t(attempt.store_value) << 32 | attempt.store_address;
  switch (attempt.store_size) {
    case 1: return store_missed<Thumb, 1, E>(cpu, t, e, pc, left, store);
    case 2: return store_missed<Thumb, 2, E>(cpu, t, e, pc, left, store);
    default: return store_missed<Thumb, 4, E>(cpu, t, e, pc, left, store);
  }
}

// The ARM transfers of one register, which make exactly one access; over a
// bus with host bytes they are attempted first. What they write besides
// memory: Rd when they load, Rn when they write back.
constexpr bool arm_attempted(uint32_t key) {
  return arm::slot_table[key] == arm::Slot::SingleDataTransfer || arm::slot_table[key] == arm::Slot::HalfwordTransfer;
}
struct Writes {
  bool rd;
  bool rn;
};
constexpr Writes arm_transfer_writes(uint32_t key) {
  const bool pre = arm::key_bit(key, 24), writeback = arm::key_bit(key, 21);
  return {arm::key_bit(key, 20), !pre || writeback};
}

// An attempt that missed: the handler over the whole bus.
template <auto Handler, Effects E, bool ReadsPc, class B, class G>
[[gnu::noinline]] void arm_link_missed(Cpu& cpu, Thread<B, G>& t, Decoded* e, uint32_t pc, uint64_t left) {
  Handler(cpu, t.bus, ArmEntry<ReadsPc>{*e, pc});
  return after<false, E>(cpu, t, e, pc, left);
}

// Attempted: on the host bytes alone the gate has nothing to hear of before
// or after, and there is no call, so the link saves few registers; a miss
// puts back the registers the handler wrote and runs it again out of line.
template <auto Handler, auto Attempted, Writes W, Effects E, bool ReadsPc, class B, class G>
[[gnu::no_icf, gnu::noclone]] void arm_link(Cpu& cpu, Thread<B, G>& t, Decoded* e, uint32_t pc, uint64_t left) {
  if (cpu.pc_written) __builtin_unreachable();
  if constexpr (!std::is_same_v<decltype(Attempted), std::nullptr_t>) {
    const uint32_t rd = e->fields[0], rn = e->fields[1];
    const uint32_t old_rd = W.rd ? cpu.regs[rd] : 0, old_rn = W.rn ? cpu.regs[rn] : 0;
    Attempt<B> attempt{t.bus};
    Attempted(cpu, attempt, ArmEntry<ReadsPc>{*e, pc});
    if (attempt.missed) [[unlikely]] {
      accessing(t.gate, pc - 4, t.chain_end - left);
      if (attempt.store_size) return make_kept_store<false, E>(cpu, t, e, pc, left, attempt);
      if constexpr (W.rn) cpu.regs[rn] = old_rn;
      if constexpr (W.rd) cpu.regs[rd] = old_rd;
      cpu.pc_written = false;
      return arm_link_missed<Handler, E, ReadsPc>(cpu, t, e, pc, left);
    }
    return after<false, Effects{E.writes_pc, false, false}>(cpu, t, e, pc, left);
  } else {
    if constexpr (E.accesses) accessing(t.gate, pc - 4, t.chain_end - left);
    Handler(cpu, t.bus, ArmEntry<ReadsPc>{*e, pc});
    return after<false, E>(cpu, t, e, pc, left);
  }
}

// LDM and STM without the S bit, their base not r15, and an STM's base in
// its list only as the lowest register, r15 not stored: decode settles the
// registers and the link moves them as straight-line code. The entry holds
// the list in bits 15-0 of its value, the base in bits 19-16 and the count
// in bits 24-20, and the first four registers in its fields, lowest first.
// A load whose base is in its list writes nothing back (the loaded value
// wins), which decode settles by clearing W in the link's form. Thumb's
// PUSH, POP, LDMIA and STMIA are such words too (thumb_block_word).
struct BlockForm {
  bool pre, up, writeback, load;
  uint32_t count;  // 1-4: the registers in the fields; 0: by the list
  bool loads_pc;   // by the list, r15 in it
  bool thumb;
};

inline constexpr uint32_t BLOCK_FORMS = 16 * 6;

// The forms by index: P, U, W and L in bits 3-0 of index / 6, then the
// count 1-4, by the list (0), or by the list with r15 (5).
constexpr BlockForm block_form(uint32_t index, bool thumb) {
  const uint32_t bits = index / 6, size = index % 6;
  return {(bits & 8) != 0, (bits & 4) != 0, (bits & 2) != 0, (bits & 1) != 0, size < 5 ? size : 0, size == 5, thumb};
}

// The form's index for an LDM or STM word, or -1 where the handler runs it.
constexpr int block_form_index(uint32_t w) {
  const uint32_t list = w & 0xFFFF, rn = (w >> 16) & 15;
  const bool pre = (w >> 24) & 1, up = (w >> 23) & 1, s = (w >> 22) & 1, writeback = (w >> 21) & 1;
  const bool load = (w >> 20) & 1, listed = (list >> rn) & 1;
  if (list == 0 || rn == 15 || s) return -1;
  if (!load && ((list & 0x8000) || (writeback && listed && (list & ((1u << rn) - 1))))) return -1;
  const uint32_t bits = uint32_t(pre) << 3 | uint32_t(up) << 2 | uint32_t(writeback && !(load && listed)) << 1 | load;
  const uint32_t n = count_bits(list);
  return int(bits * 6 + ((list & 0x8000) ? 5 : n <= 4 ? n : 0));
}

// The ARM word that moves what a Thumb PUSH, POP, LDMIA or STMIA moves, or
// 0 for any other halfword. An STMIA's base stored when it is not the
// lowest register is its old value, not an ARM STM's, so that one is left
// to the handler (block_form_index refuses it), as are the empty lists.
constexpr uint32_t thumb_block_word(uint32_t h) {
  const uint32_t list = h & 0xFF, extra = (h >> 8) & 1;
  switch (thumb::format_table[h >> 8]) {
    case thumb::Format::PushPop:
      return (h & 0x800) ? 0xE8BD0000 | list | extra << 15   // POP: LDMIA sp!
                         : 0xE92D0000 | list | extra << 14;  // PUSH: STMDB sp!
    case thumb::Format::Multiple: return 0xE8A00000 | (h & 0x800) << 9 | ((h >> 8) & 7) << 16 | list;
    default: return 0;
  }
}

// The Thumb forms: those of thumb_block_word's words.
constexpr bool thumb_block_form(uint32_t index) {
  const uint32_t bits = index / 6;
  return bits == 0b1010 || bits == 0b0111 || bits == 0b0110 || bits == 0b0101;
}

static_assert(
    [] {
      for (uint32_t h = 0xB000; h < 0xD000; ++h) {
        const uint32_t w = thumb_block_word(h);
        if (w && block_form_index(w) >= 0 && !thumb_block_form(uint32_t(block_form_index(w)))) return false;
      }
      return true;
    }(),
    "every Thumb block word has its form's link");

// The entry of a block form: its fields and value.
constexpr std::pair<std::array<uint8_t, 4>, uint32_t> block_entry(uint32_t w) {
  const uint32_t list = w & 0xFFFF;
  std::array<uint8_t, 4> registers{};
  uint32_t n = 0;
  for (uint32_t r = 0; r < 16; ++r)
    if ((list >> r) & 1 && n < 4) registers[n++] = uint8_t(r);
  return {registers, list | ((w >> 16) & 15) << 16 | count_bits(list) << 20};
}

// The registers of a block entry, lowest first.
template <BlockForm F, class Fn>
[[gnu::always_inline]] inline void each_register(const Decoded& e, Fn&& fn) {
  if constexpr (F.count) {
    for (uint32_t i = 0; i < F.count; ++i) fn(uint32_t(e.fields[i]));
  } else {
    for (uint32_t rest = e.value & 0xFFFF; rest; rest &= rest - 1) fn(uint32_t(std::countr_zero(rest)));
  }
}

// Where a block form's words begin (the lowest, as the instruction computes
// it, aligned or not), how many there are, and the base it writes back.
struct BlockWords {
  uint32_t address, words, final_base;
};

template <BlockForm F>
[[gnu::always_inline]] inline BlockWords block_words(const Cpu& cpu, const Decoded& e) {
  const uint32_t words = F.count ? F.count : e.value >> 20;
  const uint32_t base = cpu.regs[(e.value >> 16) & 15];
  const uint32_t final_base = F.up ? base + 4 * words : base - 4 * words;
  return {F.up ? (F.pre ? base + 4 : base) : (F.pre ? final_base : final_base + 4), words, final_base};
}

// Whether the entry after e runs `link` now that e has run: as its own
// link, or behind the same conditional wrapper as e (whose condition e
// passed), which it then passes too where e left the flags alone. An
// unconditional entry's THEN link is null.
[[gnu::always_inline]] inline bool runs_next(const Decoded* e, ErasedLink link) {
  return (e[1].link == e[0].link && e[1 + CodePage::THEN].link == link) || e[1].link == link;
}

template <BlockForm F, class B, class G, int Next = -1>
void block_link(Cpu& cpu, Thread<B, G>& t, Decoded* e, uint32_t pc, uint64_t left);

// After the words: the base written back, a loaded r15 aligned (Thumb's
// POP stays in Thumb state), and the next link. `Next`: an ARM form whose
// link the next entry runs, where it does, called straight (after an ARM
// load of host bytes into registers other than r15, which asks nothing and
// leaves the flags alone); -1 for none.
template <BlockForm F, bool Accessed, int Next = -1, class B, class G>
[[gnu::always_inline]] inline void block_done(Cpu& cpu, Thread<B, G>& t, Decoded* e, uint32_t pc, uint64_t left,
                                              uint32_t final_base) {
  if constexpr (F.writeback) cpu.regs[(e->value >> 16) & 15] = final_base;
  if constexpr (F.loads_pc) {
    cpu.regs[15] &= F.thumb ? ~1u : ~3u;
    cpu.pc_written = true;
  }
  if constexpr (Next >= 0) {
    static_assert(F.load && !F.loads_pc && !F.thumb && !Accessed);
    constexpr Link<B, G> then = &block_link<block_form(uint32_t(Next), false), B, G>;
    if (--left == 0) [[unlikely]]
      return park(t, pc, false);
    if (runs_next(e, erase<B, G>(then))) return then(cpu, t, e + 1, pc + 4, left);
    return dispatch(cpu, t, e + 1, pc + 4, left);
  } else {
    return after<F.thumb, Effects{F.loads_pc, Accessed && !F.load, Accessed}>(cpu, t, e, pc, left);
  }
}

// A bus that hears of a block past its flat pointers (`read_block_missed`,
// `write_block_missed`), and one that takes a small block of stores in line
// where a device takes it whole without a call (`write_block_in_line`: true
// when done, false with nothing done). The in-line take is like a store to
// host bytes: it changes nothing that the gate must hear of or be asked
// about.
template <class B>
concept BlockMissHooks = requires(B& bus, uint32_t address, uint32_t* out, const uint32_t* in, uint32_t n) {
  { bus.read_block_missed(address, out, n) } -> std::convertible_to<const void*>;
  bus.write_block_missed(address, in, n);
};
template <class B>
concept InLineBlockStores = requires(B& bus, uint32_t address, uint32_t n, uint32_t (*word)(uint32_t)) {
  { bus.write_block_in_line(address, n, word) } -> std::same_as<bool>;
};

// The form over the whole bus, the gate told first (`FlatMissed`: past the
// bus's flat pointers, which the caller found none of).
template <BlockForm F, bool FlatMissed, class B, class G>
[[gnu::always_inline]] inline void block_over_bus(Cpu& cpu, Thread<B, G>& t, Decoded* e, uint32_t pc,
                                                  uint64_t left) {
  accessing(t.gate, pc - (F.thumb ? 2 : 4), t.chain_end - left);
  const BlockWords b = block_words<F>(cpu, *e);
  if constexpr (F.load) {
    BlockLoad<B, FlatMissed> block(t.bus, b.address, b.words);
    each_register<F>(*e, [&](uint32_t r) { cpu.regs[r] = block.next(); });
  } else {
    BlockStore<B, FlatMissed> block(t.bus, b.address);
    each_register<F>(*e, [&](uint32_t r) { block.next(cpu.regs[r]); });
    block.finish();
  }
  return block_done<F, true>(cpu, t, e, pc, left, b.final_base);
}

template <BlockForm F, class B, class G>
[[gnu::noinline]] void block_link_missed(Cpu& cpu, Thread<B, G>& t, Decoded* e, uint32_t pc, uint64_t left) {
  return block_over_bus<F, BlockMissHooks<B>>(cpu, t, e, pc, left);
}

// Over a bus with host bytes, words that lie in one page of them are moved
// there, and a few words of stores that a device takes in line are moved
// there, with nothing for the gate to hear of; any other block takes the bus
// out of line.
// `Next`: as block_done's.
template <BlockForm F, class B, class G, int Next>
[[gnu::no_icf, gnu::noclone]] void block_link(Cpu& cpu, Thread<B, G>& t, Decoded* e, uint32_t pc, uint64_t left) {
  if (cpu.pc_written) __builtin_unreachable();
  if constexpr (FlatPointers<B>) {
    const BlockWords b = block_words<F>(cpu, *e);
    const uint32_t at = b.address & ~3u;
    if ((at & (CODE_PAGE - 1)) + 4 * b.words <= CODE_PAGE) {
      if constexpr (F.load) {
        if (const uint8_t* p = t.bus.flat_read_ptr(at)) {
          each_register<F>(*e, [&](uint32_t r) {
            std::memcpy(&cpu.regs[r], p, 4);
            p += 4;
          });
          return block_done<F, false, Next>(cpu, t, e, pc, left, b.final_base);
        }
      } else {
        if (uint8_t* p = t.bus.flat_write_ptr(at)) {
          each_register<F>(*e, [&](uint32_t r) {
            std::memcpy(p, &cpu.regs[r], 4);
            p += 4;
          });
          return block_done<F, false>(cpu, t, e, pc, left, b.final_base);
        }
        if constexpr (F.count != 0 && InLineBlockStores<B>) {
          if (t.bus.write_block_in_line(at, F.count, [&](uint32_t i) { return cpu.regs[e->fields[i]]; }))
            return block_done<F, false>(cpu, t, e, pc, left, b.final_base);
        }
      }
    }
    return block_link_missed<F>(cpu, t, e, pc, left);
  } else {
    return block_over_bus<F, false>(cpu, t, e, pc, left);
  }
}

// By state, then by form; null where no word has the form.
template <bool Thumb, uint32_t Index, class B, class G>
constexpr Link<B, G> block_link_for() {
  constexpr BlockForm form = block_form(Index, Thumb);
  if constexpr ((form.loads_pc && !form.load) || (Thumb && !thumb_block_form(Index)))
    return nullptr;
  else
    return &block_link<form, B, G>;
}

template <class B, class G, std::size_t... Indices>
constexpr std::array<std::array<Link<B, G>, BLOCK_FORMS>, 2> make_block_links(std::index_sequence<Indices...>) {
  return {{{block_link_for<false, uint32_t(Indices), B, G>()...}, {block_link_for<true, uint32_t(Indices), B, G>()...}}};
}

template <class B, class G>
inline constexpr std::array<std::array<Link<B, G>, BLOCK_FORMS>, 2> block_links =
    make_block_links<B, G>(std::make_index_sequence<BLOCK_FORMS>{});

// An ARM LDM with writeback of one to four registers, then an STM of as
// many: the LDM's link that runs the STM's straight after it where the STM
// runs, as a copy loop's pairs go. By the LDM's P and U and the count, then
// the STM's P, U and W.
inline constexpr uint32_t PAIR_LOADS = 16, PAIR_STORES = 8;

constexpr uint32_t pair_load_form(uint32_t load) { return ((load >> 2) << 2 | 3) * 6 + (load & 3) + 1; }
constexpr uint32_t pair_store_form(uint32_t load, uint32_t store) { return (store << 1) * 6 + (load & 3) + 1; }

template <class B, class G, std::size_t... Indices>
constexpr std::array<Link<B, G>, PAIR_LOADS * PAIR_STORES> make_pair_links(std::index_sequence<Indices...>) {
  return {&block_link<block_form(pair_load_form(Indices / PAIR_STORES), false), B, G,
                      int(pair_store_form(Indices / PAIR_STORES, Indices % PAIR_STORES))>...};
}

template <class B, class G>
inline constexpr std::array<Link<B, G>, PAIR_LOADS * PAIR_STORES> pair_links =
    make_pair_links<B, G>(std::make_index_sequence<PAIR_LOADS * PAIR_STORES>{});

// The pair link of an LDM of form `load` whose next word is `next`, an STM
// (under any condition: the link asks which runs); null for any other.
template <class B, class G>
Link<B, G> pair_link(int load, uint32_t next) {
  const uint32_t key = arm::decode_key(next);
  if ((next >> 28) == 15 || arm::slot_table[key] != arm::Slot::BlockDataTransfer || arm_rare(key, next))
    return nullptr;
  const int store = block_form_index(next);
  const BlockForm l = block_form(uint32_t(load), false), s = block_form(uint32_t(store), false);
  if (store < 0 || !l.load || !l.writeback || l.count == 0 || s.load || s.count != l.count) return nullptr;
  const uint32_t index = (uint32_t(load) / 6 >> 2) * 4 + l.count - 1;
  return pair_links<B, G>[index * PAIR_STORES + uint32_t(store) / 6 / 2];
}

// Fixed: a mask of bits 10-6 (shifted down) that the table index fixes and
// the link writes into the halfword, where they become constants: the shift
// amount, the 3-bit immediate or offset register, the 5-bit offset, the ALU
// operation, the high-register bits.
template <auto Handler, Effects E, bool ReadsPc, uint32_t Fixed, uint32_t Index, class B, class G>
[[gnu::no_icf, gnu::noclone]] void thumb_link(Cpu& cpu, Thread<B, G>& t, Decoded* e, uint32_t pc, uint64_t left) {
  const uint32_t h = (halfword(*e) & ~(Fixed << 6)) | (Index & Fixed) << 6;
  if constexpr (E.accesses) accessing(t.gate, pc - 2, t.chain_end - left);
  if (cpu.pc_written) __builtin_unreachable();
  Handler(cpu, t.bus, ThumbEntry<ReadsPc>{{h}, *e, pc});
  return after<true, E>(cpu, t, e, pc, left);
}

// The Thumb transfers of one register, attempted on the bus's host bytes as
// the ARM ones are; a load writes only Rd (bits 10-8 for the PC- and
// SP-relative forms, else bits 2-0), a store no register.
constexpr bool thumb_attempted(uint32_t key) {
  using thumb::Format;
  switch (thumb::format_table[key]) {
    case Format::PcRelativeLoad:
    case Format::LoadStoreRegisterOffset:
    case Format::LoadStoreSignExtended:
    case Format::LoadStoreImmediate:
    case Format::LoadStoreHalfword:
    case Format::SpRelative: return true;
    default: return false;
  }
}

// An attempt that missed: the link over the whole bus.
template <auto Handler, Effects E, bool ReadsPc, uint32_t Fixed, uint32_t Index, class B, class G>
[[gnu::noinline]] void thumb_link_missed(Cpu& cpu, Thread<B, G>& t, Decoded* e, uint32_t pc, uint64_t left) {
  return thumb_link<Handler, E, ReadsPc, Fixed, Index>(cpu, t, e, pc, left);
}

template <auto Handler, auto Attempted, bool Loads, bool HighRd, Effects E, bool ReadsPc, uint32_t Fixed,
          uint32_t Index, class B, class G>
[[gnu::no_icf, gnu::noclone]] void thumb_attempt_link(Cpu& cpu, Thread<B, G>& t, Decoded* e, uint32_t pc,
                                                      uint64_t left) {
  const uint32_t h = (halfword(*e) & ~(Fixed << 6)) | (Index & Fixed) << 6;
  if (cpu.pc_written) __builtin_unreachable();
  const uint32_t rd = HighRd ? (h >> 8) & 7 : h & 7;
  const uint32_t old_rd = Loads ? cpu.regs[rd] : 0;
  Attempt<B> attempt{t.bus};
  Attempted(cpu, attempt, ThumbEntry<ReadsPc>{{h}, *e, pc});
  if (attempt.missed) [[unlikely]] {
    if (attempt.store_size) {
      if constexpr (E.accesses) accessing(t.gate, pc - 2, t.chain_end - left);
      return make_kept_store<true, E>(cpu, t, e, pc, left, attempt);
    }
    if constexpr (Loads) cpu.regs[rd] = old_rd;
    return thumb_link_missed<Handler, E, ReadsPc, Fixed, Index>(cpu, t, e, pc, left);
  }
  return after<true, Effects{E.writes_pc, false, false}>(cpu, t, e, pc, left);
}

// The jump of a branch that lands in its own page: the entry is the
// branch's own plus the distance in its fields, so of enter only the gate
// is asked. r15 and pc_written are left to the chain's end.
template <State S, class B, class G>
[[gnu::always_inline]] inline void land_near(Cpu& cpu, Thread<B, G>& t, Decoded* e, uint32_t pc, uint64_t left) {
  constexpr bool thumb = S == State::Thumb;
  const uint32_t target = pc + e->value;  // r15 between steps
  if (!arrive<false, true, true>(cpu, t, target, target, thumb, left)) return;
  int32_t bytes;
  std::memcpy(&bytes, e->fields, 4);
  return dispatch(cpu, t, reinterpret_cast<Decoded*>(reinterpret_cast<char*>(e) + bytes), target + (thumb ? 2 : 4),
                  left);
}

// B, and Bcond (Cond below 14) whose condition passes, to an instruction
// of the same page.
template <uint32_t Cond, class B, class G>
[[gnu::no_icf, gnu::noclone]] void near_branch(Cpu& cpu, Thread<B, G>& t, Decoded* e, uint32_t pc, uint64_t left) {
  if (cpu.pc_written) __builtin_unreachable();
  if constexpr (Cond < 14) {
    if (!cpu.passes<true>(Cond)) return after<true, Effects{false, false, false}>(cpu, t, e, pc, left);
  }
  return land_near<State::Thumb>(cpu, t, e, pc, left - 1);
}

// Whether the branch of a B or Bcond at `index` of a page lands in it.
constexpr bool lands_in_page(uint32_t index, uint32_t h) {
  const uint32_t key = h >> 8;
  const thumb::Format format = thumb::format_table[key];
  if (format != thumb::Format::Branch && !(format == thumb::Format::ConditionalBranch && (key & 15) < 14))
    return false;
  const int64_t target = int64_t(index) + 1 + (int32_t(thumb_value(h)) >> 1);
  return target >= 0 && target < int64_t(CODE_PAGE / 2);
}

// B and BL to an instruction of the same page, as the Thumb branches above:
// entries from the branch's to its target's. BL's link is the address after
// it (r15 as it sees it).
template <bool WithLink, class B, class G>
[[gnu::no_icf, gnu::noclone]] void arm_near_branch(Cpu& cpu, Thread<B, G>& t, Decoded* e, uint32_t pc,
                                                   uint64_t left) {
  if (cpu.pc_written) __builtin_unreachable();
  if constexpr (WithLink) cpu.regs[14] = pc;
  return land_near<State::Arm>(cpu, t, e, pc, left - 1);
}

// B and BL to another page, under a gate that holds the branch's page: it
// turns at once. r15 and pc_written are left to the chain's end.
template <bool WithLink, class B, class G>
[[gnu::no_icf, gnu::noclone]] void arm_far_branch(Cpu& cpu, Thread<B, G>& t, Decoded* e, uint32_t pc,
                                                  uint64_t left) {
  if (cpu.pc_written) __builtin_unreachable();
  if constexpr (WithLink) cpu.regs[14] = pc;
  const uint32_t target = pc + e->value;  // r15 between steps
  cpu.pc_written = true;
  if (--left == 0) [[unlikely]]
    return park(t, target, false);
  return turn_gate<false>(cpu, t, target, target, left);
}

// BX in ARM state. The state changes only for Thumb code, and r15 and
// pc_written are left to the chain's end.
template <bool ReadsPc, class B, class G>
[[gnu::no_icf, gnu::noclone]] void arm_bx_link(Cpu& cpu, Thread<B, G>& t, Decoded* e, uint32_t pc, uint64_t left) {
  if (cpu.pc_written) __builtin_unreachable();
  const uint32_t target = ArmEntry<ReadsPc>{*e, pc}.operand(cpu, e->fields[2]);
  if (target & 1) {
    cpu.cpsr |= CPSR_T;
    return enter<false, State::Thumb, true>(cpu, t, target & ~1u, left - 1);
  }
  return enter<false, State::Arm, true>(cpu, t, target & ~3u, left - 1);
}

// How many entries an ARM B or BL moves on; a whole page for any other word.
constexpr int64_t arm_branch_steps(uint32_t key, uint32_t w) {
  if (arm::slot_table[key] != arm::Slot::Branch) return CODE_PAGE / 4;
  return (int64_t(int32_t(arm::Word{w}.displacement())) + 4) / 4;
}

template <class B, class G, std::size_t... Conds>
constexpr std::array<Link<B, G>, 15> make_near_branches(std::index_sequence<Conds...>) {
  return {&near_branch<uint32_t(Conds), B, G>...};
}

// By condition; 14: B.
template <class B, class G>
inline constexpr std::array<Link<B, G>, 15> near_branches = make_near_branches<B, G>(std::make_index_sequence<15>{});

template <class B, class G>
void long_branch_pair(Cpu& cpu, Thread<B, G>& t, Decoded* e, uint32_t pc, uint64_t left);

constexpr uint32_t thumb_fixed_bits(uint32_t key) {
  using thumb::Format;
  switch (thumb::format_table[key]) {
    case Format::MoveShifted:
    case Format::LoadStoreImmediate:
    case Format::LoadStoreHalfword: return 0x1F;
    case Format::AddSubtract:
    case Format::LoadStoreRegisterOffset:
    case Format::LoadStoreSignExtended: return 0x7;
    case Format::AluOps:
    case Format::HiRegisterOps: return 0x3;
    default: return 0;
  }
}

// An ARM word whose condition failed, or NV.
template <class B, class G>
[[gnu::no_icf, gnu::noclone]] void skipped(Cpu& cpu, Thread<B, G>& t, Decoded* e, uint32_t pc, uint64_t left) {
  if (--left == 0) [[unlikely]] {
    if (reach_ended(t)) return past_reach<false, false>(cpu, t, e, pc, left);
    return park(t, pc, false);
  }
  return dispatch(cpu, t, e + 1, pc + 4, left);
}

template <uint32_t Cond, class B, class G>
[[gnu::no_icf, gnu::noclone]] void conditional(Cpu& cpu, Thread<B, G>& t, Decoded* e, uint32_t pc, uint64_t left) {
  if (!cpu.passes<true>(Cond)) return skipped(cpu, t, e, pc, left);
  return reinterpret_cast<Link<B, G>>(e[CodePage::THEN].link)(cpu, t, e, pc, left);
}

// A rare word: its handler as one step runs it, with r15 and the CPSR word
// whole; the batch goes on wherever and in whatever state it left.
template <bool Thumb, class B, class G>
[[gnu::noinline]] void rare(Cpu& cpu, Thread<B, G>& t, Decoded* e, uint32_t pc, uint64_t left) {
  accessing(t.gate, pc - (Thumb ? 2 : 4), t.chain_end - left);
  cpu.regs[15] = pc;
  cpu.pack_flags();
  const uint32_t w = Thumb ? halfword(*e) : e->word();
  if constexpr (Thumb)
    detail::execute_thumb(cpu, t.bus, w);
  else
    detail::execute_arm(cpu, t.bus, w);
  cpu.unpack_flags();
  return enter<true, State::Cpsr>(cpu, t, cpu.pc_written ? cpu.regs[15] : pc, left - 1);
}

// MRS and MSR (data processing with opcode 8-11 and S clear) by what decode
// settles: the CPSR or the SPSR, and for MSR whether the operand is an
// immediate and which fields (bits 19-16) it writes. The entry holds Rd and
// Rm in its fields and the rotated immediate in its value. The flags stay
// apart: MRS packs them into the value it reads, an MSR of the flags field
// takes them from the word it wrote.
inline constexpr uint32_t PSR_FORMS = 2 + 64;

// The form's index for a word: 0 and 1 MRS of the CPSR and the SPSR, then
// MSR by SPSR, immediate and fields; -1 for any other word and where the
// step runs it (MRS into r15, MSR from r15).
constexpr int psr_form_index(uint32_t key, uint32_t w) {
  if (!arm::is_test_opcode(key) || arm::key_bit(key, 20) || arm::row_of(w) != arm::Row::DataProcessing) return -1;
  const arm::Word in{w};
  const bool spsr = arm::key_bit(key, 22), immediate = arm::key_bit(key, 25);
  if (!arm::key_bit(key, 21)) return in.rd() == 15 ? -1 : int(spsr);
  if (!immediate && in.rm() == 15) return -1;
  return int(2 + (uint32_t(spsr) << 5 | uint32_t(immediate) << 4 | ((w >> 16) & 15)));
}

template <bool Spsr, class B, class G>
[[gnu::no_icf, gnu::noclone]] void mrs_link(Cpu& cpu, Thread<B, G>& t, Decoded* e, uint32_t pc, uint64_t left) {
  if (cpu.pc_written) __builtin_unreachable();
  const uint32_t* spsr = Spsr ? cpu.current_spsr() : nullptr;
  cpu.regs[e->fields[0]] = spsr ? *spsr : (cpu.cpsr & ~CPSR_FLAGS_MASK) | cpu.nzcv<true>() << 28;
  return after<false, Effects{false, false, false}>(cpu, t, e, pc, left);
}

// An MSR of the CPSR that changes the state or the mode: the banks switched
// (a mode field counts only where it names a mode), and the batch goes on as
// after a rare word, through the gate.
template <bool Flags, class B, class G>
[[gnu::noinline]] void msr_changed(Cpu& cpu, Thread<B, G>& t, uint32_t pc, uint64_t left, uint32_t old,
                                   uint32_t updated) {
  if (((old ^ updated) & CPSR_MODE_MASK) && is_valid_mode(updated))
    cpu.switch_mode(normalise(old), normalise(updated));
  cpu.cpsr = updated;
  if constexpr (Flags) cpu.unpack_flags();
  return enter<true, State::Cpsr>(cpu, t, pc, left);
}

// Any other MSR goes on to the next entry.
template <bool Spsr, bool Immediate, uint32_t Fields, class B, class G>
[[gnu::no_icf, gnu::noclone]] void msr_link(Cpu& cpu, Thread<B, G>& t, Decoded* e, uint32_t pc, uint64_t left) {
  if (cpu.pc_written) __builtin_unreachable();
  constexpr uint32_t MASK = arm::psr_field_mask(Fields << 16);
  constexpr bool flags = (MASK & CPSR_FLAGS_MASK) != 0;
  const uint32_t value = Immediate ? e->value : cpu.regs[e->fields[2]];
  if constexpr (Spsr) {
    if (uint32_t* spsr = cpu.current_spsr()) *spsr = (*spsr & ~MASK) | (value & MASK);
  } else {
    // The CPSR word's flags are stale while they are apart: a mask without
    // them leaves them so, one with them replaces them. The interrupt masks
    // are read only where an interrupt is offered (Cpu::irq), which is
    // between batches: one unmasked goes straight on, as one masked does.
    const uint32_t old = cpu.cpsr;
    const uint32_t mask = (old & CPSR_MODE_MASK) == uint32_t(Mode::User) ? MASK & CPSR_FLAGS_MASK : MASK;
    const uint32_t updated = (old & ~mask) | (value & mask);
    if constexpr ((MASK & 0xFF) != 0) {
      if ((old ^ updated) & (CPSR_T | CPSR_MODE_MASK)) [[unlikely]]
        return msr_changed<flags>(cpu, t, pc, left - 1, old, updated);
    }
    cpu.cpsr = updated;
    if constexpr (flags) cpu.unpack_flags();
  }
  return after<false, Effects{false, false, false}>(cpu, t, e, pc, left);
}

template <uint32_t Index, class B, class G>
constexpr Link<B, G> psr_link_for() {
  if constexpr (Index < 2)
    return &mrs_link<Index == 1, B, G>;
  else
    return &msr_link<((Index - 2) >> 5) != 0, (((Index - 2) >> 4) & 1) != 0, (Index - 2) & 15, B, G>;
}

template <class B, class G, std::size_t... Indices>
constexpr std::array<Link<B, G>, PSR_FORMS> make_psr_links(std::index_sequence<Indices...>) {
  return {psr_link_for<uint32_t(Indices), B, G>()...};
}

template <class B, class G>
inline constexpr std::array<Link<B, G>, PSR_FORMS> psr_links =
    make_psr_links<B, G>(std::make_index_sequence<PSR_FORMS>{});

template <uint32_t Key, class B, class In>
constexpr arm::Handler<B, In> arm_handler() {
  using arm::Slot;
  if constexpr (arm::slot_table[Key] == Slot::SwapOrMrs)
    return &arm::swap<Key, B, In>;
  else
    return arm::handler_for<Key, B, In>();
}

template <class B, class G, bool ReadsPc, uint32_t Key>
constexpr Link<B, G> arm_link_for() {
  if constexpr (arm_rare_key(Key)) {
    return &rare<false, B, G>;
  } else if constexpr (arm::slot_table[Key] == arm::Slot::BranchExchangeOrMsr) {
    return &arm_bx_link<ReadsPc, B, G>;  // the other words of the slot are rare
  } else {
    constexpr bool reads_pc = ReadsPc || arm::slot_table[Key] == arm::Slot::Branch;
    constexpr auto handler = arm_handler<Key, B, ArmEntry<reads_pc>>();
    if constexpr (FlatPointers<B> && arm_attempted(Key))
      return &arm_link<handler, arm_handler<Key, Attempt<B>, ArmEntry<reads_pc>>(), arm_transfer_writes(Key),
                       arm_effects(Key), reads_pc, B, G>;
    else
      return &arm_link<handler, nullptr, Writes{}, arm_effects(Key), reads_pc, B, G>;
  }
}

template <class B, class G, bool ReadsPc, std::size_t... Keys>
constexpr std::array<Link<B, G>, 4096> make_arm_links(std::index_sequence<Keys...>) {
  return {arm_link_for<B, G, ReadsPc, uint32_t(Keys)>()...};
}

// By whether the word reads r15, then by decode key.
template <class B, class G>
inline constexpr std::array<std::array<Link<B, G>, 4096>, 2> arm_links = {
    make_arm_links<B, G, false>(std::make_index_sequence<4096>{}),
    make_arm_links<B, G, true>(std::make_index_sequence<4096>{})};

template <class B, class G, std::size_t... Conds>
constexpr std::array<Link<B, G>, 14> make_conditional_links(std::index_sequence<Conds...>) {
  return {&conditional<uint32_t(Conds), B, G>...};
}

template <class B, class G>
inline constexpr std::array<Link<B, G>, 14> conditional_links =
    make_conditional_links<B, G>(std::make_index_sequence<14>{});

template <class B, class G, bool ReadsPc, uint32_t Index>
constexpr Link<B, G> thumb_link_for() {
  constexpr uint32_t key = Index >> 2;
  if constexpr (thumb_rare_index(Index)) {
    return &rare<true, B, G>;
  } else {
    if constexpr (thumb::format_table[key] == thumb::Format::LongBranch && !(key & 8))
      return &long_branch_pair<B, G>;
    constexpr PcUse use = thumb_pc_use(key);
    constexpr bool reads_pc = use == PcUse::Always || (use == PcUse::ByWord && ReadsPc);
    constexpr uint32_t fixed = thumb_fixed_bits(key);
    constexpr auto handler = thumb::handler_for<key, B, ThumbEntry<reads_pc>>();
    if constexpr (FlatPointers<B> && thumb_attempted(key)) {
      constexpr thumb::Format format = thumb::format_table[key];
      return &thumb_attempt_link<handler, thumb::handler_for<key, Attempt<B>, ThumbEntry<reads_pc>>(),
                                 !batch::thumb_may_store(Index),
                                 format == thumb::Format::PcRelativeLoad || format == thumb::Format::SpRelative,
                                 thumb_effects(Index), reads_pc, fixed, Index & fixed, B, G>;
    } else {
      return &thumb_link<handler, thumb_effects(Index), reads_pc, fixed, Index & fixed, B, G>;
    }
  }
}

template <class B, class G, bool ReadsPc, std::size_t... Indices>
constexpr std::array<Link<B, G>, batch::THUMB_LINKS> make_thumb_links(std::index_sequence<Indices...>) {
  return {thumb_link_for<B, G, ReadsPc, uint32_t(Indices)>()...};
}

// By whether the halfword reads r15, then by bits 15-6.
template <class B, class G>
inline constexpr std::array<std::array<Link<B, G>, batch::THUMB_LINKS>, 2> thumb_links = {
    make_thumb_links<B, G, false>(std::make_index_sequence<batch::THUMB_LINKS>{}),
    make_thumb_links<B, G, true>(std::make_index_sequence<batch::THUMB_LINKS>{})};

// BL's first half, and its second with it when that follows, decoded, in
// the same page and the chain may run both: the pair in one link, as the
// two would run. A store into the second half undecodes it, and the first
// then runs alone.
template <class B, class G>
[[gnu::no_icf, gnu::noclone]] void long_branch_pair(Cpu& cpu, Thread<B, G>& t, Decoded* e, uint32_t pc,
                                                    uint64_t left) {
  constexpr Link<B, G> second = thumb_links<B, G>[0][0xF800 >> 6];
  if (cpu.pc_written) __builtin_unreachable();
  const uint32_t high = pc + e->value;
  if (e[1].link != erase(second) || left < 2) [[unlikely]] {
    cpu.regs[14] = high;
    return after<true, Effects{false, false, false}>(cpu, t, e, pc, left);
  }
  cpu.regs[14] = (pc + 2) | 1;
  cpu.pc_written = true;
  return enter<false, State::Thumb>(cpu, t, (high + e[1].value) & ~1u, left - 2);
}

template <class B, class G>
[[gnu::noinline]] void decode_arm(CodePage& page, uint32_t index, uint32_t w) {
  const uint32_t key = arm::decode_key(w), cond = w >> 28;
  Decoded& e = page.entries[index];
  Link<B, G> link = &skipped<B, G>;
  std::memcpy(e.fields, &w, 4);
  e.value = 0;
  page.entries[CodePage::THEN + index].link = nullptr;  // unconditional (runs_next)
  if (cond != 15) {
    if (const int psr = psr_form_index(key, w); psr >= 0) {
      link = psr_links<B, G>[psr];
      const arm::Word in{w};
      e.fields[0] = uint8_t(in.rd()), e.fields[2] = uint8_t(in.rm());
      e.value = in.immediate();
    } else if (arm_rare(key, w)) {
      link = &rare<false, B, G>;
    } else {
      link = arm_links<B, G>[arm_reads_pc(key, w)][key];
      std::array<uint8_t, 4> fields = arm_fields(key, w);
      e.value = arm_value(key, w);
      if (const int form = arm::slot_table[key] == arm::Slot::BlockDataTransfer ? block_form_index(w) : -1;
          form >= 0) {
        link = block_links<B, G>[0][form];
        std::tie(fields, e.value) = block_entry(w);
        if (index + 1 < CODE_PAGE / 4) {
          uint32_t next;
          std::memcpy(&next, page.bytes + (index + 1) * 4, 4);
          if (const Link<B, G> pair = pair_link<B, G>(form, next)) link = pair;
        }
      }
      std::memcpy(e.fields, fields.data(), 4);
      if (const int64_t steps = arm_branch_steps(key, w); index + steps >= 0 && index + steps < CODE_PAGE / 4) {
        link = arm::key_bit(key, 24) ? &arm_near_branch<true, B, G> : &arm_near_branch<false, B, G>;
        const int32_t bytes = int32_t(steps) * int32_t(sizeof(Decoded));
        std::memcpy(e.fields, &bytes, 4);
      } else if constexpr (requires(G& gate) { gate.holds(0u); }) {
        if (arm::slot_table[key] == arm::Slot::Branch)
          link = arm::key_bit(key, 24) ? &arm_far_branch<true, B, G> : &arm_far_branch<false, B, G>;
      }
    }
    if (cond != 14) {
      page.entries[CodePage::THEN + index].link = erase(link);
      link = conditional_links<B, G>[cond];
    }
  }
  e.link = erase(link);
  page.decoded(index);
}

template <class B, class G>
[[gnu::noinline]] void decode_thumb(CodePage& page, uint32_t index, uint32_t h) {
  Decoded& e = page.entries[index];
  e.value = thumb_value(h);
  if (lands_in_page(index, h)) {
    e.link = erase(near_branches<B, G>[h >> 12 == 0xE ? 14 : (h >> 8) & 15]);
    const int32_t bytes = (1 + (int32_t(e.value) >> 1)) * int32_t(sizeof(Decoded));
    std::memcpy(e.fields, &bytes, 4);
  } else if (const uint32_t w = thumb_block_word(h); w && block_form_index(w) >= 0) {
    e.link = erase(block_links<B, G>[1][block_form_index(w)]);
    std::array<uint8_t, 4> fields;
    std::tie(fields, e.value) = block_entry(w);
    std::memcpy(e.fields, fields.data(), 4);
  } else {
    e.link = erase(thumb_links<B, G>[thumb_reads_pc(h)][h >> 6]);
    e.fields[0] = uint8_t(h), e.fields[1] = uint8_t(h >> 8);
    e.fields[2] = uint8_t(thumb::low_register(h, 0)), e.fields[3] = uint8_t(thumb::low_register(h, 3));
  }
  page.decoded(index);
}

// The link of an entry not decoded yet: decodes the instruction from the
// page's memory and runs it.
template <bool Thumb, class B, class G>
[[gnu::noinline]] void undecoded(Cpu& cpu, Thread<B, G>& t, Decoded* e, uint32_t pc, uint64_t left) {
  CodePage& page = *t.page;
  const uint32_t index = uint32_t(e - page.entries.get());
  if constexpr (Thumb) {
    uint16_t h;
    std::memcpy(&h, page.bytes + index * 2, 2);
    decode_thumb<B, G>(page, index, h);
  } else {
    uint32_t w;
    std::memcpy(&w, page.bytes + index * 4, 4);
    decode_arm<B, G>(page, index, w);
  }
  return dispatch(cpu, t, e, pc, left);
}

// The entry past a page's last: the next page is entered.
template <bool Thumb, class B, class G>
[[gnu::noinline]] void page_end(Cpu& cpu, Thread<B, G>& t, Decoded*, uint32_t pc, uint64_t left) {
  return enter<false, Thumb ? State::Thumb : State::Arm>(cpu, t, pc - (Thumb ? 2 : 4), left);
}

template <BusLike B, DecodedGate G>
uint64_t run(Cpu& cpu, B& bus, G& gate, uint64_t limit) {
  Thread<B, G> t{bus, gate};
  cpu.unpack_flags();
  uint32_t pc = cpu.regs[15];
  bool stored = true;  // as if after a store: the gate's fullest check comes first
  uint64_t done = 0;
  while (done < limit && !t.refused) {
    const uint64_t chain = std::min(limit - done, batch::CHAIN_LINKS);
    t.chain_end = t.chain_cap = done + chain;
    if (stored)
      enter<true, State::Cpsr>(cpu, t, pc, chain);
    else
      enter<false, State::Cpsr>(cpu, t, pc, chain);
    done = t.chain_end - t.left;
    pc = t.pc;
    stored = t.stored;
  }
  cpu.regs[15] = pc;
  cpu.pack_flags();
  return done;
}

}  // namespace arm7tdmi::decoded

namespace arm7tdmi {

template <BusLike B, class G>
  requires Gate<G> || DecodedGate<G>
uint64_t Cpu::run(B& bus, G& gate, uint64_t limit) {
  if constexpr (DecodedGate<G>)
    return decoded::run(*this, bus, gate, limit);
  else
    return batch::run(*this, bus, gate, limit);
}

}  // namespace arm7tdmi
