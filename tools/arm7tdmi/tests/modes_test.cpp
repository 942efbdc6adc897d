// Register banks, mode changes, exception entry and the state vector.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "harness.h"

namespace arm7tdmi::testing {
namespace {

// Distinct values in every register of the current mode.
void fill_registers(Cpu& cpu, uint32_t tag) {
  for (uint32_t r = 0; r < 15; ++r) cpu.regs[r] = tag + r;
}

TEST(Modes, NormaliseMapsInvalidFieldsToSystem) {
  const std::pair<uint32_t, Mode> valid[] = {{0x10, Mode::User},       {0x11, Mode::Fiq},   {0x12, Mode::Irq},
                                             {0x13, Mode::Supervisor}, {0x17, Mode::Abort}, {0x1B, Mode::Undefined},
                                             {0x1F, Mode::System}};
  for (auto [field, mode] : valid) EXPECT_EQ(normalise(field), mode);
  for (uint32_t field = 0; field < 32; ++field) {
    bool is_mode = false;
    for (auto [f, m] : valid) is_mode |= f == field;
    if (!is_mode) {
      EXPECT_EQ(normalise(field), Mode::System) << field;
    }
    EXPECT_EQ(is_valid_mode(field), is_mode) << field;
  }
}

TEST(Modes, FreshCoreInSystemMode) {
  Cpu cpu;
  EXPECT_EQ(cpu.cpsr & (CPSR_I | CPSR_F | CPSR_T), CPSR_I | CPSR_F);
  cpu.set_mode(Mode::System);
  EXPECT_EQ(cpu.cpsr, 0xDFu);
  for (uint32_t r : cpu.regs) EXPECT_EQ(r, 0u);
  EXPECT_FALSE(cpu.pc_written);
}

TEST(Modes, SupervisorToFiqAndBackRestoresEverything) {
  Cpu cpu;
  cpu.set_mode(Mode::Supervisor);
  fill_registers(cpu, 0x100);
  cpu.set_mode(Mode::Fiq);
  for (uint32_t r = 8; r < 13; ++r) EXPECT_EQ(cpu.user_bank[r - 8], 0x100 + r) << "user bank keeps r" << r;
  fill_registers(cpu, 0x200);
  cpu.set_mode(Mode::Supervisor);
  for (uint32_t r = 0; r < 8; ++r) EXPECT_EQ(cpu.regs[r], 0x200 + r) << "r0-r7 are shared";
  for (uint32_t r = 8; r < 15; ++r) EXPECT_EQ(cpu.regs[r], 0x100 + r);
  cpu.set_mode(Mode::Fiq);
  for (uint32_t r = 8; r < 15; ++r) EXPECT_EQ(cpu.regs[r], 0x200 + r);
}

TEST(Modes, EachModeKeepsItsOwnStackAndLink) {
  const Mode modes[] = {Mode::User, Mode::Irq, Mode::Supervisor, Mode::Abort, Mode::Undefined, Mode::Fiq};
  Cpu cpu;
  for (uint32_t i = 0; i < 6; ++i) {
    cpu.set_mode(modes[i]);
    cpu.regs[12] = 0xC0 + i;
    cpu.regs[13] = 0xD0 + i;
    cpu.regs[14] = 0xE0 + i;
  }
  cpu.set_mode(Mode::System);
  EXPECT_EQ(cpu.regs[13], 0xD0u) << "System shares User's r13";
  EXPECT_EQ(cpu.regs[12], 0xC4u) << "r12 is shared outside FIQ";
  for (uint32_t i = 1; i < 6; ++i) {
    cpu.set_mode(modes[i]);
    EXPECT_EQ(cpu.regs[13], 0xD0 + i);
    EXPECT_EQ(cpu.regs[14], 0xE0 + i);
  }
  EXPECT_EQ(cpu.regs[12], 0xC5u);
}

TEST(Modes, RestoreCpsr) {
  Cpu cpu;
  cpu.set_mode(Mode::System);
  Cpu unchanged = cpu;
  cpu.spsr_svc = 0x13;
  unchanged.spsr_svc = 0x13;
  cpu.restore_cpsr();
  EXPECT_EQ(cpu, unchanged) << "System mode has no SPSR";

  cpu.regs[13] = 0x5000;
  cpu.regs[14] = 0x5004;
  cpu.set_mode(Mode::Irq);
  cpu.regs[13] = 0x6000;
  cpu.spsr_irq = 0x60000010;  // User, Z and C
  cpu.restore_cpsr();
  EXPECT_EQ(cpu.cpsr, 0x60000010u);
  EXPECT_EQ(cpu.regs[13], 0x5000u);
  EXPECT_EQ(cpu.regs[14], 0x5004u);
  EXPECT_EQ(cpu.irq_bank[0], 0x6000u);
}

TEST(Modes, InvalidModeFieldUsesTheUserBankAndHasNoSpsr) {
  Cpu cpu;
  cpu.set_mode(Mode::System);
  cpu.regs[13] = 0x5000;
  cpu.set_mode(Mode::Irq);
  cpu.regs[13] = 0x6000;
  cpu.spsr_irq = 0x00000000;  // mode field 0x00
  cpu.restore_cpsr();
  EXPECT_EQ(cpu.cpsr, 0u);
  EXPECT_EQ(cpu.regs[13], 0x5000u);
  cpu.regs[13] = 0x5100;
  Cpu before = cpu;
  cpu.restore_cpsr();
  EXPECT_EQ(cpu, before) << "an invalid field has no SPSR";
  ASSERT_TRUE(cpu.irq());
  EXPECT_EQ(cpu.user_bank[5], 0x5100u) << "r13 saved into the user bank";
  EXPECT_EQ(cpu.regs[13], 0x6000u);
  EXPECT_EQ(cpu.spsr_irq, 0u);
}

TEST(Modes, SetModeFromInvalidFieldSwitchesFromSystem) {
  Cpu cpu;
  cpu.set_mode(Mode::System);
  cpu.regs[13] = 0x7000;
  cpu.cpsr = (cpu.cpsr & ~CPSR_MODE_MASK) | 0x15;
  cpu.set_mode(Mode::Supervisor);
  EXPECT_EQ(cpu.user_bank[5], 0x7000u);
  EXPECT_EQ(cpu.cpsr & CPSR_MODE_MASK, 0x13u);
}

TEST(Exceptions, IrqMaskedChangesNothing) {
  Cpu cpu;
  cpu.set_mode(Mode::System);
  cpu.regs[15] = 0x1234;
  Cpu before = cpu;
  EXPECT_FALSE(cpu.irq());
  EXPECT_EQ(cpu, before);
}

TEST(Exceptions, IrqFromThumb) {
  Cpu cpu;
  cpu.set_mode(Mode::System);
  cpu.cpsr = (cpu.cpsr & ~(CPSR_I | CPSR_F)) | CPSR_T | CPSR_C | CPSR_F;
  uint32_t old = cpu.cpsr;
  cpu.regs[15] = 0x1002;
  cpu.regs[14] = 0x99;
  ASSERT_TRUE(cpu.irq());
  EXPECT_EQ(cpu.regs[14], 0x1006u);
  EXPECT_EQ(cpu.spsr_irq, old);
  EXPECT_EQ(cpu.cpsr, (old & 0xFFFFFF40u) | 0x92u);
  EXPECT_FALSE(cpu.thumb());
  EXPECT_EQ(cpu.regs[15], 0x18u);
  EXPECT_TRUE(cpu.pc_written);
  EXPECT_EQ(cpu.user_bank[6], 0x99u);
}

TEST(Exceptions, IrqInIrqModeMovesNoBanks) {
  Cpu cpu;
  cpu.set_mode(Mode::Irq);
  cpu.cpsr &= ~CPSR_I;
  cpu.regs[13] = 0x3000;
  cpu.regs[15] = 0x400;
  cpu.spsr_irq = 0x1F;
  uint32_t old = cpu.cpsr;
  ASSERT_TRUE(cpu.irq());
  EXPECT_EQ(cpu.regs[13], 0x3000u);
  EXPECT_EQ(cpu.regs[14], 0x404u);
  EXPECT_EQ(cpu.spsr_irq, old);
}

TEST(Exceptions, SoftwareInterruptAndUndefinedInBothStates) {
  struct Case {
    const char* name;
    bool thumb;
    uint32_t instruction;
    Mode mode;
    uint32_t vector;
    uint32_t link;
  };
  const Case cases[] = {
      {"ARM SWI", false, 0xEF123456, Mode::Supervisor, 0x08, 0x104},
      {"Thumb SWI", true, 0xDF12, Mode::Supervisor, 0x08, 0x102},
      {"ARM coprocessor", false, 0xEE000100, Mode::Undefined, 0x04, 0x104},
      {"ARM coprocessor transfer", false, 0xED900100, Mode::Undefined, 0x04, 0x104},
      {"ARM undefined", false, 0xE6000010, Mode::Undefined, 0x04, 0x104},
      {"Thumb condition 14", true, 0xDE00, Mode::Undefined, 0x04, 0x102},
      {"Thumb undefined in format 14's space", true, 0xB200, Mode::Undefined, 0x04, 0x102},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.cpu.cpsr = (h.cpu.cpsr & ~CPSR_I) | CPSR_Z | CPSR_F;
    h.cpu.regs[14] = 0x77;
    uint32_t old = h.cpu.cpsr | (c.thumb ? CPSR_T : 0);
    if (c.thumb)
      h.thumb({uint16_t(c.instruction)}, 0x100);
    else
      h.arm({c.instruction}, 0x100);
    EXPECT_EQ(h.cpu.cpsr, (old & 0xFFFFFF40u) | uint32_t(c.mode) | CPSR_I);
    EXPECT_EQ(h.cpu.regs[15], c.vector);
    EXPECT_EQ(h.cpu.regs[14], c.link);
    EXPECT_EQ(*h.cpu.current_spsr(), old);
    EXPECT_EQ(h.cpu.user_bank[6], 0x77u);
    EXPECT_TRUE(h.cpu.pc_written);
  }
}

Cpu busy_core() {
  Cpu cpu;
  cpu.set_mode(Mode::Fiq);
  fill_registers(cpu, 0x1000);
  cpu.set_mode(Mode::Abort);
  fill_registers(cpu, 0x2000);
  cpu.set_mode(Mode::Undefined);
  cpu.regs[13] = 0x3013;
  cpu.set_mode(Mode::Irq);
  fill_registers(cpu, 0x4000);
  cpu.regs[15] = 0x4015;
  // Stale slots of the current mode hold values that differ from regs.
  cpu.irq_bank = {0xAAAA, 0xBBBB};
  cpu.spsr_fiq = 1, cpu.spsr_svc = 2, cpu.spsr_abt = 3, cpu.spsr_irq = 4, cpu.spsr_und = 5;
  cpu.cpsr |= 0x0ABCDE00;
  cpu.pc_written = true;
  return cpu;
}

TEST(StateVector, LayoutAndRoundTrip) {
  Cpu cpu = busy_core();
  StateVector v = cpu.save();
  EXPECT_EQ(v[15], 0x4015u);
  EXPECT_EQ(v[16], cpu.cpsr);
  EXPECT_EQ(v[17], cpu.user_bank[0]);
  EXPECT_EQ(v[24], 0x1008u) << "fiq r8";
  EXPECT_EQ(v[30], 0x100Eu) << "fiq r14";
  EXPECT_EQ(v[33], 0x200Du) << "abt r13";
  EXPECT_EQ(v[35], 0xAAAAu) << "stale irq slot";
  EXPECT_EQ(v[37], 0x3013u) << "und r13";
  EXPECT_EQ((std::vector<uint32_t>(v.begin() + 39, v.begin() + 44)), (std::vector<uint32_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(v[44], 1u);

  Cpu copy;
  ASSERT_TRUE(copy.load(v));
  EXPECT_EQ(copy, cpu);
  EXPECT_EQ(copy.save(), v);

  v[44] = 7;
  ASSERT_TRUE(copy.load(v));
  EXPECT_TRUE(copy.pc_written) << "any non-zero word sets the flag";
}

TEST(StateVector, WrongLengthIsRefusedAndChangesNothing) {
  Cpu cpu = busy_core();
  const Cpu before = cpu;
  std::vector<uint32_t> words(46);
  std::iota(words.begin(), words.end(), 1);
  for (std::size_t size : {std::size_t(0), std::size_t(44), std::size_t(46)}) {
    EXPECT_FALSE(cpu.load(std::span<const uint32_t>(words.data(), size))) << size;
    EXPECT_EQ(cpu, before) << size;
  }
}

}  // namespace
}  // namespace arm7tdmi::testing
