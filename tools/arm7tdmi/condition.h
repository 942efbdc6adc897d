// The sixteen ARM condition codes as a table of which NZCV values pass.
#pragma once

#include <array>
#include <cstdint>

namespace arm7tdmi {

// condition_table[cond] has bit f set when the flags f = NZCV (CPSR bits
// 31-28 as a 4-bit number) pass condition cond: a 16 x 16 bit matrix.
constexpr std::array<uint16_t, 16> make_condition_table() {
  std::array<uint16_t, 16> table{};
  for (uint32_t cond = 0; cond < 16; ++cond) {
    for (uint32_t f = 0; f < 16; ++f) {
      bool n = f & 8, z = f & 4, c = f & 2, v = f & 1;
      bool pass = false;
      switch (cond) {
        case 0: pass = z; break;
        case 1: pass = !z; break;
        case 2: pass = c; break;
        case 3: pass = !c; break;
        case 4: pass = n; break;
        case 5: pass = !n; break;
        case 6: pass = v; break;
        case 7: pass = !v; break;
        case 8: pass = c && !z; break;
        case 9: pass = !c || z; break;
        case 10: pass = n == v; break;
        case 11: pass = n != v; break;
        case 12: pass = !z && n == v; break;
        case 13: pass = z || n != v; break;
        case 14: pass = true; break;
        default: pass = false; break;
      }
      if (pass) table[cond] = uint16_t(table[cond] | (1u << f));
    }
  }
  return table;
}

inline constexpr std::array<uint16_t, 16> condition_table = make_condition_table();

// cond is 0-15, flags the NZCV nibble.
constexpr bool condition_passes(uint32_t cond, uint32_t flags) {
  return (condition_table[cond & 15] >> (flags & 15)) & 1;
}

}  // namespace arm7tdmi
