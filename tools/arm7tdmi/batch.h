// Batch execution: many instructions per call, with threaded dispatch. Every
// handler is wrapped in a link that executes it inline and then admits,
// fetches and jumps straight to the link of the next instruction. r15, the
// CPSR and the count travel between links as arguments, in host registers:
// kept only in the Cpu's memory they would form a store-to-load chain from
// each instruction to the next, which costs more than the instruction.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "arm_decode.h"
#include "cpu.h"
#include "thumb_decode.h"

namespace arm7tdmi::batch {

// Links chained without returning, at most: without tail calls (a sanitizer
// build) every link is a stack frame, and this bounds the depth.
inline constexpr uint64_t CHAIN_LINKS = 256;

// What the links of a chain share besides the core: the bus, the gate and
// where the chain stands in the run. A decoded batch's thread adds its own.
template <class B, class G>
struct Thread {
  B& bus;
  G& gate;
  uint64_t chain_end = 0;  // instructions done in this run when the chain's count reaches 0
  uint64_t left = 0;       // the chain's count when it returned
  bool refused = false;    // the chain ended at an instruction the gate refused
};

// pc: r15 as the instruction sees it (its address + 4 or + 2); cpsr: the
// CPSR, equal to cpu.cpsr; left: instructions the chain may still run.
template <class B, class G>
using Link = void (*)(Cpu&, Thread<B, G>&, uint32_t word, uint32_t pc, uint32_t cpsr, uint64_t left);

// Whether an ARM handler can leave ARM state: BX, MSR (a compare opcode
// without S), a CPSR restore by a data-processing write of r15 with S (not a
// compare), or by LDM with S and r15. The swap slot's other words are MRS.
constexpr bool arm_may_switch(uint32_t key) {
  using arm::Slot;
  switch (arm::slot_table[key]) {
    case Slot::BranchExchangeOrMsr: return true;
    case Slot::DataProcessing: return arm::key_bit(key, 20) != arm::is_test_opcode(key);
    case Slot::BlockDataTransfer: return arm::key_bit(key, 20) && arm::key_bit(key, 22);
    default: return false;
  }
}

// Whether a Thumb handler can leave Thumb state: BX, and the exceptions
// (conditions 14 and 15 of the conditional branch, the undefined slots).
constexpr bool thumb_may_switch(uint32_t index) {
  const uint32_t key = index >> 2;
  using thumb::Format;
  const Format format = thumb::format_table[key];
  if (format == Format::HiRegisterOps) return (key & 3) == 3;
  if (format == Format::ConditionalBranch) return (key & 15) >= 14;
  return format == Format::Undefined;
}

// Thumb links are indexed by bits 15-6 of the halfword: the formats whose
// bits 7-6 choose the operation (ALU) or high registers (format 5) get a
// link per value, in which those bits are constants.
inline constexpr uint32_t THUMB_LINKS = 1024;

constexpr bool thumb_sub_specialised(uint32_t key) {
  const thumb::Format format = thumb::format_table[key];
  return format == thumb::Format::AluOps || format == thumb::Format::HiRegisterOps;
}

// Whether a Thumb handler can write r15 (and so set pc_written): the
// low-register formats never do, nor ADD and MOV to a low register. `index`
// is bits 15-6.
constexpr bool thumb_may_write_pc(uint32_t index) {
  using thumb::Format;
  const uint32_t key = index >> 2;
  switch (thumb::format_table[key]) {
    case Format::HiRegisterOps: {
      const uint32_t op = key & 3;
      const bool to_high = index & 2;  // H1, bit 7
      return op == 3 || (op != 1 && to_high);
    }
    case Format::Multiple:
    case Format::ConditionalBranch:
    case Format::Branch:
    case Format::Undefined: return true;
    case Format::PushPop: return (key & 9) == 9;  // POP with r15
    case Format::LongBranch: return key & 8;      // the second half
    default: return false;
  }
}

// Whether an ARM handler can write r15: all but the compares and the stores
// without writeback.
constexpr bool arm_may_write_pc(uint32_t key) {
  using arm::Slot;
  const bool pre = arm::key_bit(key, 24), writeback = arm::key_bit(key, 21), load = arm::key_bit(key, 20);
  switch (arm::slot_table[key]) {
    case Slot::DataProcessing: return !(arm::is_test_opcode(key) && arm::key_bit(key, 20));
    case Slot::SingleDataTransfer:
    case Slot::HalfwordTransfer: return load || !pre || writeback;
    default: return true;
  }
}

// Whether a handler can write memory: the store forms of the transfers.
constexpr bool thumb_may_store(uint32_t index) {
  const uint32_t key = index >> 2;
  using thumb::Format;
  const bool load = key & 8;
  switch (thumb::format_table[key]) {
    case Format::LoadStoreRegisterOffset:
    case Format::LoadStoreImmediate:
    case Format::LoadStoreHalfword:
    case Format::SpRelative:
    case Format::PushPop:
    case Format::Multiple: return !load;
    case Format::LoadStoreSignExtended: return (key & 0xC) == 0;  // STRH
    default: return false;
  }
}

constexpr bool arm_may_store(uint32_t key) {
  using arm::Slot;
  switch (arm::slot_table[key]) {
    case Slot::SingleDataTransfer:
    case Slot::HalfwordTransfer:
    case Slot::BlockDataTransfer: return !arm::key_bit(key, 20);
    case Slot::SwapOrMrs: return true;
    default: return false;
  }
}

// Words of a rare form take a link of their own: a data-processing write of
// r15 (which with S restores the CPSR out of line), MSR beside BX. The
// common form then never writes r15 or changes state, and needs no saved
// registers for a call.
enum class Rare : uint8_t { None, WritesPc, NotBranchExchange };

constexpr Rare arm_rare_form(uint32_t key) {
  using arm::Slot;
  switch (arm::slot_table[key]) {
    case Slot::DataProcessing: return arm::is_test_opcode(key) ? Rare::None : Rare::WritesPc;
    case Slot::BranchExchangeOrMsr: return Rare::NotBranchExchange;
    default: return Rare::None;
  }
}

template <Rare Form>
constexpr bool is_rare(uint32_t w) {
  if constexpr (Form == Rare::WritesPc)
    return arm::field(w, 12) == 15;
  else if constexpr (Form == Rare::NotBranchExchange)
    return !arm::is_branch_exchange(w);
  else
    return false;
}

template <bool AfterStore, class G>
[[gnu::always_inline]] inline bool admit(G& gate, uint32_t pc, uint64_t done) {
  if constexpr (AfterStore)
    return gate.admit_after_store(pc, done);
  else
    return gate.admit(pc, done);
}

// The link tables, defined below the links they hold.
template <class B, class G>
inline Link<B, G> arm_link_of(uint32_t key);
template <class B, class G>
inline Link<B, G> thumb_link_of(uint32_t index);

template <class B, class G>
[[gnu::always_inline]] inline void end_chain(Thread<B, G>& t, uint64_t left, bool refused) {
  t.left = left;
  t.refused = refused;
}

template <class B, class G>
void skipped_arm(Cpu& cpu, Thread<B, G>& t, uint32_t w, uint32_t pc, uint32_t cpsr, uint64_t left);

// What the previous instruction may have done: written r15, written memory.
struct After {
  bool wrote_pc;
  bool stored;
};

// The start of a step: the chain's count, the gate, and pc_written, which
// needs clearing only after an instruction that may have set it. False when
// the chain ends here. `pc` is r15 between steps.
template <After Previous, class B, class G>
[[gnu::always_inline]] inline bool begin_step(Cpu& cpu, Thread<B, G>& t, uint32_t pc, uint64_t left) {
  if (left == 0) {
    end_chain(t, 0, false);
    return false;
  }
  if (!admit<Previous.stored>(t.gate, pc, t.chain_end - left)) [[unlikely]] {
    end_chain(t, left, true);
    return false;
  }
  if constexpr (Previous.wrote_pc) cpu.pc_written = false;
  return true;
}

// Admits, fetches and dispatches the next ARM instruction.
template <After Previous, class B, class G>
[[gnu::always_inline]] inline void next_arm(Cpu& cpu, Thread<B, G>& t, uint32_t pc, uint32_t cpsr, uint64_t left) {
  if (!begin_step<Previous>(cpu, t, pc, left)) return;
  const uint32_t at = pc & ~3u;
  const uint32_t w = t.gate.fetch_arm(at);
  pc = at + 4;
  cpu.regs[15] = pc;
  // AL, the condition of most words, needs no lookup.
  if ((w >> 28) == 0xE || condition_passes(w >> 28, cpsr >> 28)) [[likely]]
    return arm_link_of<B, G>(arm::decode_key(w))(cpu, t, w, pc, cpsr, left - 1);
  return skipped_arm(cpu, t, w, pc, cpsr, left - 1);
}

// After an instruction whose condition failed: nothing was written.
template <class B, class G>
[[gnu::no_icf, gnu::noclone]] void skipped_arm(Cpu& cpu, Thread<B, G>& t, uint32_t, uint32_t pc, uint32_t cpsr,
                                               uint64_t left) {
  return next_arm<After{false, false}>(cpu, t, pc, cpsr, left);
}

template <After Previous, class B, class G>
[[gnu::always_inline]] inline void next_thumb(Cpu& cpu, Thread<B, G>& t, uint32_t pc, uint32_t cpsr, uint64_t left) {
  if (!begin_step<Previous>(cpu, t, pc, left)) return;
  const uint32_t at = pc & ~1u;
  const uint32_t h = t.gate.fetch_thumb(at);
  pc = at + 2;
  cpu.regs[15] = pc;
  return thumb_link_of<B, G>(h >> 6)(cpu, t, h, pc, cpsr, left - 1);
}

// After the handler: r15 read back only if it was written (every write of
// r15 sets pc_written), and the next instruction dispatched in the state the
// handler left.
template <bool Thumb, bool MaySwitch, After Effects, class B, class G>
[[gnu::always_inline]] inline void after(Cpu& cpu, Thread<B, G>& t, uint32_t pc, uint64_t left) {
  const uint32_t cpsr = cpu.cpsr;
  if constexpr (Effects.wrote_pc) {
    if (cpu.pc_written) pc = cpu.regs[15];
  }
  const bool thumb = MaySwitch ? (cpsr & CPSR_T) != 0 : Thumb;
  if (thumb) return next_thumb<Effects>(cpu, t, pc, cpsr, left);
  return next_arm<Effects>(cpu, t, pc, cpsr, left);
}

// A word of a rare form: its handler as one step runs it, and the batch goes
// on from a new chain, whatever the handler did.
template <class B, class G>
[[gnu::noinline]] void rare_arm_link(Cpu& cpu, Thread<B, G>& t, uint32_t w, uint32_t, uint32_t, uint64_t left) {
  detail::execute_arm(cpu, t.bus, w);
  return end_chain(t, left, false);
}

// The store of the CPSR argument is what cpu.cpsr already holds, and lets
// the compiler see the handler's CPSR in a register.
template <auto Handler, bool MaySwitch, After Effects, Rare Form, class B, class G>
[[gnu::no_icf, gnu::noclone]] void arm_link(Cpu& cpu, Thread<B, G>& t, uint32_t w, uint32_t pc, uint32_t cpsr,
                                            uint64_t left) {
  if (is_rare<Form>(w)) [[unlikely]]
    return rare_arm_link(cpu, t, w, pc, cpsr, left);
  constexpr bool plain = Form == Rare::WritesPc;
  if constexpr (Effects.stored) t.gate.storing(t.chain_end - left - 1);
  cpu.cpsr = cpsr;
  Handler(cpu, t.bus, arm::Word{w});
  return after<false, MaySwitch && !plain, plain ? After{false, false} : Effects>(cpu, t, pc, left);
}

// Sub: bits 7-6 when the link is specialised on them (the table index
// guarantees them; written into the halfword they become constants).
template <auto Handler, bool MaySwitch, After Effects, int Sub, class B, class G>
[[gnu::no_icf, gnu::noclone]] void thumb_link(Cpu& cpu, Thread<B, G>& t, uint32_t h, uint32_t pc, uint32_t cpsr,
                                              uint64_t left) {
  if constexpr (Sub >= 0) h = (h & ~0xC0u) | uint32_t(Sub) << 6;
  if constexpr (Effects.stored) t.gate.storing(t.chain_end - left - 1);
  cpu.cpsr = cpsr;
  Handler(cpu, t.bus, thumb::Half{h});
  return after<true, MaySwitch, Effects>(cpu, t, pc, left);
}

template <class B, class G, std::size_t... Keys>
constexpr std::array<Link<B, G>, 4096> make_arm_links(std::index_sequence<Keys...>) {
  return {&arm_link<arm::handler_for<uint32_t(Keys), B>(), arm_may_switch(uint32_t(Keys)),
                    After{arm_may_write_pc(uint32_t(Keys)), arm_may_store(uint32_t(Keys))},
                    arm_rare_form(uint32_t(Keys)), B, G>...};
}

template <class B, class G, uint32_t Index>
constexpr Link<B, G> thumb_link_for() {
  constexpr uint32_t key = Index >> 2;
  return &thumb_link<thumb::handler_for<key, B>(), thumb_may_switch(Index),
                     After{thumb_may_write_pc(Index), thumb_may_store(Index)},
                     thumb_sub_specialised(key) ? int(Index & 3) : -1, B, G>;
}

template <class B, class G, std::size_t... Indices>
constexpr std::array<Link<B, G>, THUMB_LINKS> make_thumb_links(std::index_sequence<Indices...>) {
  return {thumb_link_for<B, G, uint32_t(Indices)>()...};
}

template <class B, class G>
inline constexpr std::array<Link<B, G>, 4096> arm_links = make_arm_links<B, G>(std::make_index_sequence<4096>{});
template <class B, class G>
inline constexpr std::array<Link<B, G>, THUMB_LINKS> thumb_links =
    make_thumb_links<B, G>(std::make_index_sequence<THUMB_LINKS>{});

template <class B, class G>
[[gnu::always_inline]] inline Link<B, G> arm_link_of(uint32_t key) {
  return arm_links<B, G>[key];
}
template <class B, class G>
[[gnu::always_inline]] inline Link<B, G> thumb_link_of(uint32_t index) {
  return thumb_links<B, G>[index];
}

template <BusLike B, Gate G>
uint64_t run(Cpu& cpu, B& bus, G& gate, uint64_t limit) {
  Thread<B, G> t{bus, gate, 0, 0, false};
  uint64_t done = 0;
  while (done < limit && !t.refused) {
    const uint64_t chain = std::min(limit - done, CHAIN_LINKS);
    t.chain_end = done + chain;
    if (cpu.cpsr & CPSR_T)
      next_thumb<After{true, true}>(cpu, t, cpu.regs[15], cpu.cpsr, chain);
    else
      next_arm<After{true, true}>(cpu, t, cpu.regs[15], cpu.cpsr, chain);
    done = t.chain_end - t.left;
  }
  return done;
}

}  // namespace arm7tdmi::batch
