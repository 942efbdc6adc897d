// ARM branches on decoded pages against one step at a time: a B or BL that
// lands in its own page goes straight to the entry it names. Both must end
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

constexpr uint32_t mov_r2(uint32_t value) { return 0xE3A02000 | value; }
constexpr uint32_t BX_LR = 0xE12FFF1E;
constexpr uint32_t BX_R4 = 0xE12FFF14;  // r4 holds STOP: the way out after a BL
constexpr uint32_t CMP_R0_0 = 0xE3500000;
constexpr uint32_t SUBS_R0_1 = 0xE2500001;
constexpr uint32_t ADD_R3_1 = 0xE2833001;
constexpr uint32_t AL = 14, EQ = 0, NE = 1;

constexpr uint32_t branch(uint32_t cond, bool link, uint32_t from, uint32_t to) {
  return cond << 28 | (link ? 0x0B000000u : 0x0A000000u) | (((to - from - 8) >> 2) & 0xFFFFFF);
}

using Code = std::vector<std::pair<uint32_t, uint32_t>>;  // address, word

TEST(ArmBatch, BranchesAtPageEdgesRunAsTheyStep) {
  struct Case {
    const char* name;
    Code code;
    uint32_t entry, r0;
    uint32_t r2;  // where the branch went
  };
  const Case cases[] = {
      {"B back to the page's first word",
       {{0x1400, branch(AL, false, 0x1400, 0x1000)}, {0x1000, mov_r2(1)}, {0x1004, BX_LR}}, 0x1400, 0, 1},
      {"B to the page's last word",
       {{0x1C00, branch(AL, false, 0x1C00, 0x1FFC)}, {0x1FFC, mov_r2(2)}, {0x2000, BX_LR}}, 0x1C00, 0, 2},
      {"B to the word before the page",
       {{0x1400, branch(AL, false, 0x1400, 0x0FFC)}, {0x0FFC, mov_r2(3)}, {0x1000, BX_LR}}, 0x1400, 0, 3},
      {"B to the next page's first word",
       {{0x1C00, branch(AL, false, 0x1C00, 0x2000)}, {0x2000, mov_r2(4)}, {0x2004, BX_LR}}, 0x1C00, 0, 4},
      {"BEQ taken back to the page's start",
       {{0x101C, CMP_R0_0}, {0x1020, branch(EQ, false, 0x1020, 0x1000)}, {0x1024, BX_LR}, {0x1000, mov_r2(5)},
        {0x1004, BX_LR}},
       0x101C, 0, 5},
      {"BEQ not taken falls through",
       {{0x1FEC, CMP_R0_0}, {0x1FF0, branch(EQ, false, 0x1FF0, 0x1FFC)}, {0x1FF4, mov_r2(6)}, {0x1FF8, BX_LR}},
       0x1FEC, 1, 6},
      // r0 counts down from 4; r3 counts the loop's turns.
      {"BNE looping back within the page",
       {{0x1F00, ADD_R3_1}, {0x1F04, SUBS_R0_1}, {0x1F08, branch(NE, false, 0x1F08, 0x1F00)}, {0x1F0C, mov_r2(7)},
        {0x1F10, BX_LR}},
       0x1F00, 4, 7},
      // The callee returns through the r14 that BL left.
      {"BL within the page",
       {{0x1100, branch(AL, true, 0x1100, 0x1800)}, {0x1104, BX_R4}, {0x1800, mov_r2(8)}, {0x1804, BX_LR}}, 0x1100,
       0, 8},
      // A conditional BL tests its condition in its own link.
      {"BLNE taken within the page",
       {{0x1100, CMP_R0_0}, {0x1104, branch(NE, true, 0x1104, 0x1800)}, {0x1108, BX_R4}, {0x1800, mov_r2(10)},
        {0x1804, BX_LR}},
       0x1100, 1, 10},
      {"BLEQ not taken within the page keeps r14",
       {{0x1100, CMP_R0_0}, {0x1104, branch(EQ, true, 0x1104, 0x1800)}, {0x1108, mov_r2(11)}, {0x110C, BX_LR},
        {0x1800, mov_r2(12)}, {0x1804, BX_LR}},
       0x1100, 1, 11},
      {"BL from the page's last word to the next page",
       {{0x1FFC, branch(AL, true, 0x1FFC, 0x2400)}, {0x2000, BX_R4}, {0x2400, mov_r2(9)}, {0x2404, BX_LR}}, 0x1FFC,
       0, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlatBus bus(1u << 16);
    for (auto [address, word] : c.code) bus.write32(address, word);
    for (uint64_t slice : CHAIN_LENGTHS) {
      SCOPED_TRACE(slice);
      FlatBus batched_bus = bus, stepped_bus = bus;
      Cpu batched;
      batched.set_mode(Mode::System);
      batched.regs[0] = c.r0;
      batched.regs[4] = STOP;
      batched.regs[14] = STOP;
      batched.regs[15] = c.entry;
      Cpu stepped = batched;
      run_in_slices(batched, batched_bus, stepped, stepped_bus, slice, STOP);
      EXPECT_EQ(batched.regs[2], c.r2);
    }
  }
}

}  // namespace
}  // namespace arm7tdmi
