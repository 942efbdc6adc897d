// Thumb branches on decoded pages against one step at a time: a branch that
// lands in its own page goes straight to the entry it names, and BL's two
// halves run as one link when both are decoded side by side. Both must end
// where stepping ends, at the edges of a page and of a chain too.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "batch_gates.h"
#include "cpu.h"
#include "flat_bus.h"

namespace arm7tdmi {
namespace {

using testing::CHAIN_LENGTHS;
using testing::run_in_slices;
using testing::FlatBus;

constexpr uint32_t STOP = 0x3000;  // lr; never code

constexpr uint16_t movs_r2(uint32_t value) { return uint16_t(0x2200 | value); }
constexpr uint16_t BX_LR = 0x4770;
constexpr uint16_t BX_R4 = 0x4720;  // r4 holds STOP: the way out after a BL
constexpr uint16_t CMP_R0_0 = 0x2800;
constexpr uint16_t SUBS_R0_1 = 0x3801;
constexpr uint16_t ADDS_R3_1 = 0x3301;
constexpr uint16_t STRH_R1_R0 = 0x8001;  // strh r1, [r0]

constexpr uint16_t b(uint32_t from, uint32_t to) { return uint16_t(0xE000 | (((to - from - 4) >> 1) & 0x7FF)); }
constexpr uint16_t bcond(uint32_t cond, uint32_t from, uint32_t to) {
  return uint16_t(0xD000 | cond << 8 | (((to - from - 4) >> 1) & 0xFF));
}
constexpr uint16_t bl_first(uint32_t from, uint32_t to) { return uint16_t(0xF000 | (((to - from - 4) >> 12) & 0x7FF)); }
constexpr uint16_t bl_second(uint32_t from, uint32_t to) { return uint16_t(0xF800 | (((to - from - 4) >> 1) & 0x7FF)); }

using Code = std::vector<std::pair<uint32_t, uint16_t>>;  // address, halfword

// A BL pair at `at` to `to`.
Code bl(uint32_t at, uint32_t to) { return {{at, bl_first(at, to)}, {at + 2, bl_second(at, to)}}; }

Code operator+(Code a, const Code& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Cpu thumb_core(uint32_t entry, uint32_t r0, uint32_t r1) {
  Cpu cpu;
  cpu.set_mode(Mode::System);
  cpu.cpsr |= CPSR_T;
  cpu.regs[0] = r0;
  cpu.regs[1] = r1;
  cpu.regs[4] = STOP;
  cpu.regs[14] = STOP;
  cpu.regs[15] = entry;
  return cpu;
}

TEST(ThumbBatch, BranchesAtPageEdgesRunAsTheyStep) {
  struct Case {
    const char* name;
    Code code;
    uint32_t entry, r0;
    uint32_t r2;  // where the branch went
  };
  const Case cases[] = {
      {"B back to the page's first halfword", {{0x1400, b(0x1400, 0x1000)}, {0x1000, movs_r2(1)}, {0x1002, BX_LR}},
       0x1400, 0, 1},
      {"B to the page's last halfword",
       {{0x1C00, b(0x1C00, 0x1FFE)}, {0x1FFE, movs_r2(2)}, {0x2000, BX_LR}}, 0x1C00, 0, 2},
      {"B to the halfword before the page", {{0x1400, b(0x1400, 0x0FFE)}, {0x0FFE, movs_r2(3)}, {0x1000, BX_LR}},
       0x1400, 0, 3},
      {"B to the next page's first halfword",
       {{0x1C00, b(0x1C00, 0x2000)}, {0x2000, movs_r2(4)}, {0x2002, BX_LR}}, 0x1C00, 0, 4},
      {"BEQ taken back to the page's start",
       {{0x100E, CMP_R0_0}, {0x1010, bcond(0, 0x1010, 0x1000)}, {0x1012, BX_LR}, {0x1000, movs_r2(5)}, {0x1002, BX_LR}},
       0x100E, 0, 5},
      {"BEQ taken out of the page's end",
       {{0x1FEE, CMP_R0_0}, {0x1FF0, bcond(0, 0x1FF0, 0x2000)}, {0x1FF2, BX_LR}, {0x2000, movs_r2(6)}, {0x2002, BX_LR}},
       0x1FEE, 0, 6},
      {"BEQ not taken falls through",
       {{0x1FEE, CMP_R0_0}, {0x1FF0, bcond(0, 0x1FF0, 0x1FFE)}, {0x1FF2, movs_r2(7)}, {0x1FF4, BX_LR}}, 0x1FEE, 1, 7},
      // r0 counts down from 4; r3 counts the loop's turns.
      {"BNE looping back within the page",
       {{0x1F00, ADDS_R3_1}, {0x1F02, SUBS_R0_1}, {0x1F04, bcond(1, 0x1F04, 0x1F00)}, {0x1F06, movs_r2(8)},
        {0x1F08, BX_LR}},
       0x1F00, 4, 8},
      // The callee returns through the r14 that the second half left.
      {"BL within the page", bl(0x1100, 0x1800) + Code{{0x1104, BX_R4}, {0x1800, movs_r2(9)}, {0x1802, BX_LR}},
       0x1100, 0, 9},
      {"BL with its halves in two pages",
       bl(0x1FFE, 0x2400) + Code{{0x2002, BX_R4}, {0x2400, movs_r2(10)}, {0x2402, BX_LR}}, 0x1FFE, 0, 10},
      {"BL to the next page",
       bl(0x1FFA, 0x2000) + Code{{0x1FFE, BX_R4}, {0x2000, movs_r2(11)}, {0x2002, BX_LR}}, 0x1FFA, 0, 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlatBus bus(1u << 16);
    for (auto [address, half] : c.code) bus.write16(address, half);
    for (uint64_t slice : CHAIN_LENGTHS) {
      SCOPED_TRACE(slice);
      FlatBus batched_bus = bus, stepped_bus = bus;
      Cpu batched = thumb_core(c.entry, c.r0, 0), stepped = batched;
      run_in_slices(batched, batched_bus, stepped, stepped_bus, slice, STOP);
      EXPECT_EQ(batched.regs[2], c.r2);
    }
  }
}

// A store into the second half of a BL already decoded with its first: the
// pair runs as the new halves step, from the very next instruction on.
TEST(ThumbBatch, AStoreIntoTheSecondHalfOfABlRunsTheNewBranch) {
  const Code code = Code{{0x1000, STRH_R1_R0}} + bl(0x1002, 0x1800) +
                    Code{{0x1006, BX_R4}, {0x1800, movs_r2(1)}, {0x1802, BX_LR}, {0x1A00, movs_r2(2)}, {0x1A02, BX_LR}};
  FlatBus bus(1u << 16);
  for (auto [address, half] : code) bus.write16(address, half);
  for (uint64_t slice : CHAIN_LENGTHS) {
    SCOPED_TRACE(slice);
    FlatBus batched_bus = bus, stepped_bus = bus;
    // The first round stores the second half that is there and decodes the
    // pair; the second stores another into it.
    uint32_t r2 = 1;
    for (uint16_t stored : {bl_second(0x1002, 0x1800), bl_second(0x1002, 0x1A00)}) {
      Cpu batched = thumb_core(0x1000, 0x1004, stored), stepped = batched;
      run_in_slices(batched, batched_bus, stepped, stepped_bus, slice, STOP);
      EXPECT_EQ(batched.regs[2], r2++);
    }
  }
}

}  // namespace
}  // namespace arm7tdmi
