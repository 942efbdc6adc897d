// Code that changes after it has run: a machine that runs decoded pages and
// one with the fast paths off, which steps every instruction through the
// bus, run the same code, change it the same way and run it again. Both
// must end alike, with what the new code computes; a decoded entry that
// outlived its memory would run the old code again.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "boot_flash.h"
#include "drive_image.h"
#include "machine.h"

namespace dravenna {
namespace {

using boot_flash::FLASH;
using boot_flash::FLASH_SIZE;

constexpr uint32_t SDRAM = 0x10000000;
constexpr uint32_t DRIVE_BASE = 0xC3000000;
constexpr uint32_t DMA_VIEW = 0x90000000;       // the drive engine's view of SDRAM
constexpr uint32_t MMAP_WINDOW_0 = 0xF000F000;  // logical, then physical
constexpr uint32_t LOGICAL = 0x08000000;        // a 1 MiB MMAP window

// ARM words. The changed code adds 16 to r3 where the old code added 1.
constexpr uint32_t ADD_R3_1 = 0xE2833001;
constexpr uint32_t ADD_R3_16 = 0xE2833010;
constexpr uint32_t ADD_R3_17 = 0xE2833011;
constexpr uint32_t BX_LR = 0xE12FFF1E;

struct Board {
  drive_image::Folder folder;
  Machine m{EApp{0x18000000, 0, {}}, 0x11000000, 0x00800000};
  Memory& mem = m.mem;

