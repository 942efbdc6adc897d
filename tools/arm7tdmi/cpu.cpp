/*
 * Keeps the banked registers in step with the processor mode, enters exceptions and packs the
 * whole state into words. The current mode's registers live in regs, and its bank is stale until
 * switch_mode stores them on the way out. That function moves registers but leaves the CPSR alone,
 * so callers read the old mode first and write the new CPSR afterwards.
 */
#include "cpu.h"

#include <algorithm>

namespace arm7tdmi {

namespace {

struct ExceptionEntry {
  Mode mode;
  uint32_t vector;
  bool sets_f;
};

constexpr ExceptionEntry entry_of(Exception kind) {
  switch (kind) {
    case Exception::Reset: return {Mode::Supervisor, VECTOR_RESET, true};
    case Exception::Undefined: return {Mode::Undefined, VECTOR_UNDEFINED, false};
    case Exception::Swi: return {Mode::Supervisor, VECTOR_SWI, false};
    case Exception::PrefetchAbort: return {Mode::Abort, VECTOR_PREFETCH_ABORT, false};
    case Exception::DataAbort: return {Mode::Abort, VECTOR_DATA_ABORT, false};
    case Exception::Irq: return {Mode::Irq, VECTOR_IRQ, false};
    case Exception::Fiq: return {Mode::Fiq, VECTOR_FIQ, true};
  }
  return {Mode::Undefined, VECTOR_UNDEFINED, false};
}

}  // namespace

// The FIQ and user banks start at r8, which puts r13 at index 5. User and System share one bank.
uint32_t* Cpu::r13_r14_bank(Mode mode) {
  switch (mode) {
    case Mode::Irq: return irq_bank.data();
    case Mode::Supervisor: return svc_bank.data();
    case Mode::Abort: return abt_bank.data();
    case Mode::Undefined: return und_bank.data();
    case Mode::Fiq: return &fiq_bank[5];
    default: return &user_bank[5];
  }
}

uint32_t* Cpu::spsr_of(Mode mode) {
  switch (mode) {
    case Mode::Fiq: return &spsr_fiq;
    case Mode::Irq: return &spsr_irq;
    case Mode::Supervisor: return &spsr_svc;
    case Mode::Abort: return &spsr_abt;
    case Mode::Undefined: return &spsr_und;
    default: return nullptr;
  }
}

void Cpu::switch_mode(Mode from, Mode to) {
  if (from == to) return;
  if (from == Mode::Fiq) {
    std::copy(regs.begin() + 8, regs.begin() + 15, fiq_bank.begin());
  } else {
    // Modes other than FIQ share r8-r12, so these go through user_bank even between two such
    // modes, and come back unchanged.
    std::copy(regs.begin() + 8, regs.begin() + 13, user_bank.begin());
    uint32_t* bank = r13_r14_bank(from);
    bank[0] = regs[13];
    bank[1] = regs[14];
  }
  if (to == Mode::Fiq) {
    std::copy(fiq_bank.begin(), fiq_bank.end(), regs.begin() + 8);
  } else {
    std::copy(user_bank.begin(), user_bank.begin() + 5, regs.begin() + 8);
    const uint32_t* bank = r13_r14_bank(to);
    regs[13] = bank[0];
    regs[14] = bank[1];
  }
}

void Cpu::set_mode(Mode mode) {
  switch_mode(normalise(cpsr), mode);
  cpsr = (cpsr & ~CPSR_MODE_MASK) | uint32_t(mode);
}

uint32_t* Cpu::current_spsr() {
  // normalise maps every invalid field to System, which has no SPSR.
  return spsr_of(normalise(cpsr));
}

void Cpu::restore_cpsr() {
  const uint32_t* spsr = current_spsr();
  // User and System have no SPSR to return from, so the CPSR stays as it is.
  if (spsr == nullptr) return;
  uint32_t saved = *spsr;
  switch_mode(normalise(cpsr), normalise(saved));
  // The saved word goes in raw, even with an invalid mode field; the registers switched in are
  // then System's.
  cpsr = saved;
}

void Cpu::raise(Exception kind) {
  ExceptionEntry entry = entry_of(kind);
  uint32_t old = cpsr;
  switch_mode(normalise(old), entry.mode);
  *spsr_of(entry.mode) = old;
  // Must follow the switch, so that it sets the new mode's r14. An IRQ taken before the
  // instruction at 0x8000 leaves 0x8004, and the usual return, SUBS pc, lr, #4, resumes at 0x8000.
  regs[14] = kind == Exception::Irq ? regs[15] + 4 : regs[15];
  cpsr = (old & 0xFFFFFF40u) | uint32_t(entry.mode) | CPSR_I | (entry.sets_f ? CPSR_F : 0);
  regs[15] = entry.vector;
  pc_written = true;
}

// Call between steps, when r15 is the next instruction's address; raise derives the return address
// from it.
bool Cpu::irq() {
  if (cpsr & CPSR_I) return false;
  raise(Exception::Irq);
  return true;
}

StateVector Cpu::save() const {
  StateVector v{};
  auto out = std::copy(regs.begin(), regs.end(), v.begin());
  *out++ = cpsr;
  out = std::copy(user_bank.begin(), user_bank.end(), out);
  out = std::copy(fiq_bank.begin(), fiq_bank.end(), out);
  for (const auto* bank : {&svc_bank, &abt_bank, &irq_bank, &und_bank}) out = std::copy(bank->begin(), bank->end(), out);
  for (uint32_t spsr : {spsr_fiq, spsr_svc, spsr_abt, spsr_irq, spsr_und}) *out++ = spsr;
  *out = pc_written ? 1 : 0;
  return v;
}

bool Cpu::load(std::span<const uint32_t> words) {
  // Checked before anything is written, so a refused vector leaves the state untouched.
  if (words.size() != STATE_WORDS) return false;
  auto in = words.begin();
  std::copy(in, in + 16, regs.begin());
  in += 16;
  cpsr = *in++;
  std::copy(in, in + 7, user_bank.begin());
  in += 7;
  std::copy(in, in + 7, fiq_bank.begin());
  in += 7;
  for (auto* bank : {&svc_bank, &abt_bank, &irq_bank, &und_bank}) {
    std::copy(in, in + 2, bank->begin());
    in += 2;
  }
  // This order must match save, which also puts svc and abt before irq.
  for (uint32_t* spsr : {&spsr_fiq, &spsr_svc, &spsr_abt, &spsr_irq, &spsr_und}) *spsr = *in++;
  pc_written = *in != 0;
  return true;
}

}  // namespace arm7tdmi
