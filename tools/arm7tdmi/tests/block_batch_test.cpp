// LDM and STM, PUSH, POP, LDMIA and STMIA, and the single transfers, on
// decoded pages, over a bus with host bytes and a device page, against one
// step at a time over the same RAM without either: the same core, the same
// memory, and the device page's accesses in the same order, each after the
// gate was told of its instruction.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "batch_gates.h"
#include "cpu.h"
#include "paged_bus.h"

namespace arm7tdmi {
namespace {

using testing::DevicePageBus;
using testing::PagedBus;
using testing::TellingGate;

constexpr uint32_t CODE = 0x100;
constexpr uint32_t STOP = 0x800;  // where the code branches at its end; never code
constexpr uint32_t CPSR_NV = CPSR_N | CPSR_V;  // GE passes, LT fails

struct Case {
  const char* name;
  std::vector<uint32_t> code;                         // from CODE, then B STOP; halfwords in Thumb
  std::vector<std::pair<uint32_t, uint32_t>> regs = {};  // register, value
  uint32_t flags = 0;                                 // N, Z, C, V
  bool irq_mode = false;                              // else System; IRQ's SPSR names System
  uint32_t pc_word = 0;                               // where a loaded r15 comes from
  bool thumb = false;
};

// Thumb's is 2 on: its POP into r15 keeps bit 1.
uint32_t stop_of(const Case& c) { return c.thumb ? STOP + 2 : STOP; }

void start(Cpu& cpu, const Case& c);

template <class B>
void prepare(B& bus, Cpu& cpu, const Case& c) {
  for (uint32_t a = DevicePageBus::PLAIN; a < DevicePageBus::DEVICE_END; a += 4) bus.write32(a, a * 0x9E3779B1u);
  const uint32_t size = c.thumb ? 2 : 4;
  for (size_t i = 0; i < c.code.size(); ++i) {
    const uint32_t at = CODE + size * uint32_t(i);
    c.thumb ? bus.write16(at, uint16_t(c.code[i])) : bus.write32(at, c.code[i]);
  }
  const uint32_t end = CODE + size * uint32_t(c.code.size());
  if (c.thumb)
    bus.write16(end, uint16_t(0xE000 | ((stop_of(c) - end - 4) >> 1)));
  else
    bus.write32(end, 0xEA000000 | ((STOP - end - 8) >> 2));
  if (c.pc_word) bus.write32(c.pc_word, stop_of(c) | 3);  // a POP clears bit 0 only, an LDM bits 1-0
  bus.log.clear();
  start(cpu, c);
}

// The registers and flags of the case, at CODE.
void start(Cpu& cpu, const Case& c) {
  cpu = Cpu{};
  cpu.set_mode(Mode::System);
  if (c.irq_mode) {
    cpu.spsr_irq = 0x1F;
    cpu.set_mode(Mode::Irq);
  }
  for (uint32_t r = 0; r < 15; ++r) cpu.regs[r] = 0x1800 + 0x10 * r;
  for (const auto& [r, value] : c.regs) cpu.regs[r] = value;
  cpu.cpsr |= c.flags | (c.thumb ? CPSR_T : 0);
  cpu.regs[15] = CODE;
}

void expect_as_stepped(const Case& c) {
  for (uint64_t slice : {uint64_t(1), uint64_t(2), uint64_t(1000)}) {
    SCOPED_TRACE(::testing::Message() << c.name << ", chains of " << slice);
    DevicePageBus stepped_bus;
    PagedBus batched_bus;
    Cpu stepped, batched;
    prepare(stepped_bus, stepped, c);
    prepare(batched_bus, batched, c);
    const uint32_t stop = stop_of(c);
    TellingGate gate(batched_bus);
    gate.refuse_pc = stop;
    // Twice through the code, from the case's registers: the second time
    // over the memory the first left and the entries it decoded, where links
    // know their neighbours.
    for (int pass = 0; pass < 2; ++pass) {
      SCOPED_TRACE(::testing::Message() << "pass " << pass);
      start(batched, c);
      start(stepped, c);
      for (int chains = 0; batched.regs[15] != stop; ++chains) {
        ASSERT_LT(chains, 1000) << "never reached the stop";
        gate.asked = 0;
        const uint64_t ran = batched.run(batched_bus, gate, slice);
        ASSERT_LE(ran, slice) << "past the limit";
        for (uint64_t i = 0; i < ran; ++i) {
          stepped_bus.told = i;
          stepped.step(stepped_bus);
        }
        ASSERT_EQ(batched, stepped) << "after a chain of " << ran;
      }
      EXPECT_EQ(stepped.regs[15], stop);
    }
    EXPECT_TRUE(std::equal(batched_bus.bytes().begin(), batched_bus.bytes().end(), stepped_bus.bytes().begin()));
    ASSERT_EQ(batched_bus.log.size(), stepped_bus.log.size());
    for (size_t i = 0; i < stepped_bus.log.size(); ++i) {
      const DevicePageBus::Access& a = batched_bus.log[i];
      const DevicePageBus::Access& b = stepped_bus.log[i];
      EXPECT_EQ(a, b) << "device access " << i << ": " << (b.write ? "write" : "read") << " at " << std::hex
                      << b.address << ", told " << std::dec << a.told << " for " << b.told;
    }
  }
}

TEST(BlockBatch, BlockTransfersRunAsTheyStep) {
  const uint32_t DEV = DevicePageBus::DEVICE;
  const Case cases[] = {
      {"LDMIA! two", {0xE8B0000C}},
      {"LDMIA one", {0xE8900002}},
      {"STMIB! three", {0xE9A0000E}},
      {"LDMDB! four", {0xE930001E}},
      {"STMDA four", {0xE800001E}},
      {"STMDB sp! nine", {0xE92D4FF0}},
      {"LDMIA fifteen, the base among them", {0xE8907FFF}},
      {"LDMIA! fifteen, the base loaded", {0xE8B07FFF}},
      {"LDMIA all sixteen", {0xE890FFFF}, {}, 0, false, 0x183C},
      {"LDMIA sp! with r15", {0xE8BD8010}, {}, 0, false, 0x18D4},
      {"STMIA! the base lowest", {0xE8A00003}},
      {"STMIA! the base not lowest", {0xE8A10003}},
      {"LDMIA! the base loaded, lowest", {0xE8B00003}},
      {"LDMIA! the base loaded, not lowest", {0xE8B10003}},
      {"STMIA r15 stored", {0xE8808001}},
      {"STMIA user bank", {0xE8C06000}, {}, 0, true},
      {"LDMIA! r15 with the CPSR restored", {0xE8F08002}, {}, 0, true, 0x1804},
      {"LDMIA! user bank", {0xE8F00300}, {}, 0, true},
      {"LDMIA! empty list", {0xE8B00000}, {}, 0, false, 0x1800},
      {"LDMIA from r15", {0xE89F0003}},
      {"LDMIA at an unaligned base", {0xE890000C}, {{0, 0x1002}}},
      {"STMIA! at an unaligned base", {0xE8A0000C}, {{0, 0x2003}}},
      {"LDMIA! to the end of a page", {0xE8B0001E}, {{0, 0x1FF0}}},
      {"LDMIA! across two plain pages", {0xE8B0001E}, {{0, 0x1FF8}}},
      {"STMIA! across into the device page", {0xE8A0001E}, {{0, DEV - 8}}},
      {"LDMDB! across out of the device page", {0xE9300006}, {{0, DEV + 4}}},
      {"LDMIA! from the device page", {0xE8B0000C}, {{0, DEV + 0x10}}},
      {"STMIA into the device page", {0xE884000C}, {{4, DEV}}},
      {"STMDB! nine into the device page", {0xE92D4FF0}, {{13, DEV + 0x100}}},
      {"LDMIA! with r15 from the device page", {0xE8BD8010}, {{13, DEV + 0x20}}, 0, false, DEV + 0x24},
      {"LDMGEIA! passing", {0xA8B0000C}, {}, CPSR_NV},
      {"LDMGEIA! failing", {0xA8B0000C}, {}, CPSR_N},
      {"STMLTIA failing into the device page", {0xB884000C}, {{4, DEV}}, CPSR_NV},
      {"STMLTIA passing into the device page", {0xB884000C}, {{4, DEV}}, CPSR_N},
      // A copy loop of pairs into one device word, as a frame goes to a
      // display port: SUBS, then LDMGE! and STMGE twice, BGE back.
      {"a copy loop into a device word",
       {0xE2511010, 0xA8B0000C, 0xA884000C, 0xA8B0000C, 0xA884000C, 0xAAFFFFF9},
       {{0, 0x1FC0}, {1, 0x90}, {4, DEV + 0x40}}},
      // An LDM! and an STM of as many registers after it, which the LDM's
      // link runs straight where the STM runs under its condition.
      {"LDMGE! then STMLT, failing", {0xA8B0000C, 0xB884000C}, {{4, DEV}}, CPSR_NV},
      {"LDMGE! then STM", {0xA8B0000C, 0xE884000C}, {{4, DEV}}, CPSR_NV},
      {"LDM! then STMGE, failing", {0xE8B0000C, 0xA884000C}, {{4, DEV}}, CPSR_N},
      {"LDMDB! then STMIB! of other registers", {0xE930000C, 0xE9A40060}, {{0, 0x1F08}}},
      {"LDMIA! four then STMDA four, the STM's base loaded", {0xE8B000F0, 0xE80400F0}, {{0, 0x1F00}}},
      {"stores, then loads of what they stored",
       {0xE8A0000C, 0xE9300030, 0xE92D00F0, 0xE8BD0F00}, {{0, 0x2000}, {13, 0x2100}}},
      {"PUSH one", {0xB401}, {}, 0, false, 0, true},
      {"PUSH two", {0xB406}, {}, 0, false, 0, true},
      {"PUSH four and lr", {0xB5F0}, {}, 0, false, 0, true},
      {"POP four", {0xBC0F}, {}, 0, false, 0, true},
      {"POP with pc", {0xBD10}, {}, 0, false, 0x18D4, true},
      {"Thumb LDMIA! two", {0xC806}, {}, 0, false, 0, true},
      {"Thumb LDMIA! the base loaded", {0xC803}, {}, 0, false, 0, true},
      {"Thumb STMIA! the base lowest", {0xC007}, {}, 0, false, 0, true},
      {"Thumb STMIA! the base not lowest", {0xC103}, {}, 0, false, 0, true},
      {"Thumb STMIA! seven", {0xC0FE}, {}, 0, false, 0, true},
      {"Thumb LDMIA! empty list", {0xC800}, {}, 0, false, 0x1800, true},
      {"Thumb LDMIA! at an unaligned base", {0xC806}, {{0, 0x1003}}, 0, false, 0, true},
      {"Thumb LDMIA! across into the device page", {0xC81E}, {{0, DEV - 8}}, 0, false, 0, true},
      {"PUSH four and lr into the device page", {0xB5F0}, {{13, DEV + 0x100}}, 0, false, 0, true},
      {"POP with pc from the device page", {0xBD01}, {{13, DEV + 0x20}}, 0, false, DEV + 0x24, true},
      {"PUSH, then POP what it pushed", {0xB5F0, 0x2400, 0xBCF0, 0xBC01}, {}, 0, false, 0, true},
  };
  for (const Case& c : cases) expect_as_stepped(c);
}

// A store the host bytes cannot take is made over the whole bus from what
// the attempt computed; the registers stay as the attempt left them.
TEST(BlockBatch, SingleTransfersRunAsTheyStep) {
  const uint32_t DEV = DevicePageBus::DEVICE;
  const Case cases[] = {
      {"STR into the device page", {0xE5801004}, {{0, DEV}}},
      {"STR at an unaligned address", {0xE5801001}, {{0, DEV}}},
      {"STR of r15", {0xE580F000}, {{0, DEV}}},
      {"STRB by a register offset", {0xE7C01002}, {{0, DEV}, {2, 5}}},
      {"STRB pre-indexed with writeback", {0xE5E01003}, {{0, DEV}}},
      {"STR post-indexed of its own base", {0xE4800004}, {{0, DEV + 8}}},
      {"STRH", {0xE1C010B2}, {{0, DEV}}},
      {"STRH post-indexed from an odd base", {0xE0C010B3}, {{0, DEV + 1}}},
      {"STRNE passing", {0x15801000}, {{0, DEV}}},
      {"STRNE failing", {0x15801000}, {{0, DEV}}, CPSR_Z},
      {"STR into a plain page, then the device page, then LDR back",
       {0xE5851000, 0xE5801000, 0xE5C02001, 0xE5903000}, {{0, DEV + 0x40}}},
      {"Thumb STR", {0x6041}, {{0, DEV}}, 0, false, 0, true},
      {"Thumb STRB", {0x70C1}, {{0, DEV}}, 0, false, 0, true},
      {"Thumb STRH", {0x8041}, {{0, DEV}}, 0, false, 0, true},
      {"Thumb STR by a register, unaligned", {0x5081}, {{0, DEV}, {2, 5}}, 0, false, 0, true},
      {"Thumb STRB by a register", {0x5481}, {{0, DEV}, {2, 5}}, 0, false, 0, true},
      {"Thumb STRH by a register, odd", {0x5281}, {{0, DEV}, {2, 5}}, 0, false, 0, true},
      {"Thumb STR sp-relative", {0x9102}, {{13, DEV}}, 0, false, 0, true},
      {"Thumb STRB, then LDRB back", {0x70C1, 0x78C3}, {{0, DEV}}, 0, false, 0, true},
  };
  for (const Case& c : cases) expect_as_stepped(c);
}

}  // namespace
}  // namespace arm7tdmi
