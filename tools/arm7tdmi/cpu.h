// The ARM7TDMI register file, modes, exception entry and the step of one
// instruction. No cycles, caches, MMU, coprocessors, aborts or FIQ source.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "bus.h"
#include "code_cache.h"
#include "condition.h"

namespace arm7tdmi {

inline constexpr uint32_t CPSR_N = 1u << 31;
inline constexpr uint32_t CPSR_Z = 1u << 30;
inline constexpr uint32_t CPSR_C = 1u << 29;
inline constexpr uint32_t CPSR_V = 1u << 28;
inline constexpr uint32_t CPSR_I = 1u << 7;
inline constexpr uint32_t CPSR_F = 1u << 6;
inline constexpr uint32_t CPSR_T = 1u << 5;
inline constexpr uint32_t CPSR_MODE_MASK = 0x1F;
inline constexpr uint32_t CPSR_FLAGS_MASK = 0xF0000000u;

// Processor modes, valued by their CPSR mode field.
enum class Mode : uint32_t {
  User = 0x10,
  Fiq = 0x11,
  Irq = 0x12,
  Supervisor = 0x13,
  Abort = 0x17,
  Undefined = 0x1B,
  System = 0x1F,
};

// The mode a 5-bit mode field stands for: any value that is not one of the
// seven modes counts as System (user bank, no SPSR).
constexpr Mode normalise(uint32_t mode_field) {
  switch (mode_field & CPSR_MODE_MASK) {
    case 0x10: return Mode::User;
    case 0x11: return Mode::Fiq;
    case 0x12: return Mode::Irq;
    case 0x13: return Mode::Supervisor;
    case 0x17: return Mode::Abort;
    case 0x1B: return Mode::Undefined;
    default: return Mode::System;
  }
}

constexpr bool is_valid_mode(uint32_t mode_field) {
  uint32_t field = mode_field & CPSR_MODE_MASK;
  return field == 0x1F || uint32_t(normalise(field)) == field;
}

enum class Exception : uint32_t {
  Reset,
  Undefined,
  Swi,
  PrefetchAbort,
  DataAbort,
  Irq,
  Fiq,
};

inline constexpr uint32_t VECTOR_RESET = 0x00;
inline constexpr uint32_t VECTOR_UNDEFINED = 0x04;
inline constexpr uint32_t VECTOR_SWI = 0x08;
inline constexpr uint32_t VECTOR_PREFETCH_ABORT = 0x0C;
inline constexpr uint32_t VECTOR_DATA_ABORT = 0x10;
inline constexpr uint32_t VECTOR_IRQ = 0x18;
inline constexpr uint32_t VECTOR_FIQ = 0x1C;

inline constexpr std::size_t STATE_WORDS = 45;
using StateVector = std::array<uint32_t, STATE_WORDS>;

struct Cpu;

// What decides, instruction by instruction, how far a batch runs and where
// its code comes from. Before each instruction the batch asks
// `admit_after_store(pc, done)` when the previous one may have written memory
// (and for the first), `admit(pc, done)` otherwise, with r15 as it stands
// between steps and the number of instructions the batch has executed so far;
// false ends the batch with that instruction not executed. `storing(done)`
// comes just before an admitted instruction that may write memory executes.
// The fetches return what the bus's `read32` (ARM) and `fetch_thumb` or two
// `read8` (Thumb) would at that address.
template <class G>
concept Gate = requires(G& gate, uint32_t address, uint64_t done) {
  { gate.admit(address, done) } -> std::convertible_to<bool>;
  { gate.admit_after_store(address, done) } -> std::convertible_to<bool>;
  gate.storing(done);
  { gate.fetch_arm(address) } -> std::convertible_to<uint32_t>;
  { gate.fetch_thumb(address) } -> std::convertible_to<uint16_t>;
};

// A gate that hands out decoded code (code_cache.h) in place of words. The
// batch asks `admit(pc, done)` where control arrives other than by falling
// through within a page: when it starts, after a write of r15 or a change of
// state, on crossing into another page, and possibly elsewhere; false ends
// the batch with that instruction not executed. `code(address, thumb)` gives
// the decoded page of an instruction's address in a state (or nullptr, which
// ends the batch there too); the batch keeps using it for that page until it
// ends. Optional: `admit_after_store(pc, done)` is asked in place of admit
// and before every instruction that follows one that may have written
// memory (`admit_after_access(pc, done)`, when the gate has it, is asked in
// its place and after an instruction that may read memory too);
// `accessing(pc, done)` comes before an instruction that may read or write
// memory, with its address. In place of admit a gate may have
// `reach(address, done)`: how many bytes from the instruction's address on
// may run by falling through before the gate is asked again (less than an
// instruction ends the batch at that instruction, as a refusal does); such a
// gate may answer for one place at a time, a whole CODE_PAGE, saying with
// `holds(address)` whether it can answer there and moving there with
// `turn_to(address)` (false ends the batch).
template <class G>
concept DecodedGate = requires(G& gate, uint32_t address, uint64_t done, bool thumb) {
  { gate.code(address, thumb) } -> std::convertible_to<CodePage*>;
} && (requires(G& gate, uint32_t address, uint64_t done) {
  { gate.admit(address, done) } -> std::convertible_to<bool>;
} || requires(G& gate, uint32_t address, uint64_t done) {
  { gate.reach(address, done) } -> std::convertible_to<uint64_t>;
});

// The decode and execution of one instruction word, as a step and a batch's
// rare words run it. They hold the decode tables of a bus: a bus's header
// may declare them `extern template` and one source file instantiate them.
namespace detail {
template <class B>
void execute_arm(Cpu& cpu, B& bus, uint32_t w);
template <class B>
void execute_thumb(Cpu& cpu, B& bus, uint32_t h);
}  // namespace detail

struct Cpu {
  // r0-r15 as the current mode sees them; between steps r15 is the address
  // of the next instruction, while one executes it is that address + 4 (ARM)
  // or + 2 (Thumb).
  std::array<uint32_t, 16> regs{};
  uint32_t cpsr = CPSR_I | CPSR_F | uint32_t(Mode::Supervisor);
  std::array<uint32_t, 7> user_bank{};  // r8-r14 of User and System
  std::array<uint32_t, 7> fiq_bank{};   // r8-r14 of FIQ
  std::array<uint32_t, 2> svc_bank{};   // r13-r14 of Supervisor
  std::array<uint32_t, 2> abt_bank{};
  std::array<uint32_t, 2> irq_bank{};
  std::array<uint32_t, 2> und_bank{};
  uint32_t spsr_fiq = 0;
  uint32_t spsr_svc = 0;
  uint32_t spsr_abt = 0;
  uint32_t spsr_irq = 0;
  uint32_t spsr_und = 0;
  bool pc_written = false;
  // N, Z, C and V apart, while a batch runs: the CPSR word's top bits are
  // then stale. Not part of the state between runs. N and Z are one value,
  // the result that set them sign-extended (N its bit 63, Z its low word
  // zero), so that setting them is one store; any N and Z together have a
  // value (N and Z both set: the high word all ones, the low word zero). C
  // and V one byte each (0 or 1), apart from each other in memory too, so
  // that setting them is byte stores, not one store of a word assembled
  // from them.
  struct Flags {
    uint64_t nz;
    uint8_t c, c_gap, v, v_gap;

