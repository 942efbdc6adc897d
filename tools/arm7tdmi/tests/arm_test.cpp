// ARM instructions: r15 as operand and destination, PSR transfers, loads
// and stores, block transfers and multiplies.
#include <gtest/gtest.h>

#include "harness.h"

namespace arm7tdmi::testing {
namespace {

// The pc runs two instructions ahead, so it reads as CODE + 8. A shift by a register takes a
// further cycle before the operands are read, and there Rn and Rm see CODE + 12, while Rs, read
// first, still sees + 8. The last case takes its shift amount from the low byte of CODE + 8, which
// has to stay below 32 for the C++ shift in the table to be defined.
TEST(ArmPc, ReadsAsAddressPlusEightOrTwelve) {
  struct Case {
    const char* name;
    uint32_t word;
    uint32_t r0;
  };
  const Case cases[] = {
      {"ADD r0, pc, #0", 0xE28F0000, CODE + 8},
      {"ADD r0, pc, r1, LSL r2 (register shift)", 0xE08F0211, CODE + 12 + 3},
      {"ADD r0, r1, pc, LSL r2 (Rm in register shift)", 0xE081021F, 3 + CODE + 12},
      {"ADD r0, r1, pc (immediate shift)", 0xE081000F, 3 + CODE + 8},
      {"MOV r0, pc", 0xE1A0000F, CODE + 8},
      {"MOV r0, r1, LSL pc (Rs = pc reads + 8)", 0xE1A00F11, 3u << ((CODE + 8) & 0xFF)},
  };
  for (const Case& c : cases) {
    Harness h;
    h.cpu.regs[1] = 3;
    // A register shift by zero leaves the operand alone, so the sums show only which pc was read.
    h.cpu.regs[2] = 0;
    h.arm({c.word});
    EXPECT_EQ(h.cpu.regs[0], c.r0) << c.name;
    // Reading r15 must not be taken for a jump.
    EXPECT_FALSE(h.cpu.pc_written) << c.name;
  }
}

TEST(ArmPc, StoresOfPcAreAddressPlusTwelve) {
  struct Case {
    const char* name;
    uint32_t word;
    uint32_t address;
    // Bits the store writes. STRH leaves the word's upper half alone, so only the low 16 bits are
    // compared.
    uint32_t mask;
  };
  const Case cases[] = {
      {"STR pc, [r0]", 0xE580F000, 0x2000, 0xFFFFFFFF},
      {"STRH pc, [r0]", 0xE1C0F0B0, 0x2000, 0xFFFF},
      {"STMIA r0, {pc}", 0xE8808000, 0x2000, 0xFFFFFFFF},
  };
  for (const Case& c : cases) {
    Harness h;
    h.cpu.regs[0] = 0x2000;
    h.arm({c.word});
    EXPECT_EQ(h.get32(c.address) & c.mask, (CODE + 12) & c.mask) << c.name;
  }
}

// Bit 0 of the target picks the state, and the state picks the alignment: Thumb clears bit 0
// alone, ARM clears bits 1 and 0. So 0x3003 goes to Thumb code at 0x3002, but 0x3002 to ARM code
// at 0x3000.
TEST(ArmPc, BranchExchange) {
  struct Case {
    uint32_t target;
    bool thumb;
    uint32_t pc;
  };
  const Case cases[] = {{0x3001, true, 0x3000}, {0x3002, false, 0x3000}, {0x3000, false, 0x3000}, {0x3003, true, 0x3002}};
  for (const Case& c : cases) {
    Harness h;
    h.cpu.regs[0] = c.target;
    // Taken before the run, to show that BX changes T and no other CPSR bit.
    uint32_t others = h.cpu.cpsr & ~CPSR_T;
    h.arm({0xE12FFF10});  // BX r0
    EXPECT_EQ(h.cpu.thumb(), c.thumb) << std::hex << c.target;
    EXPECT_EQ(h.cpu.regs[15], c.pc) << std::hex << c.target;
    EXPECT_EQ(h.cpu.cpsr & ~CPSR_T, others);
    EXPECT_TRUE(h.cpu.pc_written);
  }
}

TEST(ArmPc, BranchAndLink) {
  Harness h;
  // The offset field counts words from the pc as read: 0x10 * 4 = 0x40 past CODE + 8.
  h.arm({0xEB000010});  // BL +0x40
  EXPECT_EQ(h.cpu.regs[15], CODE + 8 + 0x40);
  EXPECT_EQ(h.cpu.regs[14], CODE + 4);
  // An offset of -2 words cancels the 8 bytes the pc reads ahead. r15 ends where it began, so only
  // pc_written shows that a branch was taken.
  h.arm({0xEAFFFFFE});  // B to itself
  EXPECT_EQ(h.cpu.regs[15], CODE);
  EXPECT_TRUE(h.cpu.pc_written);
}

// On this ARMv4T core only BX switches state by bit 0 of an address. A loaded 0x3003 has that bit
// set, yet the core stays in ARM state and goes to 0x3000.
TEST(ArmPc, LoadsIntoPcClearBitsOneAndZero) {
  for (uint32_t word : {0xE590F000u /* LDR pc, [r0] */, 0xE8908000u /* LDMIA r0, {pc} */}) {
    Harness h;
    h.cpu.regs[0] = 0x2000;
    h.put32(0x2000, 0x3003);
    h.arm({word});
    EXPECT_EQ(h.cpu.regs[15], 0x3000u) << std::hex << word;
    EXPECT_FALSE(h.cpu.thumb()) << std::hex << word;
    EXPECT_TRUE(h.cpu.pc_written) << std::hex << word;
  }
}

// With S and Rd = pc the SPSR goes into the CPSR, and the result is aligned for the state that
// brings. 0x2006 - 4 = 0x2002 keeps its bit 1 in Thumb; aligning before the restore would give
// 0x2000, which is what User, staying in ARM state, ends with.
TEST(ArmPc, ExceptionReturnWithSubs) {
  Harness h;
  h.cpu.set_mode(Mode::Irq);
  h.cpu.regs[14] = 0x2006;
  h.cpu.spsr_irq = 0x3F;  // System, Thumb
  h.arm({0xE25EF004});  // SUBS pc, lr, #4
  EXPECT_EQ(h.cpu.cpsr, 0x3Fu);
  EXPECT_EQ(h.cpu.regs[15], 0x2002u) << "aligned by the restored Thumb state";
  EXPECT_TRUE(h.cpu.pc_written);

  Harness user;
  user.cpu.set_mode(Mode::User);
  user.cpu.regs[14] = 0x2006;
  uint32_t cpsr = user.cpu.cpsr;
  user.arm({0xE25EF004});
  EXPECT_EQ(user.cpu.cpsr, cpsr) << "User has no SPSR; no flags either";
  EXPECT_EQ(user.cpu.regs[15], 0x2000u);
}

// With pc in the list, ^ means an exception return rather than a transfer of User registers. The
// order matters: the writeback, 0x2000 + 2 * 4, belongs to IRQ's r13, and once the mode is User
// that register is found only in irq_bank.
TEST(ArmPc, LdmWithUserBankReturnIntoThumb) {
  Harness h;
  h.cpu.set_mode(Mode::Irq);
  h.cpu.regs[13] = 0x2000;
  h.put32(0x2000, 0x55);
  h.put32(0x2004, 0x3006);  // a Thumb address 2 modulo 4
  h.cpu.spsr_irq = 0x30;    // User, Thumb
  h.arm({0xE8FD8001});      // LDMFD sp!, {r0, pc}^
  EXPECT_EQ(h.cpu.regs[0], 0x55u);
  EXPECT_EQ(h.cpu.cpsr, 0x30u);
  EXPECT_EQ(h.cpu.regs[15], 0x3006u);
  EXPECT_EQ(h.cpu.irq_bank[0], 0x2008u) << "written back to IRQ's sp before the restore";
}

// An empty list transfers r15 on this core, so with S it has to act as an exception return too.
// The loaded 0x3003 becomes 0x3002 because T was restored first; ARM alignment would give 0x3000.
TEST(ArmPc, EmptyListLdmWithSRestoresCpsr) {
  Harness h;
  h.cpu.set_mode(Mode::Supervisor);
  h.cpu.regs[0] = 0x2000;
  h.put32(0x2000, 0x3003);
  h.cpu.spsr_svc = 0x1F | CPSR_T;
  h.arm({0xE8D00000});  // LDMIA r0, {}^
  EXPECT_EQ(h.cpu.cpsr, 0x1Fu | CPSR_T);
  EXPECT_EQ(h.cpu.regs[15], 0x3002u);
}

// The base reads as CODE + 8 and one stored word moves it on by 4. No load or branch is involved,
// so the writeback itself has to set pc_written.
TEST(ArmPc, BlockWritebackToPcCountsAsAWrite) {
  Harness h;
  h.arm({0xE8AF0001});  // STMIA pc!, {r0}
  EXPECT_TRUE(h.cpu.pc_written);
  EXPECT_EQ(h.cpu.regs[15], CODE + 8 + 4);
}

TEST(ArmPc, DataProcessingIntoPcAligns) {
  Harness h;
  h.cpu.regs[1] = 0x3003;
  h.arm({0xE1A0F001});  // MOV pc, r1
  EXPECT_EQ(h.cpu.regs[15], 0x3000u);
  EXPECT_TRUE(h.cpu.pc_written);
}

TEST(ArmPsr, Transfers) {
  Harness user;
  user.cpu.set_mode(Mode::User);
  // All four flags, and a mode field asking for System (0x1F), which User must not be granted.
  user.cpu.regs[0] = 0xF000001F;
  user.arm({0xE129F000});  // MSR CPSR_fc, r0
  EXPECT_EQ(user.cpu.cpsr, 0xF0000010u | (user.cpu.cpsr & 0x0FFFFFFF)) << "User changes the flags only";
  EXPECT_EQ(user.cpu.cpsr & CPSR_MODE_MASK, 0x10u);

  Harness svc;
  // Each set_mode swaps r13, so System's 0x5000 and Supervisor's 0x6000 are set apart here. The
  // MSR must make the same swap as it changes the mode.
  svc.cpu.set_mode(Mode::System);
  svc.cpu.regs[13] = 0x5000;
  svc.cpu.set_mode(Mode::Supervisor);
  svc.cpu.regs[13] = 0x6000;
  svc.arm({0xE329F01F});  // MSR CPSR_fc, #0x1F
  EXPECT_EQ(svc.cpu.cpsr, 0x1Fu);
  EXPECT_EQ(svc.cpu.regs[13], 0x5000u);
  EXPECT_EQ(svc.cpu.svc_bank[0], 0x6000u);

  Harness invalid;
  invalid.cpu.set_mode(Mode::Supervisor);
  invalid.cpu.regs[13] = 0x6000;
  // 0x15 names no mode. The CPSR still takes the value, while r13 stays as Supervisor left it.
  invalid.cpu.regs[0] = 0x15;
  invalid.arm({0xE121F000});  // MSR CPSR_c, r0
  EXPECT_EQ(invalid.cpu.cpsr, 0x15u);
  EXPECT_EQ(invalid.cpu.regs[13], 0x6000u) << "no bank moves for an invalid mode";

  Harness sys;
  sys.cpu.cpsr |= CPSR_Z;
  sys.arm({0xE14F0000});  // MRS r0, SPSR
  EXPECT_EQ(sys.cpu.regs[0], sys.cpu.cpsr) << "System has no SPSR: MRS reads CPSR";

  Harness irq;
  irq.cpu.set_mode(Mode::Irq);
  irq.cpu.spsr_irq = 0x12345678;
  irq.cpu.regs[0] = 0xAB000000;
  // The f field covers the top byte only: 0x12345678 becomes 0xAB345678.
  irq.arm({0xE168F000, 0xE14F1000});  // MSR SPSR_f, r0; MRS r1, SPSR
  EXPECT_EQ(irq.cpu.regs[1], 0xAB345678u);

  Harness thumb;
  thumb.cpu.regs[0] = 0x3F;
  thumb.arm({0xE121F000});  // MSR CPSR_c, r0: sets T without moving r15
  EXPECT_TRUE(thumb.cpu.thumb());
  // The MSR was fetched as an ARM instruction, so r15 moves on by 4 even though T is set by the
  // time it ends.
  EXPECT_EQ(thumb.cpu.regs[15], CODE + 4);
}

TEST(ArmTransfer, Loads) {
  struct Case {
    const char* name;
    uint32_t word;  // Rd = r0, Rn = r1
    // What r1 holds, before the instruction's own offset is applied.
    uint32_t address;
    uint32_t r0;
  };
  // Memory from 0x2000: 44 33 22 11 88 77 66 55; 0x3000: 34 12 80 FF.
  const Case cases[] = {
      {"LDR aligned", 0xE5910000, 0x2000, 0x11223344},
      {"LDR +1 rotates by 8", 0xE5910000, 0x2001, 0x44112233},
      {"LDR +2 rotates by 16", 0xE5910000, 0x2002, 0x33441122},
      {"LDRB", 0xE5D10000, 0x2003, 0x11},
      {"LDRH odd rotates", 0xE1D100B0, 0x3001, 0x34000012},
      {"LDRSH odd is the byte", 0xE1D100F0, 0x3001, 0x12},
      {"LDRSH even", 0xE1D100F0, 0x3002, 0xFFFFFF80},
      {"LDRSB", 0xE1D100D0, 0x3003, 0xFFFFFFFF},
      {"LDR [r1, #4]", 0xE5910004, 0x2000, 0x55667788},
      {"LDR [r1, -r2, LSL #2]", 0xE7110102, 0x2008, 0x11223344},
      {"LDRH [r1, #-6]", 0xE15100B6, 0x3006, 0x1234},
  };
  for (const Case& c : cases) {
    Harness h;
    // A misaligned LDR reads the aligned word and rotates it right by 8 bits per byte of
    // misalignment: 0x11223344 at + 1 gives 0x44112233. An odd LDRH rotates its zero-extended
    // halfword likewise, 0x1234 to 0x34000012.
    h.put32(0x2000, 0x11223344);
    h.put32(0x2004, 0x55667788);
    h.put32(0x3000, 0xFF801234);
    h.cpu.regs[1] = c.address;
    // Shifted left by 2 this is 8, which takes the negative register offset from 0x2008 back to
    // 0x2000.
    h.cpu.regs[2] = 2;
    h.arm({c.word});
    EXPECT_EQ(h.cpu.regs[0], c.r0) << c.name;
    EXPECT_EQ(h.cpu.regs[1], c.address) << c.name << ": no writeback";
  }
}

TEST(ArmTransfer, WritebackAndBaseRules) {
  Harness post;
  post.put32(0x2000, 0xCAFE);
  post.cpu.regs[1] = 0x2000;
  post.arm({0xE4911004});  // LDR r1, [r1], #4
  EXPECT_EQ(post.cpu.regs[1], 0xCAFEu) << "the load wins over the writeback";

  Harness pre;
  pre.cpu.regs[1] = 0x2000;
  pre.cpu.regs[0] = 7;
  pre.arm({0xE5A10008});  // STR r0, [r1, #8]!
  EXPECT_EQ(pre.get32(0x2008), 7u);
  EXPECT_EQ(pre.cpu.regs[1], 0x2008u);

  Harness base;
  base.cpu.regs[1] = 0x2000;
  base.arm({0xE4811004});  // STR r1, [r1], #4
  EXPECT_EQ(base.get32(0x2000), 0x2000u) << "stores the old base";
  EXPECT_EQ(base.cpu.regs[1], 0x2004u);

  Harness halfword;
  halfword.cpu.regs[1] = 0x2000;
  halfword.cpu.regs[0] = 0x12345678;
  halfword.arm({0xE0C100B2});  // STRH r0, [r1], #2
  // Reading the full word also shows that r0's upper half, 0x1234, was not stored.
  EXPECT_EQ(halfword.get32(0x2000), 0x5678u);
  EXPECT_EQ(halfword.cpu.regs[1], 0x2002u);
}

TEST(ArmBlock, BaseInListAndUserBank) {
  // A base that is the lowest register in the list is stored before the writeback changes it, so
  // memory gets the old 0x2000.
  Harness lowest;
  lowest.cpu.regs[0] = 0x2000;
  lowest.cpu.regs[1] = 0x11;
  lowest.arm({0xE8A00003});  // STMIA r0!, {r0, r1}
  EXPECT_EQ(lowest.get32(0x2000), 0x2000u);
  EXPECT_EQ(lowest.cpu.regs[0], 0x2008u);

  Harness later;
  later.cpu.regs[1] = 0x2000;
  later.arm({0xE8A10003});  // STMIA r1!, {r0, r1}
  EXPECT_EQ(later.get32(0x2004), 0x2008u) << "a later base stores the final address";

  Harness load;
  load.cpu.regs[0] = 0x2000;
  load.put32(0x2000, 0xAA);
  load.put32(0x2004, 0xBB);
  load.arm({0xE8B00003});  // LDMIA r0!, {r0, r1}
  // The loaded value replaces the written-back base, which would have been 0x2008.
  EXPECT_EQ(load.cpu.regs[0], 0xAAu);
  EXPECT_EQ(load.cpu.regs[1], 0xBBu);

  Harness empty;
  empty.cpu.regs[0] = 0x2000;
  // An empty list stores r15 but moves the base as if all 16 registers were listed: 0x2000 - 0x40
  // = 0x1FC0, which is also where the word goes.
  empty.arm({0xE9200000});  // STMDB r0!, {}
  EXPECT_EQ(empty.get32(0x1FC0), CODE + 12);
  EXPECT_EQ(empty.cpu.regs[0], 0x1FC0u);

  Harness user;
  user.cpu.regs[13] = 0x5000;
  user.cpu.regs[14] = 0x5004;
  // Banks the two values set above, so that r13 and r14 can differ between User and IRQ. STM with
  // ^ must store the User pair and leave IRQ's in place.
  user.cpu.set_mode(Mode::Irq);
  user.cpu.regs[13] = 0x6000;
  user.cpu.regs[14] = 0x6004;
  user.cpu.regs[0] = 0x2000;
  user.arm({0xE8C06000});  // STMIA r0, {sp, lr}^
  EXPECT_EQ(user.get32(0x2000), 0x5000u);
  EXPECT_EQ(user.get32(0x2004), 0x5004u);
  EXPECT_EQ(user.cpu.regs[13], 0x6000u);
  EXPECT_EQ(user.cpu.regs[14], 0x6004u);

  Harness user_load;
  user_load.cpu.set_mode(Mode::Fiq);
  user_load.cpu.regs[0] = 0x2000;
  user_load.cpu.regs[8] = 0xF8;
  user_load.put32(0x2000, 0x88);
  user_load.arm({0xE8D00100});  // LDMIA r0, {r8}^
  EXPECT_EQ(user_load.cpu.regs[8], 0xF8u);
  // FIQ has its own r8, so the loaded word goes to User's r8 in the bank and FIQ's keeps 0xF8.
  EXPECT_EQ(user_load.cpu.user_bank[0], 0x88u);
}

// Unsigned, 0xFFFFFFFF squared is 0xFFFFFFFE00000001; signed it is -1 * -1 = 1. The long
// accumulates add r1:r0 = 0x200000001, so UMLAL wraps past 64 bits to 2 and SMLALS gives
// 0x200000002. N and Z follow the whole result, and only with S.
TEST(ArmMultiply, ResultsAndFlags) {
  struct Case {
    const char* name;
    uint32_t word;
    uint32_t r0, r1;
    uint32_t flags;
  };
  // r2 = r3 = 0xFFFFFFFF, r0 = 1 and r1 = 2 before; C and V set before.
  const Case cases[] = {
      {"UMULL", 0xE0810392, 0x00000001, 0xFFFFFFFE, C | V},
      {"UMULLS", 0xE0910392, 0x00000001, 0xFFFFFFFE, N | C | V},
      {"SMULLS", 0xE0D10392, 0x00000001, 0x00000000, C | V},
      {"UMLAL", 0xE0A10392, 0x00000002, 0x00000000, C | V},
      {"SMLALS", 0xE0F10392, 0x00000002, 0x00000002, C | V},
      {"MULS r0, r2, r3", 0xE0100392, 0x00000001, 2, C | V},
      {"MLAS r0, r2, r3, r2", 0xE0302392, 0x00000000, 2, Z | C | V},
      {"UMULL with RdHi = RdLo keeps the high word", 0xE0800392, 0xFFFFFFFE, 2, C | V},
  };
  for (const Case& c : cases) {
    Harness h;
    h.cpu.regs[0] = 1;
    h.cpu.regs[1] = 2;
    h.cpu.regs[2] = h.cpu.regs[3] = 0xFFFFFFFF;
    // Set beforehand so that each case also shows the multiply leaving C and V alone.
    h.cpu.cpsr |= CPSR_C | CPSR_V;
    h.arm({c.word});
    EXPECT_EQ(h.cpu.regs[0], c.r0) << c.name;
    EXPECT_EQ(h.cpu.regs[1], c.r1) << c.name;
    EXPECT_EQ(h.flags(), c.flags) << c.name;
  }
}

TEST(ArmSwap, WordAndByte) {
  Harness h;
  h.put32(0x2000, 0x11223344);
  h.cpu.regs[1] = 0xAABBCCDD;
  // From 0x2001, SWP reads rotated as LDR does but stores to the aligned word, unrotated. SWPB
  // then swaps just the byte at 0x2001: 0xCC comes out, 0xDD goes in, and the word becomes
  // 0xAABBDDDD.
  h.cpu.regs[2] = 0x2001;
  h.arm({0xE1020091});  // SWP r0, r1, [r2]
  EXPECT_EQ(h.cpu.regs[0], 0x44112233u);
  EXPECT_EQ(h.get32(0x2000), 0xAABBCCDDu);

  h.arm({0xE1420091});  // SWPB r0, r1, [r2]
  EXPECT_EQ(h.cpu.regs[0], 0xCCu);
  EXPECT_EQ(h.get32(0x2000), 0xAABBDDDDu);

  h.cpu.regs[2] = 0x2000;
  // The old r2 has to serve as both address and stored value before the loaded word replaces it.
  h.arm({0xE1022092});  // SWP r2, r2, [r2]: same register everywhere
  EXPECT_EQ(h.cpu.regs[2], 0xAABBDDDDu);
  EXPECT_EQ(h.get32(0x2000), 0x2000u);
}

}  // namespace
}  // namespace arm7tdmi::testing
