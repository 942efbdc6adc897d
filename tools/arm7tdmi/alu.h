// The barrel shifter and the adder with the carry and overflow they produce.
#pragma once

#include <cstdint>
#include <type_traits>

namespace arm7tdmi {

enum ShiftType : uint32_t { SHIFT_LSL = 0, SHIFT_LSR = 1, SHIFT_ASR = 2, SHIFT_ROR = 3 };

struct Shifted {
  uint32_t value;
  bool carry;
};

struct Sum {
  uint32_t value;
  bool carry;
  bool overflow;
};

constexpr uint32_t rotate_right(uint32_t x, uint32_t n) {
  n &= 31;
  return n == 0 ? x : (x >> n) | (x << (32 - n));
}

// Arithmetic shift right by 0-31 without relying on signed shifts.
constexpr uint32_t arithmetic_shift_right(uint32_t x, uint32_t n) {
  uint32_t fill = (x & 0x80000000u) ? ~0u : 0u;
  return n == 0 ? x : (x >> n) | (fill << (32 - n));
}

// Population count without relying on a popcnt instruction being enabled.
constexpr uint32_t count_bits(uint32_t x) {
  x = x - ((x >> 1) & 0x55555555u);
  x = (x & 0x33333333u) + ((x >> 2) & 0x33333333u);
  x = (x + (x >> 4)) & 0x0F0F0F0Fu;
  return (x * 0x01010101u) >> 24;
}

// Shift by an amount encoded in the instruction (0-31): LSR #0 and ASR #0 mean
// a shift by 32, ROR #0 means RRX. Those are rare; LSL #0, a plain register
// operand, is as common as any other amount and takes no branch.
constexpr Shifted shift_by_immediate(uint32_t type, uint32_t rm, uint32_t n, bool carry) {
  switch (type & 3) {
    case SHIFT_LSL: {
      const bool out = ((uint64_t(rm) << n) >> 32) & 1;
      return {rm << n, n ? out : carry};
    }
    case SHIFT_LSR:
      if (n == 0) [[unlikely]]
        return {0, bool(rm >> 31)};
      return {rm >> n, bool((rm >> (n - 1)) & 1)};
    case SHIFT_ASR:
      if (n == 0) [[unlikely]]
        return {(rm & 0x80000000u) ? ~0u : 0u, bool(rm >> 31)};
      return {arithmetic_shift_right(rm, n), bool((rm >> (n - 1)) & 1)};
    default:
      if (n == 0) [[unlikely]]
        return {(uint32_t(carry) << 31) | (rm >> 1), bool(rm & 1)};
      return {rotate_right(rm, n), bool((rm >> (n - 1)) & 1)};
  }
}

// Shift by the low byte of a register (0-255), without a branch on it: a
// 64-bit shift by the amount held to 33 (32 for ASR) leaves the result in
// one word and the last bit shifted out next to it, for every amount at once.
constexpr Shifted shift_by_register(uint32_t type, uint32_t rm, uint32_t n, bool carry) {
  switch (type & 3) {
    case SHIFT_LSL: {
      const uint64_t wide = uint64_t(rm) << (n < 33 ? n : 33);
      return {uint32_t(wide), n == 0 ? carry : bool((wide >> 32) & 1)};
    }
    case SHIFT_LSR: {
      const uint64_t wide = (uint64_t(rm) << 32) >> (n < 33 ? n : 33);
      return {uint32_t(wide >> 32), n == 0 ? carry : bool((wide >> 31) & 1)};
    }
    case SHIFT_ASR: {
      const uint64_t wide = uint64_t(int64_t(uint64_t(rm) << 32) >> (n < 32 ? n : 32));
      return {uint32_t(wide >> 32), n == 0 ? carry : bool((wide >> 31) & 1)};
    }
    default: {
      // The last bit rotated out is the result's bit 31, also for a multiple of 32.
      const uint32_t value = rotate_right(rm, n);
      return {value, n == 0 ? carry : bool(value >> 31)};
    }
  }
}

// a + b + carry_in with the carry out of bit 31 and the signed overflow.
constexpr Sum add_with_carry(uint32_t a, uint32_t b, bool carry_in) {
#if defined(__x86_64__)
  // The host's adder sets both flags in the one instruction.
  if (!std::is_constant_evaluated()) {
    uint32_t r = a;
    bool carry, overflow;
    if (__builtin_constant_p(carry_in) && !carry_in)
      asm("addl %[b], %[r]" : [r] "+r"(r), "=@ccc"(carry), "=@cco"(overflow) : [b] "rm"(b));
    else
      asm("btl $0, %k[c]\n\tadcl %[b], %[r]" : [r] "+r"(r), "=@ccc"(carry), "=@cco"(overflow)
          : [b] "rm"(b), [c] "r"(uint32_t(carry_in)));
    return {r, carry, overflow};
  }
#endif
  const uint64_t wide = uint64_t(a) + b + uint32_t(carry_in);
  const uint32_t r = uint32_t(wide);
  return {r, bool(wide >> 32), bool(((a ^ r) & (b ^ r)) >> 31)};
}

// a - b, which is a + NOT b + 1: its carry is "a >= b unsigned". Computed
// from the bits, as the host computes it, without a branch on any of them.
constexpr Sum subtract(uint32_t a, uint32_t b) {
#if defined(__x86_64__)
  if (!std::is_constant_evaluated()) {
    uint32_t r = a;
    bool carry, overflow;
    asm("subl %[b], %[r]" : [r] "+r"(r), "=@ccnc"(carry), "=@cco"(overflow) : [b] "rm"(b));
    return {r, carry, overflow};
  }
#endif
  const uint32_t r = a - b;
  return {r, a >= b, bool(((a ^ b) & (a ^ r)) >> 31)};
}

}  // namespace arm7tdmi
