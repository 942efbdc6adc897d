// The barrel shifter, the adder's flags and the condition table, run through
// real instructions and checked against 64-bit reference formulas.
#include <gtest/gtest.h>

#include "harness.h"

namespace arm7tdmi::testing {
namespace {

// Runs single ARM instructions, each on a fresh Harness, and compares r0 and the flags with
// answers worked out apart from the core. The reference functions use 64-bit arithmetic, where
// bits shifted or carried out of a word remain visible. reference_shift serves the register and
// immediate shift tests, reference_add and reference_sub the opcode test, and the condition test
// derives its table from the flags. VALUES holds operands around zero and the sign bit, which the
// opcode test takes in every pairing.
constexpr uint32_t VALUES[] = {0, 1, 2, 0x7FFFFFFF, 0x80000000, 0x80000001, 0xFFFFFFFF, 0xF0F0F0F1};

// A shifter result: the operand and the carry out, which a logical S instruction copies to C.
struct Expect {
  uint32_t value;
  bool carry;
};

// Shift of rm by a register amount n (0-255), from 64-bit arithmetic.
Expect reference_shift(uint32_t type, uint32_t rm, uint32_t n, bool carry) {
  // A zero amount shifts nothing out, so the old carry passes through.
  if (n == 0) return {rm, carry};
  uint64_t wide = rm;
  switch (type) {
    case 0:  // LSL
      // 32 is left to the general formula: the value is 0 but the carry is bit 0 of rm, so rm = 1
      // gives carry 1. Beyond 32 both are zero.
      if (n > 32) return {0, false};
      return {uint32_t(wide << n), bool(((wide << n) >> 32) & 1)};
    case 1:  // LSR
      if (n > 32) return {0, false};
      // The carry is the last bit shifted out, bit n - 1; at n = 32 that is bit 31.
      return {uint32_t(wide >> n), bool((wide >> (n - 1)) & 1)};
    case 2: {  // ASR
      int64_t s = int32_t(rm);
      // Capped because a 64-bit shift by 64 or more is undefined. The operand is sign-extended, so
      // from 32 up the value and the carry are copies of the sign anyway.
      uint32_t k = n > 63 ? 63 : n;
      return {uint32_t(s >> k), bool((s >> (k - 1)) & 1)};
    }
    default: {  // ROR
      // A nonzero multiple of 32 leaves the value as it is but still sets the carry from bit 31,
      // unlike an amount of 0, which returned above.
      uint32_t k = n % 32;
      uint64_t doubled = (wide << 32) | wide;
      uint32_t value = uint32_t(doubled >> k);
      // The last bit rotated out of the bottom arrives at bit 31: 1 rotated by 33 gives 0x80000000
      // and carry 1.
      return {value, bool(value >> 31)};
    }
  }
}

TEST(Shifter, RegisterAmounts) {
  // The last two go past a byte: only the low eight bits of the register count, so 0x100 acts as 0
  // and 0x120 as 32.
  const uint32_t amounts[] = {0, 1, 4, 31, 32, 33, 36, 63, 64, 96, 0x80, 0xFF, 0x100, 0x120};
  for (uint32_t type = 0; type < 4; ++type) {
    for (uint32_t rm : VALUES) {
      for (uint32_t amount : amounts) {
        for (bool carry_in : {false, true}) {
          Harness h;
          h.cpu.regs[1] = rm;
          h.cpu.regs[2] = amount;
          // V is set beforehand so that an instruction wrongly clearing it is caught.
          h.cpu.cpsr = (h.cpu.cpsr & ~CPSR_C) | (carry_in ? CPSR_C : 0) | CPSR_V;
          h.arm({0xE1B00211 | (type << 5)});  // MOVS r0, r1, <type> r2
          Expect e = reference_shift(type, rm, amount & 0xFF, carry_in);
          SCOPED_TRACE(::testing::Message() << "type " << type << " rm " << std::hex << rm << " n " << amount);
          EXPECT_EQ(h.cpu.regs[0], e.value);
          EXPECT_EQ(h.cpu.carry(), e.carry);
          EXPECT_EQ(h.flags() & N, (e.value >> 31) ? N : 0u);
          EXPECT_EQ(h.flags() & Z, e.value == 0 ? Z : 0u);
          EXPECT_TRUE(h.cpu.cpsr & CPSR_V) << "V is not a logical operation's flag";
        }
      }
    }
  }
}

TEST(Shifter, ImmediateAmountsWithZeroMeaningThirtyTwoAndRrx) {
  for (uint32_t type = 0; type < 4; ++type) {
    for (uint32_t rm : VALUES) {
      for (uint32_t n = 0; n < 32; ++n) {
        for (bool carry_in : {false, true}) {
          Harness h;
          h.cpu.regs[1] = rm;
          h.cpu.cpsr = (h.cpu.cpsr & ~CPSR_C) | (carry_in ? CPSR_C : 0);
          h.arm({0xE1B00001 | (n << 7) | (type << 5)});  // MOVS r0, r1, <type> #n
          // An encoded amount of 0 is a plain move only for LSL. LSR and ASR take it as 32, and
          // ROR becomes a one-bit rotate through the carry: rm = 1 with C set gives 0x80000000 and
          // leaves C set.
          Expect e;
          if (n == 0 && type == 3)
            e = {(uint32_t(carry_in) << 31) | (rm >> 1), bool(rm & 1)};  // RRX
          else if (n == 0 && (type == 1 || type == 2))
            e = reference_shift(type, rm, 32, carry_in);
          else
            e = reference_shift(type, rm, n, carry_in);
          SCOPED_TRACE(::testing::Message() << "type " << type << " rm " << std::hex << rm << " n " << n);
          EXPECT_EQ(h.cpu.regs[0], e.value);
          EXPECT_EQ(h.cpu.carry(), e.carry);
        }
      }
    }
  }
}

TEST(Shifter, RotatedImmediateCarry) {
  struct Case {
    // Bits 0-7 are the immediate and bits 8-11 half its right rotation: 0x4FF is 0xFF rotated by
    // 8, or 0xFF000000, whose bit 31 becomes C.
    uint32_t operand2;
    bool carry_in;
    uint32_t value;
    bool carry;
  };
  const Case cases[] = {
      {0x0FF, true, 0xFF, true},          // no rotation: C unchanged
      {0x0FF, false, 0xFF, false},
      {0x102, false, 0x80000000, true},   // 2 ror 2: bit 31 becomes C
      {0x4FF, true, 0xFF000000, true},
      {0xF7F, true, 0x1FC, false},        // 0x7F ror 30
  };
  for (const Case& c : cases) {
    Harness h;
    h.cpu.cpsr = (h.cpu.cpsr & ~CPSR_C) | (c.carry_in ? CPSR_C : 0);
    h.arm({0xE3B00000 | c.operand2});  // MOVS r0, #imm
    EXPECT_EQ(h.cpu.regs[0], c.value) << std::hex << c.operand2;
    EXPECT_EQ(h.cpu.carry(), c.carry) << std::hex << c.operand2;
  }
}

struct Flags {
  uint32_t result;
  bool carry, overflow;
};

// a + b + c in 64 bits, unsigned for the carry and signed for the overflow.
Flags reference_add(uint32_t a, uint32_t b, uint32_t c) {
  uint64_t u = uint64_t(a) + b + c;
  int64_t s = int64_t(int32_t(a)) + int64_t(int32_t(b)) + c;
  // Overflow means the signed sum does not survive the cut to 32 bits: 0x7FFFFFFF + 1 gives
  // 0x80000000, overflow but no carry.
  return {uint32_t(u), u > 0xFFFFFFFFu, s != int64_t(int32_t(uint32_t(u)))};
}

// a - b - borrow in 64 bits; the carry is "no borrow".
Flags reference_sub(uint32_t a, uint32_t b, uint32_t borrow) {
  int64_t u = int64_t(a) - int64_t(b) - borrow;
  int64_t s = int64_t(int32_t(a)) - int64_t(int32_t(b)) - borrow;
  // A difference of exactly zero counts as no borrow, so 2 - 2 sets the carry, while 0 - 1 clears
  // it and gives 0xFFFFFFFF.
  return {uint32_t(uint64_t(u)), u >= 0, s != int64_t(int32_t(uint32_t(uint64_t(u))))};
}

TEST(Alu, EveryOpcodeFlagsAgainstReference) {
  for (uint32_t opcode = 0; opcode < 16; ++opcode) {
    for (uint32_t a : VALUES) {
      for (uint32_t b : VALUES) {
        for (uint32_t c : {0u, 1u}) {
          Harness h;
          h.cpu.regs[1] = a;
          h.cpu.regs[2] = b;
          // A marker that the four compare opcodes must leave in place.
          h.cpu.regs[0] = 0xDEADBEEF;
          h.cpu.cpsr = (h.cpu.cpsr & ~CPSR_FLAGS_MASK) | (c ? CPSR_C : 0) | CPSR_V;
          // Bit 20, the S bit, is set for all sixteen; without it opcodes 8 to 11 would not encode
          // compares.
          h.arm({0xE0110002 | (opcode << 21)});  // <op>S r0, r1, r2
          Flags e{};
          bool logical = false;
          // The compares share a formula with the opcode whose flags they produce. In the
          // carry-using subtractions a clear C means borrow one more, hence 1 - c: 2 - 1 with C
          // clear is 0, with carry set.
          switch (opcode) {
            case 0: case 8: e = {a & b, bool(c), true}; logical = true; break;
            case 1: case 9: e = {a ^ b, bool(c), true}; logical = true; break;
            case 2: case 10: e = reference_sub(a, b, 0); break;
            case 3: e = reference_sub(b, a, 0); break;
            case 4: case 11: e = reference_add(a, b, 0); break;
            case 5: e = reference_add(a, b, c); break;
            case 6: e = reference_sub(a, b, 1 - c); break;
            case 7: e = reference_sub(b, a, 1 - c); break;
            case 12: e = {a | b, bool(c), true}; logical = true; break;
            case 13: e = {b, bool(c), true}; logical = true; break;
            case 14: e = {a & ~b, bool(c), true}; logical = true; break;
            default: e = {~b, bool(c), true}; logical = true; break;
          }
          SCOPED_TRACE(::testing::Message() << "opcode " << opcode << std::hex << " a " << a << " b " << b << " c " << c);
          bool test = opcode >= 8 && opcode <= 11;
          EXPECT_EQ(h.cpu.regs[0], test ? 0xDEADBEEF : e.result);
          EXPECT_EQ(bool(h.flags() & N), bool(e.result >> 31));
          EXPECT_EQ(bool(h.flags() & Z), e.result == 0);
          EXPECT_EQ(h.cpu.carry(), e.carry);
          // Logical operations must keep the V set before the run.
          EXPECT_EQ(bool(h.flags() & V), logical ? true : e.overflow);
        }
      }
    }
  }
}

TEST(Alu, WithoutSFlagsStay) {
  Harness h;
  h.cpu.regs[1] = 0xFFFFFFFF;
  h.cpu.regs[2] = 1;
  // The sum wraps to zero, which would set Z and C and clear N and V if flags were written; the
  // opposite pattern is preset.
  h.cpu.cpsr |= CPSR_N | CPSR_V;
  h.arm({0xE0810002});  // ADD r0, r1, r2
  EXPECT_EQ(h.cpu.regs[0], 0u);
  EXPECT_EQ(h.flags(), N | V);
}

TEST(Conditions, TableMatchesFlagFormulas) {
  for (uint32_t f = 0; f < 16; ++f) {
    bool n = f & N, z = f & Z, c = f & C, v = f & V;
    // Indexed by the condition field of the instruction; the last entry never passes.
    const bool expected[16] = {z,  !z, c,           !c,           n,      !n,     v,    !v,
                               c && !z, !c || z, n == v, n != v, !z && n == v, z || n != v, true, false};
    for (uint32_t cond = 0; cond < 16; ++cond) {
      EXPECT_EQ(condition_passes(cond, f), expected[cond]) << "cond " << cond << " flags " << f;
      // And through a real instruction: MOV r0, #1 under that condition.
      Harness h;
      // Moves the four-bit flag set to the top of the CPSR, where the core keeps it.
      h.cpu.cpsr = (h.cpu.cpsr & ~CPSR_FLAGS_MASK) | (f << 28);
      h.arm({(cond << 28) | 0x03A00001});
      EXPECT_EQ(h.cpu.regs[0], expected[cond] ? 1u : 0u);
      // A skipped instruction advances r15 just like an executed one.
      EXPECT_EQ(h.cpu.regs[15], CODE + 4);
    }
  }
}

TEST(Conditions, NeverSkipsEvenASoftwareInterrupt) {
  Harness h;
  Cpu before = h.cpu;
  h.arm({0xFF123456});
  // r15 is the one permitted difference; the comparison covers the rest of the core, so no mode
  // change or exception entry can go unnoticed.
  before.regs[15] = CODE + 4;
  EXPECT_EQ(h.cpu, before);
}

}  // namespace
}  // namespace arm7tdmi::testing