  explicit Board(bool decoded) {
    map_hardware(m);
    mem.fast_paths = decoded;
  }
  void put(uint32_t address, std::initializer_list<uint32_t> words) {
    for (uint32_t w : words) {
      mem.write32(address, w);
      address += 4;
    }
  }
  struct Placed {
    uint32_t at;
    std::vector<uint32_t> words;
  };
  // The boot ROM's flash, both views, with the NOR model, erased but for
  // the code placed.
  void flash(std::initializer_list<Placed> code) {
    std::vector<uint8_t> rom(FLASH_SIZE, 0xFF);
    for (const Placed& p : code) {
      uint32_t at = p.at;
      for (uint32_t w : p.words) {
        for (int i = 0; i < 4; ++i) rom[at++] = uint8_t(w >> (8 * i));
      }
    }
    boot_flash::map(mem, rom);
  }
  void unlock(uint16_t command) {
    mem.write16(FLASH + 0xAAAA, 0x00AA);
    mem.write16(FLASH + 0x5554, 0x0055);
    mem.write16(FLASH + 0xAAAA, command);
  }
  // A drive of zero sectors.
  void drive() {
    auto ata = Ata::open(folder.make("drive.img", 16, {}), false);
    ASSERT_TRUE(ata.has_value());
    mem.ata.emplace(AttachedAta{DRIVE_BASE, std::move(ata.value())});
  }
  // One zero sector read by DMA to `address`, as a driver issues it.
  void read_dma(uint32_t address) {
    mem.write32(DRIVE_BASE + Ata::DMA_LENGTH, 0x1FC);
    mem.write32(DRIVE_BASE + Ata::DMA_ADDRESS, address);
    mem.write8(DRIVE_BASE + Ata::DMA_CONTROL, Ata::DMA_GO);
    const uint32_t regs[][2] = {{Ata::REG_NSECTOR, 1}, {Ata::REG_SECTOR, 0}, {Ata::REG_LCYL, 0},
                               {Ata::REG_HCYL, 0},    {Ata::REG_SELECT, 0xE0}, {Ata::REG_COMMAND, Ata::CMD_READ_DMA}};
    for (const auto& [reg, value] : regs) mem.write8(DRIVE_BASE + reg, uint8_t(value));
  }
  Stop call(uint32_t address) { return m.call_with(address, {}, 100'000); }
  // An SDRAM page in another 16 MiB than `page` whose decoded ARM code
  // takes the same slot, found on a board of its own.
  static uint32_t sharing_slot(uint32_t page) {
    Board probe(true);
    const arm7tdmi::CodePage* slot = probe.mem.code(page, false);
    for (uint32_t other = page + 0x01000000; other < SDRAM + 0x04000000; other += 0x1000)
      if (probe.mem.code(other, false) == slot) return other;
    ADD_FAILURE() << "no page shares the slot";
    return page + 0x1000;
  }
};

// A loop that calls the routine at `first` twice, then the one at
// `second`, each entered in the state of its address, `passes` times; the
// routines add to r3.
void call_pages(Board& b, uint32_t at, uint32_t first, uint32_t second, uint32_t passes) {
  b.put(at, {0xE1A0800E,           // mov r8, lr
             0xE3A03000,           // mov r3, #0
             0xE3A07000 | passes,  // mov r7, #passes
             0xE59F6024,           // ldr r6, [pc, #0x24]: second
             0xE59F5024,           // ldr r5, [pc, #0x24]: first
             0xE1A0E00F,           // mov lr, pc
             0xE12FFF15,           // bx r5
             0xE1A0E00F,           // mov lr, pc
             0xE12FFF15,           // bx r5
             0xE1A0E00F,           // mov lr, pc
             0xE12FFF16,           // bx r6
             0xE2577001,           // subs r7, r7, #1
             0x1AFFFFF7,           // bne the first call
             0xE12FFF18,           // bx r8
             second, first});
}

struct Case {
  const char* name;
  void (*build)(Board&);
  uint32_t entry;
  void (*change)(Board&);  // between two calls of the entry; none: the code changes itself
  uint32_t r3;             // what the changed code leaves
};

const Case CASES[] = {
    {"a store into the next instruction",
     [](Board& b) {
       // Twice: store the word in r5 over the next instruction, run it, and
       // make r5 the word that adds 16.
       b.put(SDRAM, {0xE3A03000,     // mov r3, #0
                     0xE3A07002,     // mov r7, #2
                     0xE59F501C,     // ldr r5, [pc, #0x1c]: ADD_R3_1
                     0xE28F4004,     // add r4, pc, #4: the instruction after the store
                     0xE3A0600F,     // mov r6, #15
                     0xE5845000,     // str r5, [r4]
                     0xE1A00000,     // (replaced)
                     0xE0855006,     // add r5, r5, r6
                     0xE2577001,     // subs r7, r7, #1
                     0x1AFFFFFA,     // bne the store
                     BX_LR, ADD_R3_1});
     },
     SDRAM, nullptr, 17},
    {"byte stores beside the code in its line, then one into it",
     [](Board& b) {
       // Twice: a byte into the word after the code, then the first pass
       // turns the add's immediate from 1 into 16 by its low byte.
       b.put(SDRAM, {0xE3A03000,     // mov r3, #0
                     0xE3A07002,     // mov r7, #2
                     0xE28F4008,     // add r4, pc, #8: the add
                     0xE3A06010,     // mov r6, #16
                     0xE5C47014,     // strb r7, [r4, #0x14]: the word after the code
                     0xE1A00000,     // nop
                     ADD_R3_1,       // (its low byte replaced)
                     0xE5C46000,     // strb r6, [r4]
                     0xE2577001,     // subs r7, r7, #1
                     0x1AFFFFF9,     // bne the first strb
                     BX_LR, 0});
     },
     SDRAM, nullptr, 17},
    {"a store into another decoded page, then a branch there",
     [](Board& b) {
       b.put(SDRAM, {0xE1A0800E,     // mov r8, lr
                     0xE3A03000,     // mov r3, #0
                     0xE3A07002,     // mov r7, #2
                     0xE59F5014,     // ldr r5, [pc, #0x14]: ADD_R3_16
                     0xE59F4014,     // ldr r4, [pc, #0x14]: the other page
                     0xEB0003F9,     // bl the other page
                     0xE5845000,     // str r5, [r4]
                     0xE2577001,     // subs r7, r7, #1
                     0x1AFFFFFB,     // bne the bl
                     0xE12FFF18,     // bx r8
                     ADD_R3_16, SDRAM + 0x1000});
       b.put(SDRAM + 0x1000, {ADD_R3_1, BX_LR});
     },
     SDRAM, nullptr, 17},
    {"a store into the next page, then falling through into it",
     [](Board& b) {
       // The first pass runs the next page's old first word, the second
       // stores the new one from the last word of this page and falls on.
       b.put(SDRAM + 0x4FE8, {0xE3A03000,     // mov r3, #0
                              0xE3A07002,     // mov r7, #2
                              0xE59F5018,     // ldr r5, [pc, #0x18]: ADD_R3_16
                              0xE59F4018,     // ldr r4, [pc, #0x18]: the next page
                              0xEA000000,     // b the next page
                              0xE5845000,     // str r5, [r4]
                              ADD_R3_1,       // (replaced) the next page's first word
                              0xE2577001,     // subs r7, r7, #1
                              0x1AFFFFFB,     // bne the store
                              BX_LR, ADD_R3_16, SDRAM + 0x5000});
     },
     SDRAM + 0x4FE8, nullptr, 17},
    {"a Thumb PUSH whose last word is the first of a decoded page",
     [](Board& b) {
       // Three times: run the next page's first word, then push the word in
       // r5 over it from a stack whose top is just past that word, and make
       // r5 add 16 more. The first push fills the page cache.
       b.put(SDRAM + 0x6000, {0xE1A0800E,     // mov r8, lr
                              0xE3A03000,     // mov r3, #0
                              0xE3A07003,     // mov r7, #3
                              0xE59F501C,     // ldr r5, [pc, #0x1c]: ADD_R3_16
                              0xE28F601D,     // add r6, pc, #0x1d: the Thumb code
                              0xEB0007F9,     // bl the code page
                              0xE1A0E00F,     // mov lr, pc
                              0xE12FFF16,     // bx r6
                              0xE2855010,     // add r5, r5, #16
                              0xE2577001,     // subs r7, r7, #1
                              0x1AFFFFF9,     // bne the bl
                              0xE12FFF18,     // bx r8
                              ADD_R3_16,
                              0x480246EA,     // mov r10, sp; ldr r0, [pc, #8]: the stack
                              0xB4304685,     // mov sp, r0; push {r4, r5}
                              0x477046D5,     // mov sp, r10; bx lr
                              SDRAM + 0x8004});
       b.put(SDRAM + 0x8000, {ADD_R3_1, BX_LR});
     },
     SDRAM + 0x6000, nullptr, 1 + 16 + 32},
    {"turns into two pages whose decoded pages take the same slot",
     [](Board& b) {
       // The second page takes the slot from the first, which takes it back:
       // a turn remembered into the first must not run the second's code.
       const uint32_t second = Board::sharing_slot(SDRAM + 0xB000);
       call_pages(b, SDRAM + 0xA000, SDRAM + 0xB000, second, 4);
       b.put(SDRAM + 0xB000, {ADD_R3_1, BX_LR});
       b.put(second, {ADD_R3_16, BX_LR});
     },
     SDRAM + 0xA000, nullptr, 4 * 18},
    {"turns into one page in both states",
     [](Board& b) {
       call_pages(b, SDRAM + 0xC000, SDRAM + 0xD000, SDRAM + 0xD101, 4);
       b.put(SDRAM + 0xD000, {ADD_R3_1, BX_LR});
       b.put(SDRAM + 0xD100, {0x47703310});  // adds r3, #16; bx lr
     },
     SDRAM + 0xC000, nullptr, 4 * 18},
    {"a store into a page that turns are remembered into",
     [](Board& b) {
       // The second routine stores over the first, which the next pass's
       // calls enter as before.
       call_pages(b, SDRAM + 0xE000, SDRAM + 0xF000, SDRAM + 0x10000, 3);
       b.put(SDRAM + 0xF000, {ADD_R3_1, BX_LR});
       b.put(SDRAM + 0x10000, {0xE59F0008,     // ldr r0, [pc, #8]: the first routine
                               0xE59F1008,     // ldr r1, [pc, #8]: ADD_R3_16
                               0xE5801000,     // str r1, [r0]
                               BX_LR, SDRAM + 0xF000, ADD_R3_16});
     },
     SDRAM + 0xE000, nullptr, 2 + 32 + 32},
    {"an inbound drive DMA over code",
     [](Board& b) {
       b.drive();
       // The zero words the sector brings do nothing to r3 and fall through.
       b.put(SDRAM + 0x2000, {ADD_R3_1, BX_LR});
       b.put(SDRAM + 0x2200, {ADD_R3_16, BX_LR});
     },
     SDRAM + 0x2000, [](Board& b) { b.read_dma(DMA_VIEW + 0x2000); }, 17},
    {"a NOR program over code run from flash",
     [](Board& b) { b.flash({{0x1000, {ADD_R3_17, BX_LR}}}); }, FLASH + 0x1000,
     [](Board& b) {
       b.unlock(0x00A0);
       b.mem.write16(FLASH + 0x1000, uint16_t(ADD_R3_16));  // clears bit 0: #17 becomes #16
     },
     33},
    {"a NOR sector erase over code run from flash",
     [](Board& b) {
       // The erased words (condition NV) are skipped up to the next sector.
       b.flash({{0x2000, {ADD_R3_1, BX_LR}}, {0x3000, {ADD_R3_16, BX_LR}}});
     },
     FLASH + 0x2000,
     [](Board& b) {
       b.unlock(0x0080);
       b.mem.write16(FLASH + 0xAAAA, 0x00AA);
       b.mem.write16(FLASH + 0x5554, 0x0055);
       b.mem.write16(FLASH + 0x2000, 0x0030);
     },
     17},
    {"the MMAP unit pointed elsewhere under the code's address",
     [](Board& b) {
       b.put(SDRAM + 0x00100000, {ADD_R3_1, BX_LR});
       b.put(SDRAM + 0x00200000, {ADD_R3_16, BX_LR});
       b.mem.write32(MMAP_WINDOW_0, LOGICAL | 0x3FF0);
       b.mem.write32(MMAP_WINDOW_0 + 4, SDRAM + 0x00100000);
     },
     LOGICAL, [](Board& b) { b.mem.write32(MMAP_WINDOW_0 + 4, SDRAM + 0x00200000); }, 17},
    {"a word store into code under the flash's window, mapped to SDRAM",
     [](Board& b) {
       // Word stores there reach the memory behind the window, byte stores the chip.
       b.flash({});
       b.put(SDRAM + 0x00301000, {ADD_R3_1, BX_LR});
       b.mem.write32(MMAP_WINDOW_0, 0x3FF0);
       b.mem.write32(MMAP_WINDOW_0 + 4, SDRAM + 0x00300000);
     },
     0x1000, [](Board& b) { b.mem.write32(0x1000, ADD_R3_16); }, 17},
};

TEST(CodeChange, DecodedPagesRunTheNewCodeAsSteppingDoes) {
  for (const Case& c : CASES) {
    std::unique_ptr<Board> boards[2] = {std::make_unique<Board>(true), std::make_unique<Board>(false)};
    for (auto& b : boards) {
      c.build(*b);
      ASSERT_EQ(b->call(c.entry), Stop::returned()) << c.name;
      if (c.change) {
        c.change(*b);
        ASSERT_EQ(b->call(c.entry), Stop::returned()) << c.name;
      }
      EXPECT_EQ(b->m.cpu.regs[3], c.r3) << c.name << (b == boards[0] ? ", decoded" : ", stepped");
    }
    EXPECT_EQ(boards[0]->m.cpu.save(), boards[1]->m.cpu.save()) << c.name;
    EXPECT_EQ(boards[0]->m.executed, boards[1]->m.executed) << c.name;
  }
}

// A restore replaces the memory the decoded pages were made from.
TEST(CodeChange, ARestoreBringsBackTheCodeOfTheImage) {
  std::unique_ptr<Board> boards[2] = {std::make_unique<Board>(true), std::make_unique<Board>(false)};
  for (auto& b : boards) {
    b->put(SDRAM, {ADD_R3_16, BX_LR});
    const std::vector<uint8_t> image = b->m.snapshot();
    b->put(SDRAM, {ADD_R3_1, BX_LR});
    ASSERT_EQ(b->call(SDRAM), Stop::returned());
    ASSERT_EQ(b->m.cpu.regs[3], 1u);
    ASSERT_TRUE(b->m.restore(image));
    ASSERT_EQ(b->call(SDRAM), Stop::returned());
    EXPECT_EQ(b->m.cpu.regs[3], 16u) << (b == boards[0] ? "decoded" : "stepped");
  }
  EXPECT_EQ(boards[0]->m.cpu.save(), boards[1]->m.cpu.save());
  EXPECT_EQ(boards[0]->m.executed, boards[1]->m.executed);
}

}  // namespace
}  // namespace dravenna
