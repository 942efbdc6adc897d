// MRS and MSR on decoded pages against one step at a time: every field mask
// of both PSRs, by register and by immediate, from modes with and without an
// SPSR, writes that change the mode, the state or the interrupt masks, in a
// chain and at its end, with an IRQ offered between chains and without.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "batch_gates.h"
#include "cpu.h"
#include "flat_bus.h"

namespace arm7tdmi {
namespace {

using testing::CHAIN_LENGTHS;
using testing::FlatBus;
using testing::run_in_slices;

constexpr uint32_t CODE = 0x100;
constexpr uint32_t STOP = 0x800;  // where the code branches at its end; never code
constexpr int IRQ_EVERY = 5;      // chains; more than the handler's instructions, so the code moves on

constexpr uint32_t mrs(uint32_t rd, bool spsr) { return 0xE10F0000 | uint32_t(spsr) << 22 | rd << 12; }
constexpr uint32_t msr(bool spsr, uint32_t fields, uint32_t rm) {
  return 0xE120F000 | uint32_t(spsr) << 22 | fields << 16 | rm;
}
// The immediate is imm8 rotated right by twice `rotation`.
constexpr uint32_t msr_immediate(bool spsr, uint32_t fields, uint32_t rotation, uint32_t imm8) {
  return 0xE320F000 | uint32_t(spsr) << 22 | fields << 16 | rotation << 8 | imm8;
}
constexpr uint32_t FIELDS_C = 1, FIELDS_F = 8, FIELDS_FC = 9;

// The IRQ handler at the vector: its SPSR read and written back unchanged,
// then the return.
constexpr uint32_t IRQ_HANDLER[] = {mrs(13, true), msr(true, FIELDS_FC, 13), 0xE25EF004 /* SUBS pc, lr, #4 */};

struct Start {
  const char* name;
  Mode mode;
  uint32_t masks;  // I and F
};

constexpr Start STARTS[] = {
    {"System, masked", Mode::System, CPSR_I | CPSR_F},
    {"System, open", Mode::System, 0},
    {"User", Mode::User, 0},
    {"IRQ", Mode::Irq, CPSR_F},
    {"FIQ", Mode::Fiq, CPSR_I},
};

FlatBus bus_with(const std::vector<uint32_t>& code) {
  FlatBus bus(1u << 13);
  for (size_t i = 0; i < std::size(IRQ_HANDLER); ++i) bus.write32(0x18 + 4 * uint32_t(i), IRQ_HANDLER[i]);
  const uint32_t end = CODE + 4 * uint32_t(code.size());
  for (size_t i = 0; i < code.size(); ++i) bus.write32(CODE + 4 * uint32_t(i), code[i]);
  bus.write32(end, 0xEA000000 | ((STOP - end - 8) >> 2));
  return bus;
}

// A core at CODE in the start's mode, its SPSR (where it has one) naming
// Supervisor with N and C, r0-r12 distinct and r4 at STOP.
Cpu core_at(const Start& start) {
  Cpu cpu;
  cpu.set_mode(start.mode);
  for (uint32_t r = 0; r < 15; ++r) cpu.regs[r] = 0x1000 + 0x111 * r;
  cpu.regs[4] = STOP;
  cpu.cpsr = (cpu.cpsr & ~(CPSR_I | CPSR_F)) | start.masks | CPSR_Z;
  if (uint32_t* spsr = cpu.current_spsr()) *spsr = CPSR_N | CPSR_C | uint32_t(Mode::Supervisor);
  cpu.regs[15] = CODE;
  return cpu;
}

// Runs the code from each start in every chain length, with IRQs offered
// and without, against stepping; returns how many IRQs were taken.
int runs_as_it_steps(const std::vector<uint32_t>& code, const std::vector<std::pair<uint32_t, uint32_t>>& regs = {}) {
  const FlatBus bus = bus_with(code);
  int taken = 0;
  for (const Start& start : STARTS) {
    for (uint64_t slice : CHAIN_LENGTHS) {
      for (int irq_every : {0, IRQ_EVERY}) {
        SCOPED_TRACE(::testing::Message() << start.name << ", chains of " << slice << (irq_every ? ", IRQs" : ""));
        FlatBus batched_bus = bus, stepped_bus = bus;
        Cpu batched = core_at(start);
        for (const auto& [r, value] : regs) batched.regs[r] = value;
        Cpu stepped = batched;
        run_in_slices(batched, batched_bus, stepped, stepped_bus, slice, STOP, irq_every, &taken);
        if (::testing::Test::HasFatalFailure()) return taken;
      }
    }
  }
  return taken;
}

// The flags set apart before the transfer, then read after it by MRS of
// both PSRs and by a condition of each flag.
std::vector<uint32_t> around(uint32_t transfer) {
  return {0xE1500001,  // CMP r0, r1: N set, Z and C clear
          transfer,
          mrs(5, false),
          mrs(6, true),
          0x02877001,  // ADDEQ r7, r7, #1
          0x22888001,  // ADDCS r8, r8, #1
          0x42899001,  // ADDMI r9, r9, #1
          0x628AA001,  // ADDVS r10, r10, #1
          0xE0B11002};  // ADCS r1, r1, r2
}

TEST(PsrBatch, EveryFieldMaskRunsAsItSteps) {
  // By register: r3 holds it. Control bytes that keep the mode, change it
  // and unmask, change it and mask, and name no mode.
  const uint32_t values[] = {0x5A3C00DF, 0xA5C3F013, 0x30000092, 0x9000FFD5};
  // By immediate: rotation and byte.
  const std::pair<uint32_t, uint32_t> immediates[] = {{4, 0xA0}, {0, 0xD3}, {0, 0x1F}, {12, 0xFF}, {8, 0x5A}};
  for (bool spsr : {false, true}) {
    for (uint32_t fields = 0; fields < 16; ++fields) {
      SCOPED_TRACE(::testing::Message() << (spsr ? "SPSR" : "CPSR") << " fields " << fields);
      for (uint32_t value : values) {
        SCOPED_TRACE(::testing::Message() << "from r3 = " << std::hex << value);
        runs_as_it_steps(around(msr(spsr, fields, 3)), {{3, value}});
        if (::testing::Test::HasFatalFailure()) return;
      }
      for (const auto& [rotation, imm8] : immediates) {
        SCOPED_TRACE(::testing::Message() << "immediate " << std::hex << imm8 << " rotated " << 2 * rotation);
        runs_as_it_steps(around(msr_immediate(spsr, fields, rotation, imm8)));
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
  }
}

TEST(PsrBatch, StateAndModeChangesRunAsTheyStep) {
  struct Case {
    const char* name;
    std::vector<uint32_t> code;
    bool irqs_taken;  // the code leaves IRQs open long enough for one
  };
  const Case cases[] = {
      {"interrupts off and back on around a store",
       {mrs(3, false), 0xE38310C0 /* ORR r1, r3, #0xC0 */, msr(false, FIELDS_C, 1), 0xE5802000 /* STR r2, [r0] */,
        0xE2822001 /* ADD r2, r2, #1 */, msr(false, FIELDS_C, 3), 0xE2822001, 0xE2822001, 0xE2822001},
       true},
      {"interrupts open and masked again within a chain, as an idle loop does",
       {mrs(3, false), 0xE3C31080 /* BIC r1, r3, #0x80 */, 0xE3832080 /* ORR r2, r3, #0x80 */,
        msr(false, FIELDS_C, 1), 0xE2855001 /* ADD r5, r5, #1 */, msr(false, FIELDS_C, 2), 0xE2855001,
        msr(false, FIELDS_C, 1), msr(false, FIELDS_C, 2), msr(false, FIELDS_C, 1), 0xE2855001,
        msr(false, FIELDS_C, 2), 0xE2855001, msr(false, FIELDS_C, 1), 0xE2855001, 0xE2855001, 0xE2855001},
       true},
      {"into Thumb state by the control field",
       {msr_immediate(false, FIELDS_C, 0, 0x3F), 0x47203001 /* ADDS r0, #1; BX r4 */}, false},
      {"through Supervisor and FIQ and their banks, then open",
       {msr_immediate(false, FIELDS_C, 0, 0xD3), 0xE3A0DC01 /* MOV r13, #0x100 */, 0xE3A0E044 /* MOV r14, #0x44 */,
        msr_immediate(false, FIELDS_C, 0, 0xD1), 0xE3A08001 /* MOV r8, #1 */, 0xE3A0E002 /* MOV r14, #2 */,
        msr_immediate(false, FIELDS_C, 0, 0x1F), 0xE08D0008 /* ADD r0, r13, r8 */, 0xE2800001, 0xE2800001,
        0xE2800001, 0xE2800001},
       true},
      {"the flags by immediate, read by conditions and a carry in",
       {msr_immediate(false, FIELDS_F, 4, 0x20), 0xE0A00001 /* ADC r0, r0, r1 */, 0x02822001 /* ADDEQ r2, r2, #1 */,
        msr_immediate(false, FIELDS_F, 4, 0x40), 0x02822001, mrs(3, false), 0xE1500000 /* CMP r0, r0 */,
        mrs(5, false)},
       false},
      {"conditional MSR failing, then passing into IRQ mode",
       {0xE1500000 /* CMP r0, r0 */, 0x1321F0D3 /* MSRNE CPSR_c, #0xD3 */, 0x0321F0D2 /* MSREQ CPSR_c, #0xD2 */,
        mrs(5, true), 0x0321F01F /* MSREQ CPSR_c, #0x1F */, mrs(6, true)},
       false},
      {"an invalid mode and back",
       {msr_immediate(false, FIELDS_C, 0, 0xD5), mrs(5, false), mrs(6, true), 0xE1A0700D /* MOV r7, r13 */,
        msr_immediate(false, FIELDS_C, 0, 0x1F), 0xE1A0800D /* MOV r8, r13 */},
       false},
      {"MSR from r15, which runs as one step",
       {msr(false, FIELDS_F, 15), mrs(5, false), msr(true, FIELDS_FC, 15), mrs(6, true)}, false},
      {"MSR of both PSRs back to back at a chain's end",
       {msr(true, 0xF, 2), msr(false, FIELDS_F, 2), msr(false, 0xE, 2), mrs(5, true), mrs(6, false)}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int taken = runs_as_it_steps(c.code);
    if (::testing::Test::HasFatalFailure()) return;
    if (c.irqs_taken) {
      EXPECT_GT(taken, 0) << "no IRQ came in while the code ran";
    }
  }
}

}  // namespace
}  // namespace arm7tdmi