    bool n() const { return nz >> 63; }
    bool z() const { return uint32_t(nz) == 0; }
  } apart{};

  Cpu() = default;

  void set_mode(Mode mode);
  void switch_mode(Mode from, Mode to);
  void restore_cpsr();
  void raise(Exception kind);
  bool irq();

  StateVector save() const;
  bool load(std::span<const uint32_t> words);

  // The state the vector holds; `apart` is scratch of a batch.
  bool operator==(const Cpu& other) const { return save() == other.save(); }

  bool thumb() const { return cpsr & CPSR_T; }

  // The SPSR of the mode in the raw CPSR mode field; none (nullptr) in User,
  // System and for an invalid field.
  uint32_t* current_spsr();

  // A write of r15 aligned to the current state.
  void write_pc(uint32_t value) {
    regs[15] = value & (thumb() ? ~1u : ~3u);
    pc_written = true;
  }

  // BX: bit 0 of the target chooses the state, the rest is aligned to it.
  void branch_exchange(uint32_t target) {
    if (target & 1) {
      cpsr |= CPSR_T;
      regs[15] = target & ~1u;
    } else {
      cpsr &= ~CPSR_T;
      regs[15] = target & ~3u;
    }
    pc_written = true;
  }

  // N and Z of a result as `apart` keeps them.
  static constexpr uint64_t nz_of(uint32_t result) { return uint64_t(int64_t(int32_t(result))); }

  // The flag operations of the handlers. With Apart the flags are those of
  // `apart`, as a batch keeps them; else the CPSR word's, as one step does.
  template <bool Apart = false>
  void set_nz(bool negative, bool zero) {
    if constexpr (Apart)
      apart.nz = uint64_t(negative) << 63 | uint64_t(!zero);
    else
      cpsr = (cpsr & ~(CPSR_N | CPSR_Z)) | (negative ? CPSR_N : 0) | (zero ? CPSR_Z : 0);
  }

  template <bool Apart = false>
  void set_nz(uint32_t result) {
    if constexpr (Apart)
      apart.nz = nz_of(result);
    else
      cpsr = (cpsr & ~(CPSR_N | CPSR_Z)) | (result & CPSR_N) | (result == 0 ? CPSR_Z : 0);
  }

