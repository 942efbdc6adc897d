// Thumb instructions: shifts and ALU flags, r15 as operand and destination,
// loads, stores, stacks and branches.
#include <gtest/gtest.h>

#include "harness.h"

namespace arm7tdmi::testing {
namespace {

// Runs short Thumb sequences on a harness-held core and checks what each leaves in registers,
// flags and memory. A test sets the registers its instructions read, calls thumb() with the
// halfwords, then reads the core back; where no address is given, the branch tests show that
// execution starts at CODE. Table rows each get a fresh harness so no state leaks between them,
// while PushPopAndSpAdjust runs twice on one harness because its POP reads what the PUSH stored.
// Flag sets are four-bit values, N at the top and V at the bottom.
struct FlagCase {
  const char* name;
  uint16_t instruction;  // Rd = r0, Rs = r1
  uint32_t r0, r1;       // before
  uint32_t flags_before;
  uint32_t result;
  uint32_t flags;
};

TEST(ThumbAlu, FlagRules) {
  const FlagCase cases[] = {
      {"LSR r0, r1, #0 means #32", 0x0808, 0, 0x80000000, 0, 0, Z | C},
      {"LSL r0, r1, #0 keeps C and V", 0x0008, 0, 0x80000000, C | V, 0x80000000, N | C | V},
      {"ASR r0, r1, #0 means #32", 0x1008, 0, 0x80000000, 0, 0xFFFFFFFF, N | C},
      {"MOV r0, #0", 0x2000, 5, 0, N | C | V, 0, Z | C | V},
      {"LSL r0, r1 by 32", 0x4088, 3, 32, 0, 0, Z | C},
      {"LSL r0, r1 by 0x100 changes nothing", 0x4088, 3, 0x100, V, 3, V},
      {"LSR r0, r1 by 33", 0x40C8, 0x80000000, 33, C, 0, Z},
      {"ROR r0, r1 by 32", 0x41C8, 0x80000001, 32, 0, 0x80000001, N | C},
      {"NEG of 0", 0x4248, 9, 0, V, 0, Z | C},
      {"NEG of 0x80000000", 0x4248, 9, 0x80000000, C, 0x80000000, N | V},
      {"MUL keeps C and V", 0x4348, 3, 0x80000000, C | V, 0x80000000, N | C | V},
      {"CMP r0, r1 equal", 0x4288, 7, 7, N, 7, Z | C},
      {"CMN r0, r1 carries", 0x42C8, 0xFFFFFFFF, 1, 0, 0xFFFFFFFF, Z | C},
      {"ADC r0, r1 with C", 0x4148, 0x7FFFFFFF, 0, C, 0x80000000, N | V},
      {"SBC r0, r1 without C", 0x4188, 0, 0, 0, 0xFFFFFFFF, N},
      {"TST sets N and Z only", 0x4208, 0xF0, 0x0F, C | V, 0xF0, Z | C | V},
      {"BIC", 0x4388, 0xFF, 0x0F, 0, 0xF0, 0},
      {"MVN", 0x43C8, 0, 0, 0, 0xFFFFFFFF, N},
      {"ADD r0, r1, #7", 0x1DC8, 0, 0xFFFFFFFA, 0, 1, C},
      {"SUB r0, r1, r2 overflow", 0x1A88, 0, 0x80000000, 0, 0x7FFFFFFF, C | V},
      {"CMP r0, #8 below", 0x2808, 7, 0, 0, 7, N},
      {"SUB r0, #1 to zero", 0x3801, 1, 0, 0, 0, Z | C},
  };
  for (const FlagCase& c : cases) {
    Harness h;
    h.cpu.regs[0] = c.r0;
    h.cpu.regs[1] = c.r1;
    // Only the three-register SUB reads r2: 0x80000000 - 1 gives 0x7FFFFFFF, with C set for no
    // borrow and V for the signed overflow.
    h.cpu.regs[2] = 1;
    // The four flag bits move up to CPSR bits 31-28. The rest of the CPSR is kept, as it holds the
    // mode and the state bits the harness set up.
    h.cpu.cpsr = (h.cpu.cpsr & ~CPSR_FLAGS_MASK) | (c.flags_before << 28);
    h.thumb({c.instruction});
    EXPECT_EQ(h.cpu.regs[0], c.result) << c.name;
    EXPECT_EQ(h.flags(), c.flags) << c.name;
  }
}

TEST(ThumbPc, OperandsAndPcRelativeAddresses) {
  struct Case {
    const char* name;
    uint16_t instruction;
    uint32_t at;
    uint32_t r0;
  };
  // r15 reads as the instruction's address + 4, and the word-aligned formats then clear bit 1. ADD
  // at 0x1006 sees 0x100A, so 0x1008; LDR at 0x1002 sees 0x1006, so 0x1004 + 4, the same word that
  // LDR at 0x1000 reaches.
  const Case cases[] = {
      {"ADD r0, pc (format 5) reads + 4", 0x4478, 0x1000, 0x1004 + 3},
      {"MOV r0, pc", 0x4678, 0x1002, 0x1006},
      {"ADD r0, pc, #0 at 0x1006 is word-aligned", 0xA000, 0x1006, 0x1008},
      {"ADD r0, pc, #4 at 0x1000", 0xA001, 0x1000, 0x1008},
      {"ADD r0, sp, #8", 0xA802, 0x1000, 0x3008},
      {"LDR r0, [pc, #4] at 0x1000", 0x4801, 0x1000, 0xAAAA},
      {"LDR r0, [pc, #4] at 0x1002", 0x4801, 0x1002, 0xAAAA},
  };
  for (const Case& c : cases) {
    Harness h;
    h.put32(0x1008, 0xAAAA);
    h.cpu.regs[0] = 3;
    h.cpu.regs[13] = 0x3000;
    h.thumb({c.instruction}, c.at);
    EXPECT_EQ(h.cpu.regs[0], c.r0) << c.name;
  }
}

TEST(ThumbPc, WritesAndExchange) {
  // MOV to r15 drops bit 0 and stays in Thumb; only the BX cases below use that bit to choose the
  // state.
  Harness mov;
  mov.cpu.regs[1] = 0x3003;
  mov.thumb({0x468F});  // MOV pc, r1
  EXPECT_EQ(mov.cpu.regs[15], 0x3002u);
  EXPECT_TRUE(mov.cpu.thumb());
  EXPECT_TRUE(mov.cpu.pc_written);

  // r15 reads as 0x1004, whose bit 0 is clear, so BX pc continues in ARM state at that address.
  Harness bx_pc;
  bx_pc.thumb({0x4778}, 0x1000);  // BX pc
  EXPECT_FALSE(bx_pc.cpu.thumb());
  EXPECT_EQ(bx_pc.cpu.regs[15], 0x1004u);

  Harness bx_odd;
  bx_odd.cpu.regs[1] = 0x3001;
  bx_odd.thumb({0x4708});  // BX r1
  EXPECT_TRUE(bx_odd.cpu.thumb());
  EXPECT_EQ(bx_odd.cpu.regs[15], 0x3000u);

  // An ARM target is aligned to a word, so both low bits go: 0x3006 becomes 0x3004.
  Harness bx_arm;
  bx_arm.cpu.regs[1] = 0x3006;
  bx_arm.thumb({0x4708});
  EXPECT_FALSE(bx_arm.cpu.thumb());
  EXPECT_EQ(bx_arm.cpu.regs[15], 0x3004u);

  Harness add_pc;
  add_pc.cpu.regs[1] = 0x11;
  add_pc.thumb({0x448F}, 0x1000);  // ADD pc, r1
  EXPECT_EQ(add_pc.cpu.regs[15], (0x1004u + 0x11) & ~1u);
}

// A misaligned word load rotates the aligned word right by eight bits per byte of misalignment: at
// 0x2001, 0x11223344 becomes 0x44112233. An odd LDRH rotates its halfword in the same way, 0xFF80
// becoming 0x800000FF.
TEST(ThumbTransfer, LoadsAndStores) {
  struct Case {
    const char* name;
    uint16_t instruction;  // Rd = r0, Rb = r1, Ro = r2
    uint32_t r1, r2;
    uint32_t r0;
  };
  // Memory from 0x2000: 44 33 22 11 80 FF 00 00.
  const Case cases[] = {
      {"LDR r0, [r1, r2] unaligned rotates", 0x5888, 0x2000, 1, 0x44112233},
      {"LDRB r0, [r1, r2]", 0x5C88, 0x2000, 3, 0x11},
      {"LDRH r0, [r1, r2] odd rotates", 0x5A88, 0x2004, 1, 0x800000FF},
      {"LDSH r0, [r1, r2] odd is a byte", 0x5E88, 0x2004, 1, 0xFFFFFFFF},
      {"LDSH r0, [r1, r2] even", 0x5E88, 0x2004, 0, 0xFFFFFF80},
      {"LDSB r0, [r1, r2]", 0x5688, 0x2004, 0, 0xFFFFFF80},
      {"LDR r0, [r1, #4]", 0x6848, 0x1FFC, 0, 0x11223344},
      {"LDRB r0, [r1, #2]", 0x7888, 0x2000, 0, 0x22},
      {"LDRH r0, [r1, #4]", 0x8888, 0x2000, 0, 0xFF80},
      {"LDR r0, [sp, #4] rotates", 0x9801, 0, 0, 0x33441122},
  };
  for (const Case& c : cases) {
    Harness h;
    h.put32(0x2000, 0x11223344);
    h.put32(0x2004, 0x0000FF80);
    h.cpu.regs[1] = c.r1;
    h.cpu.regs[2] = c.r2;
    // Misaligned on purpose: 0x1FFE + 4 is 0x2002, two bytes into the first word, so the
    // sp-relative load rotates by 16.
    h.cpu.regs[13] = 0x1FFE;
    h.thumb({c.instruction});
    EXPECT_EQ(h.cpu.regs[0], c.r0) << c.name;
  }

  Harness store;
  store.cpu.regs[0] = 0xA1B2C3D4;
  store.cpu.regs[1] = 0x2000;
  store.cpu.regs[2] = 1;
  store.cpu.regs[13] = 0x2010;
  store.thumb({0x5488, 0x5288, 0x6048, 0x9001});  // STRB [r1,r2]; STRH [r1,r2]; STR [r1,#4]; STR [sp,#4]
  // The STRH covers the byte that STRB put at 0x2001, so this word shows the halfword alone.
  EXPECT_EQ(store.get32(0x2000), 0x0000C3D4u) << "STRH at an odd address stores at the even one";
  EXPECT_EQ(store.get32(0x2004), 0xA1B2C3D4u);
  EXPECT_EQ(store.get32(0x2014), 0xA1B2C3D4u);
}

TEST(ThumbStack, PushPopAndSpAdjust) {
  Harness h;
  h.cpu.regs[13] = 0x2000;
  h.cpu.regs[0] = 0x10;
  h.cpu.regs[14] = 0x3007;
  h.thumb({0xB501});  // PUSH {r0, lr}
  // The lowest register goes to the lowest address, so r0 lies at the new sp and lr just above it.
  EXPECT_EQ(h.get32(0x1FF8), 0x10u);
  EXPECT_EQ(h.get32(0x1FFC), 0x3007u);
  EXPECT_EQ(h.cpu.regs[13], 0x1FF8u);
  // Cleared so that 0x10 can come back only through the POP.
  h.cpu.regs[0] = 0;
  h.thumb({0xBD01});  // POP {r0, pc}
  EXPECT_EQ(h.cpu.regs[0], 0x10u);
  EXPECT_EQ(h.cpu.regs[15], 0x3006u);
  EXPECT_TRUE(h.cpu.thumb()) << "POP never leaves Thumb";
  EXPECT_EQ(h.cpu.regs[13], 0x2000u);

  Harness empty;
  empty.cpu.regs[13] = 0x2000;
  empty.thumb({0xB400, 0xBC00});  // PUSH {}; POP {}
  EXPECT_EQ(empty.cpu.regs[13], 0x2000u);
  EXPECT_FALSE(empty.cpu.pc_written);

  Harness sp;
  sp.cpu.regs[13] = 0x2000;
  // The low seven bits count words and bit 7 subtracts: 0x10 is 64 bytes up, 0xFF is 127 words or
  // 508 bytes down.
  sp.thumb({0xB010, 0xB0FF});  // ADD sp, #64; SUB sp, #508
  EXPECT_EQ(sp.cpu.regs[13], 0x2000u + 64 - 508);
}

TEST(ThumbStack, MultipleLoadStore) {
  Harness load;
  load.cpu.regs[0] = 0x2000;
  load.put32(0x2000, 0xAA);
  load.put32(0x2004, 0xBB);
  load.thumb({0xC803});  // LDMIA r0!, {r0, r1}
  // The loaded value wins over the writeback, which would have left 0x2008.
  EXPECT_EQ(load.cpu.regs[0], 0xAAu);
  EXPECT_EQ(load.cpu.regs[1], 0xBBu);

  Harness store;
  store.cpu.regs[0] = 0x2000;
  store.thumb({0xC003});  // STMIA r0!, {r0, r1}
  // As the lowest register in the list, the base is stored with its value from before the
  // writeback.
  EXPECT_EQ(store.get32(0x2000), 0x2000u);
  EXPECT_EQ(store.cpu.regs[0], 0x2008u);

  // A base that is not the lowest register stores its value before the
  // instruction, as this core defines it.
  Harness later;
  later.cpu.regs[1] = 0x2000;
  later.thumb({0xC103});  // STMIA r1!, {r0, r1}
  EXPECT_EQ(later.get32(0x2004), 0x2000u);
  EXPECT_EQ(later.cpu.regs[1], 0x2008u);

  Harness empty;
  empty.cpu.regs[2] = 0x2000;
  empty.put32(0x2000, 0x3001);
  empty.thumb({0xCA00});  // LDMIA r2!, {}
  // An empty list still transfers r15 and moves the base by 0x40, as if all sixteen registers were
  // listed. Bit 0 of the loaded 0x3001 is dropped without a change of state.
  EXPECT_EQ(empty.cpu.regs[15], 0x3000u);
  EXPECT_EQ(empty.cpu.regs[2], 0x2040u);
  EXPECT_TRUE(empty.cpu.thumb());
}

TEST(ThumbBranch, ConditionalUnconditionalAndLink) {
  Harness taken;
  taken.cpu.cpsr |= CPSR_Z;
  // The offset 0xFE is -2 halfwords, which cancels the + 4 that r15 reads ahead.
  taken.thumb({0xD0FE});  // BEQ to itself
  EXPECT_EQ(taken.cpu.regs[15], CODE);
  EXPECT_TRUE(taken.cpu.pc_written);

  Harness not_taken;
  not_taken.thumb({0xD0FE});
  EXPECT_EQ(not_taken.cpu.regs[15], CODE + 2);
  EXPECT_FALSE(not_taken.cpu.pc_written);

  Harness e800;
  e800.thumb({0xE800});
  EXPECT_EQ(e800.cpu.regs[15], CODE + 4) << "bit 11 of format 18 is not examined";

  Harness back;
  back.thumb({0xE7FE});  // B to itself
  EXPECT_EQ(back.cpu.regs[15], CODE);

  Harness bl;
  bl.thumb({0xF001, 0xF802});  // BL: offset 1 << 12, then 2 halfwords
  // The first half leaves 0x1004 + 0x1000 = 0x2004 in r14; the second adds 2 halfwords and jumps
  // to 0x2008. r14 then holds the address after the pair, with bit 0 set.
  EXPECT_EQ(bl.cpu.regs[15], 0x1000u + 4 + 0x1000 + 4);
  EXPECT_EQ(bl.cpu.regs[14], 0x1005u);

  Harness backwards;
  // The first half's offset is -1 << 12, leaving 4 in r14; the second adds 0x7FE halfwords, 0xFFC
  // bytes, and arrives at 0x1000.
  backwards.thumb({0xF7FF, 0xFFFE});  // BL to the first half itself
  EXPECT_EQ(backwards.cpu.regs[15], CODE);
  EXPECT_EQ(backwards.cpu.regs[14], (CODE + 4) | 1);

  Harness second_alone;
  second_alone.cpu.regs[14] = 0x4000;
  second_alone.thumb({0xF804});
  EXPECT_EQ(second_alone.cpu.regs[15], 0x4008u) << "a second half adds to whatever r14 holds";
}

}  // namespace
}  // namespace arm7tdmi::testing