  template <bool Apart = false>
  void set_nzc(uint32_t result, bool carry) {
    if constexpr (Apart)
      apart.nz = nz_of(result), apart.c = carry;
    else
      cpsr = (cpsr & ~(CPSR_N | CPSR_Z | CPSR_C)) | (result & CPSR_N) | (result == 0 ? CPSR_Z : 0) |
             (carry ? CPSR_C : 0);
  }

  template <bool Apart = false>
  void set_nzcv(uint32_t result, bool carry, bool overflow) {
    if constexpr (Apart)
      apart.nz = nz_of(result), apart.c = carry, apart.v = overflow;
    else
      cpsr = (cpsr & ~CPSR_FLAGS_MASK) | (result & CPSR_N) | (result == 0 ? CPSR_Z : 0) | (carry ? CPSR_C : 0) |
             (overflow ? CPSR_V : 0);
  }

  template <bool Apart = false>
  bool carry() const {
    if constexpr (Apart)
      return apart.c;
    else
      return cpsr & CPSR_C;
  }

  // N, Z, C and V as a 4-bit number, N the top bit.
  template <bool Apart = false>
  uint32_t nzcv() const {
    if constexpr (Apart)
      return uint32_t(apart.n()) << 3 | uint32_t(apart.z()) << 2 | uint32_t(apart.c) << 1 | apart.v;
    else
      return cpsr >> 28;
  }

  // Whether condition `cond` (0-15) passes. Apart, each condition tests the
  // bytes it needs, which folds to a compare or two where cond is constant.
  template <bool Apart = false>
  bool passes(uint32_t cond) const {
    if constexpr (Apart) {
      const Flags f = apart;
      switch (cond & 15) {
        case 0: return f.z();
        case 1: return !f.z();
        case 2: return f.c;
        case 3: return !f.c;
        case 4: return f.n();
        case 5: return !f.n();
        case 6: return f.v;
        case 7: return !f.v;
        case 8: return f.c && !f.z();
        case 9: return !f.c || f.z();
        case 10: return f.n() == bool(f.v);
        case 11: return f.n() != bool(f.v);
        case 12: return !f.z() && f.n() == bool(f.v);
        case 13: return f.z() || f.n() != bool(f.v);
        case 14: return true;
        default: return false;
      }
    } else {
      return condition_passes(cond, nzcv());
    }
  }

  // Runs `f`, which reads or writes the CPSR word whole; for a handler whose
  // flags are apart they are packed into the word first and taken from it
  // again after.
  template <bool Apart, class F>
  void whole_cpsr(F&& f) {
    if constexpr (Apart) pack_flags();
    f();
    if constexpr (Apart) unpack_flags();
  }

  // Between the CPSR word and `apart`: a batch takes the flags apart when it
  // starts and packs them wherever the word is read, and when it ends.
  void pack_flags() { cpsr = (cpsr & ~CPSR_FLAGS_MASK) | nzcv<true>() << 28; }
  void unpack_flags() {
    apart.nz = uint64_t(cpsr & CPSR_N) << 32 | uint64_t((cpsr & CPSR_Z) == 0);
    apart.c = bool(cpsr & CPSR_C), apart.v = bool(cpsr & CPSR_V);
  }

  // Executes at most `limit` instructions, for as long as the gate admits
  // them, and returns how many ran: the same effect as one `step` per
  // admitted instruction. Decoded code when the gate hands it out
  // (decoded_batch.h), else the words it fetches (batch.h).
  template <BusLike B, class G>
    requires Gate<G> || DecodedGate<G>
  uint64_t run(B& bus, G& gate, uint64_t limit);

  // Executes one instruction.
  template <BusLike B>
  void step(B& bus) {
    pc_written = false;
    if ((cpsr & CPSR_T) == 0) {
      uint32_t pc = regs[15] & ~3u;
      uint32_t w = bus.read32(pc);
      regs[15] = pc + 4;
      if (condition_passes(w >> 28, cpsr >> 28)) detail::execute_arm(*this, bus, w);
    } else {
      uint32_t pc = regs[15] & ~1u;
      uint32_t h;
      if constexpr (ThumbFetchHook<B>) {
        h = bus.fetch_thumb(pc);
      } else {
        uint32_t lo = bus.read8(pc);
        uint32_t hi = bus.read8(pc | 1);
        h = lo | (hi << 8);
      }
      regs[15] = pc + 2;
      detail::execute_thumb(*this, bus, h);
    }
  }

 private:
  // Where the mode keeps r13-r14 while another mode is current.
  uint32_t* r13_r14_bank(Mode mode);
  uint32_t* spsr_of(Mode mode);
};

}  // namespace arm7tdmi

#include "arm_decode.h"
#include "batch.h"
#include "decoded_batch.h"
#include "thumb_decode.h"
