// The shape of the core's bus traffic: which operations, at which
// addresses, in which order.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "cpu.h"

namespace arm7tdmi {
namespace {

// Each test steps the core once over a bus that logs every operation, then compares the log, fetch
// first, with the expected sequence. run_arm and run_thumb place the instruction, set r15, step
// and return a copy of the log; the mode and operand registers must be set on the Cpu beforehand.
// RecordingBase holds the memory and the log, and the derived buses replace single operations to
// show which path the core takes. Peeks and pokes bypass the log, so setup and checks add no
// traffic.
struct Access {
  std::string op;
  uint32_t address;
  bool operator==(const Access&) const = default;
};

// Lets gtest print a failed comparison readably, as in read8@1002; the address is in hex without a
// prefix.
std::ostream& operator<<(std::ostream& out, const Access& a) { return out << a.op << "@" << std::hex << a.address; }

// Logs every call; memory is a sparse byte map. Uses the Bus defaults for the
// wider operations, so they show up as their byte accesses too.
template <class Derived>
struct RecordingBase : Bus<Derived> {
  // An address never written has no entry and reads as zero. Whole maps are compared between
  // buses, so even an extra zero entry would count as a difference.
  std::map<uint32_t, uint8_t> memory;
  // In call order and never cleared: a second step on the same bus would append to the first one's
  // accesses.
  std::vector<Access> log;

  uint8_t read8(uint32_t a) {
    log.push_back({"read8", a});
    return peek(a);
  }
  void write8(uint32_t a, uint8_t v) {
    log.push_back({"write8", a});
    memory[a] = v;
  }
  // Logs the address as the core gave it and aligns only the memory lookup, so a test can tell
  // whether the core aligned it. The bytes are joined little-endian, without any rotation for an
  // unaligned address.
  uint32_t read32(uint32_t a) {
    log.push_back({"read32", a});
    uint32_t v = 0;
    for (uint32_t i = 0; i < 4; ++i) v |= uint32_t(peek((a & ~3u) + i)) << (8 * i);
    return v;
  }
  void write32(uint32_t a, uint32_t v) {
    log.push_back({"write32", a});
    for (uint32_t i = 0; i < 4; ++i) memory[(a & ~3u) + i] = uint8_t(v >> (8 * i));
  }
  // Uses find, because operator[] would insert a zero entry for each address looked at and spoil
  // the comparison of two memories.
  uint8_t peek(uint32_t a) const {
    auto it = memory.find(a);
    return it == memory.end() ? 0 : it->second;
  }
  // Unlike write32 this does not align, so the caller must pass a word address.
  void poke32(uint32_t a, uint32_t v) {
    for (uint32_t i = 0; i < 4; ++i) memory[a + i] = uint8_t(v >> (8 * i));
  }
  void poke16(uint32_t a, uint16_t v) {
    memory[a] = uint8_t(v);
    memory[a + 1] = uint8_t(v >> 8);
  }
};

struct RecordingBus : RecordingBase<RecordingBus> {};

// The same bus with its own halfword read, as a faster bus would have.
struct HalfwordBus : RecordingBase<HalfwordBus> {
  // Does not align either: an odd address reaching it would show in the log and join the wrong two
  // bytes, so the core has to clear bit 0 first.
  uint16_t read16(uint32_t a) {
    log.push_back({"read16", a});
    return uint16_t(peek(a) | (peek(a + 1) << 8));
  }
};

// The same bus with the block hook: it notes each call and carries it out
// as the word accesses it stands for.
struct BlockBus : RecordingBase<BlockBus> {
  std::vector<Access> blocks;  // op and first address, one per call
  // Parallel to `blocks`: the word count of each call.
  std::vector<uint32_t> counts;
  // Goes through read32 so that the log still gets one entry per word and can be matched against a
  // bus without the hook.
  const void* read_block(uint32_t a, uint32_t* out, uint32_t n) {
    blocks.push_back({"read_block", a});
    counts.push_back(n);
    for (uint32_t i = 0; i < n; ++i) out[i] = read32(a + 4 * i);
    return out;
  }
  // The store counterpart, again word by word through write32 so the log and memory stay
  // comparable.
  void write_block(uint32_t a, const uint32_t* in, uint32_t n) {
    blocks.push_back({"write_block", a});
    counts.push_back(n);
    for (uint32_t i = 0; i < n; ++i) write32(a + 4 * i, in[i]);
  }
};

// Where instructions are placed: word aligned, and clear of the data the tests keep around 0x2000.
constexpr uint32_t AT = 0x1000;

template <class B>
std::vector<Access> run_arm(B& bus, uint32_t w, Cpu& cpu) {
  // Poked rather than written, so the log begins with the fetch.
  bus.poke32(AT, w);
  cpu.regs[15] = AT;
  cpu.step(bus);
  return bus.log;
}

template <class B>
std::vector<Access> run_thumb(B& bus, uint16_t h, Cpu& cpu) {
  // AT + 2 is halfword but not word aligned, so a fetch that wrongly dropped bit 1 would read
  // another instruction. The T bit must be set before the step, or the core would fetch a word in
  // ARM state.
  bus.poke16(AT + 2, h);
  cpu.cpsr |= CPSR_T;
  cpu.regs[15] = AT + 2;
  cpu.step(bus);
  return bus.log;
}

TEST(BusAccess, ThumbFetchIsTwoByteReadsLowFirst) {
  RecordingBus bus;
  Cpu cpu;
  cpu.set_mode(Mode::System);
  // MOV r0, #0: no data access, only the fetch.
  EXPECT_EQ(run_thumb(bus, 0x2000, cpu), (std::vector<Access>{{"read8", AT + 2}, {"read8", AT + 3}}));
}

TEST(BusAccess, ArmFetchIsOneWordReadOfTheAlignedAddress) {
  RecordingBus bus;
  Cpu cpu;
  cpu.set_mode(Mode::System);
  bus.poke32(AT, 0xE1A00000);  // MOV r0, r0
  // Both low bits are set on purpose: the fetch must ignore them, and r15 must then advance from
  // the aligned address, to AT + 4 and not AT + 7.
  cpu.regs[15] = AT + 3;
  cpu.step(bus);
  EXPECT_EQ(bus.log, (std::vector<Access>{{"read32", AT}}));
  EXPECT_EQ(cpu.regs[15], AT + 4);
}

TEST(BusAccess, HalfwordLoadsAndStores) {
  struct Case {
    const char* name;
    uint32_t word;      // with Rn = r1, Rd = r0
    uint32_t address;   // in r1
    bool own_read16;    // run on the bus that overrides read16
    std::vector<Access> data;  // accesses after the fetch
    uint32_t result;    // r0 afterwards (loads)
  };
  const std::vector<Case> cases = {
      {"LDRH even, default read16", 0xE1D100B0, 0x2000, false, {{"read8", 0x2000}, {"read8", 0x2001}}, 0xFF80},
      {"LDRH even, own read16", 0xE1D100B0, 0x2000, true, {{"read16", 0x2000}}, 0xFF80},
      {"LDRH odd reads the aligned halfword", 0xE1D100B0, 0x2001, true, {{"read16", 0x2000}}, 0x800000FF},
      {"LDRSH even", 0xE1D100F0, 0x2000, true, {{"read16", 0x2000}}, 0xFFFFFF80},
      {"LDRSH odd is one byte read", 0xE1D100F0, 0x2001, true, {{"read8", 0x2001}}, 0xFFFFFFFF},
      {"LDRSB", 0xE1D100D0, 0x2000, true, {{"read8", 0x2000}}, 0xFFFFFF80},
      {"STRH odd stores at the aligned address", 0xE1C100B0, 0x2001, true,
       {{"write8", 0x2000}, {"write8", 0x2001}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Cpu cpu;
    cpu.set_mode(Mode::System);
    cpu.regs[1] = c.address;
    std::vector<Access> log;
    // Generic because the two buses derive from different instances of RecordingBase and share no
    // common type.
    auto run = [&](auto& bus) {
      // Puts 0x80 at 0x2000 and 0xFF at 0x2001. An odd LDRH rotates the aligned halfword 0xFF80
      // right by eight, giving 0x800000FF, while an odd LDRSH sign-extends just the byte 0xFF to
      // 0xFFFFFFFF.
      bus.poke16(0x2000, 0xFF80);
      log = run_arm(bus, c.word, cpu);
    };
    if (c.own_read16) {
      HalfwordBus bus;
      run(bus);
    } else {
      RecordingBus bus;
      run(bus);
    }
    std::vector<Access> expected{{"read32", AT}};
    expected.insert(expected.end(), c.data.begin(), c.data.end());
    EXPECT_EQ(log, expected);
    // Bit 20 marks a load. A store leaves nothing in r0 to check, so its `result` is not used.
    if (c.word & (1u << 20)) {
      EXPECT_EQ(cpu.regs[0], c.result);
    }
  }
}

TEST(BusAccess, BlockStoresAscendEveryAddressingMode) {
  struct Case {
    const char* name;
    uint32_t word;  // Rn = r0, list {r1, r2}
    std::vector<uint32_t> addresses;
  };
  // Whatever the mode, r1 goes to the lower address and is written first. With two words and a
  // base of 0x2000, decrement-before starts at 0x2000 - 8 = 0x1FF8 and decrement-after one word
  // higher, at 0x1FFC.
  const std::vector<Case> cases = {
      {"STMIA", 0xE8800006, {0x2000, 0x2004}},
      {"STMIB", 0xE9800006, {0x2004, 0x2008}},
      {"STMDA", 0xE8000006, {0x1FFC, 0x2000}},
      {"STMDB", 0xE9000006, {0x1FF8, 0x1FFC}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingBus bus;
    Cpu cpu;
    cpu.set_mode(Mode::System);
    cpu.regs[0] = 0x2000;
    cpu.regs[1] = 0x11;
    cpu.regs[2] = 0x22;
    auto log = run_arm(bus, c.word, cpu);
    // One fetch and two stores; stops here on any other count, since the lines below index the
    // log.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[1], (Access{"write32", c.addresses[0]}));
    EXPECT_EQ(log[2], (Access{"write32", c.addresses[1]}));
    EXPECT_EQ(bus.peek(c.addresses[0]), 0x11);
    EXPECT_EQ(bus.peek(c.addresses[1]), 0x22);
  }
}

TEST(BusAccess, ThumbPushStoresLowestRegisterLowestAndAscends) {
  RecordingBus bus;
  Cpu cpu;
  cpu.set_mode(Mode::System);
  // Three registers take 12 bytes, so the first store is at 0x2000 - 12 = 0x1FF4 and the addresses
  // climb from there, although the stack grows down.
  cpu.regs[13] = 0x2000;
  auto log = run_thumb(bus, 0xB503, cpu);  // PUSH {r0, r1, lr}
  EXPECT_EQ(log, (std::vector<Access>{{"read8", AT + 2},
                                      {"read8", AT + 3},
                                      {"write32", 0x1FF4},
                                      {"write32", 0x1FF8},
                                      {"write32", 0x1FFC}}));
}

TEST(BusAccess, SwapReadsBeforeItWrites) {
  for (uint32_t word : {0xE1020091u /* SWP r0, r1, [r2] */, 0xE1420091u /* SWPB */}) {
    RecordingBus bus;
    Cpu cpu;
    cpu.set_mode(Mode::System);
    // Unaligned for the word form too: the core hands the address to the bus as it is, and the bus
    // picks the aligned word.
    cpu.regs[2] = 0x2002;
    auto log = run_arm(bus, word, cpu);
    ASSERT_EQ(log.size(), 3u);
    // Bit 22 selects the byte form.
    bool byte = word & (1u << 22);
    EXPECT_EQ(log[1], (Access{byte ? "read8" : "read32", 0x2002}));
    EXPECT_EQ(log[2], (Access{byte ? "write8" : "write32", 0x2002}));
  }
}

// With no register listed, only r15 moves, yet the base changes by 0x40 as if all sixteen had. The
// decrementing store therefore lands at the bottom of that block, 0x2000 - 0x40 = 0x1FC0.
TEST(BusAccess, EmptyListTransfersR15AloneAcrossSixteenWords) {
  RecordingBus bus;
  Cpu cpu;
  cpu.set_mode(Mode::System);
  cpu.regs[0] = 0x2000;
  auto log = run_arm(bus, 0xE9200000, cpu);  // STMDB r0!, {}
  EXPECT_EQ(log, (std::vector<Access>{{"read32", AT}, {"write32", 0x1FC0}}));
  EXPECT_EQ(cpu.regs[0], 0x1FC0u);
  // The stored r15 is the instruction's address plus 12, here 0x100C, which fits in the two bytes
  // read back.
  EXPECT_EQ(bus.peek(0x1FC0) | (bus.peek(0x1FC1) << 8), int(AT + 12));

  RecordingBus load_bus;
  Cpu loader;
  loader.set_mode(Mode::System);
  loader.regs[0] = 0x2000;
  // The low bits are set to show that a loaded r15 is word aligned: 0x3003 becomes 0x3000.
  load_bus.poke32(0x2000, 0x3003);
  auto load_log = run_arm(load_bus, 0xE8B00000, loader);  // LDMIA r0!, {}
  EXPECT_EQ(load_log, (std::vector<Access>{{"read32", AT}, {"read32", 0x2000}}));
  EXPECT_EQ(loader.regs[15], 0x3000u);
  EXPECT_EQ(loader.regs[0], 0x2040u);
  EXPECT_TRUE(loader.pc_written);
}

// A bus's block hook gets each LDM, STM, PUSH, POP, LDMIA and STMIA that
// moves words as one call for the word accesses the core would make
// without it, from the word holding the first address, and the core ends up
// as it would.
TEST(BusAccess, BlockTransfersAreOneCallForTheirWords) {
  struct Case {
    const char* name;
    uint32_t word;
    bool irq_mode;  // else System; IRQ's SPSR names System in Thumb state
    uint32_t r0;    // the base, when it is r0
    uint32_t words;  // none: no call
    bool thumb = false;  // `word` a halfword; sp = 0x20D0
  };
  const std::vector<Case> cases = {
      {"STMIA", 0xE8800006, false, 0x2000, 2},
      {"STMIB writeback, the base lowest", 0xE9A0000F, false, 0x2000, 4},
      {"STMDB writeback, the base not lowest", 0xE9210003, false, 0x2000, 2},
      {"STMDA r15 stored", 0xE8008001, false, 0x2000, 2},
      {"STMDB sp! of fourteen", 0xE92D5FFF, false, 0x2000, 14},
      {"STMIA all sixteen", 0xE880FFFF, false, 0x2000, 16},
      {"STMIA user bank", 0xE8C06000, true, 0x2000, 2},
      {"STMIA! at an unaligned base", 0xE8A00006, false, 0x2002, 2},
      {"STMDB! empty list", 0xE9200000, false, 0x2000, 1},
      {"LDMIA!", 0xE8B0001E, false, 0x2000, 4},
      {"LDMIA! the base loaded", 0xE8B00003, false, 0x2000, 2},
      {"LDMDB r15 loaded", 0xE9108002, false, 0x2000, 2},
      {"LDMFD sp! r15 with the CPSR restored", 0xE8FD8001, true, 0x2000, 2},
      {"LDMIB user bank", 0xE9D07F00, true, 0x2000, 7},
      {"LDMDA! empty list", 0xE8300000, false, 0x2000, 1},
      {"LDMIA at an unaligned base", 0xE890000C, false, 0x2003, 2},
      {"PUSH", 0xB425, false, 0x2000, 3, true},
      {"PUSH with lr", 0xB582, false, 0x2000, 3, true},
      {"PUSH all eight and lr", 0xB5FF, false, 0x2000, 9, true},
      {"PUSH {}", 0xB400, false, 0x2000, 0, true},
      {"POP", 0xBC18, false, 0x2000, 2, true},
      {"POP with pc", 0xBD41, false, 0x2000, 3, true},
      {"POP {}", 0xBC00, false, 0x2000, 0, true},
      {"Thumb STMIA the base in the list, lowest", 0xC00B, false, 0x2000, 3, true},
      {"Thumb STMIA the base in the list, not lowest", 0xC103, false, 0x2000, 2, true},
      {"Thumb STMIA the base out of the list", 0xC2F0, false, 0x2000, 4, true},
      {"Thumb STMIA at an unaligned base", 0xC006, false, 0x2002, 2, true},
      {"Thumb STMIA empty list", 0xC200, false, 0x2000, 1, true},
      {"Thumb LDMIA the base loaded", 0xC803, false, 0x2000, 2, true},
      {"Thumb LDMIA the base out of the list", 0xCB26, false, 0x2000, 3, true},
      {"Thumb LDMIA empty list", 0xCA00, false, 0x2000, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = [&](auto& bus) {
      // The multiplier is odd, so each word in the range gets its own value (0x2000 holds
      // 0x20202001) and a word loaded from the wrong address changes the final state.
      for (uint32_t a = 0x1E00; a < 0x2200; a += 4) bus.poke32(a, a * 0x01010101u + 1);
      Cpu cpu;
      cpu.set_mode(Mode::System);
      // Gives each register a different value that is also a valid base inside the filled range.
      // Set while in System mode, these r13 and r14 are the user bank.
      for (uint32_t r = 0; r < 15; ++r) cpu.regs[r] = 0x2000 + 0x10 * r;
      if (c.irq_mode) {
        // 0x3F is System mode with the T bit, which the LDM that restores the CPSR must bring
        // back. After the switch, r13 and r14 are IRQ's own, with values unlike the user bank's
        // 0x20D0 and 0x20E0, so a user bank transfer that used the wrong pair would show.
        cpu.spsr_irq = 0x3F;
        cpu.set_mode(Mode::Irq);
        cpu.regs[13] = 0x2000;
        cpu.regs[14] = 0x2300;
      }
      // Comes after the loop so that the row's base replaces the filler in r0.
      cpu.regs[0] = c.r0;
      if (c.thumb)
        run_thumb(bus, uint16_t(c.word), cpu);
      else
        run_arm(bus, c.word, cpu);
      return cpu;
    };
    RecordingBus words;
    BlockBus blocks;
    const Cpu by_word = run(words);
    const Cpu by_block = run(blocks);
    // Compares the saved core state as a whole, which covers writeback, loaded registers and mode
    // without naming them per row.
    EXPECT_EQ(by_block.save(), by_word.save());
    EXPECT_EQ(blocks.memory, words.memory);
    ASSERT_EQ(blocks.log.size(), words.log.size());
    const size_t fetch = c.thumb ? 2 : 1;  // a halfword fetch is two byte reads
    for (size_t i = 0; i < words.log.size(); ++i) {
      const Access& word = words.log[i];
      // Fetches must match exactly, but the hook is called with a word address. For a base of
      // 0x2002 the block bus therefore has to log 0x2000, even where the plain bus logs the low
      // bits.
      EXPECT_EQ(blocks.log[i], (Access{word.op, i < fetch ? word.address : word.address & ~3u}));
    }
    // The load bit is bit 11 in these Thumb encodings and bit 20 in the ARM ones.
    const bool load = c.word & (c.thumb ? 1u << 11 : 1u << 20);
    EXPECT_EQ(blocks.counts, c.words ? std::vector<uint32_t>{c.words} : std::vector<uint32_t>{});
    // An empty PUSH or POP makes no data access, so there is no log entry after the fetch to
    // compare with.
    if (c.words) {
      ASSERT_EQ(blocks.blocks.size(), 1u);
      EXPECT_EQ(blocks.blocks[0], (Access{load ? "read_block" : "write_block", words.log[fetch].address & ~3u}));
    }
  }
}

TEST(BusAccess, ThumbEmptyListStoresAddressPlusSix) {
  RecordingBus bus;
  Cpu cpu;
  cpu.set_mode(Mode::System);
  cpu.regs[2] = 0x2000;
  auto log = run_thumb(bus, 0xC200, cpu);  // STMIA r2!, {}
  EXPECT_EQ(log.back(), (Access{"write32", 0x2000}));
  // The stored r15 is 6 past the instruction, one halfword beyond the usual Thumb reading of 4
  // past. That is 0x1008, of which the low byte is checked.
  EXPECT_EQ(bus.peek(0x2000), uint8_t(AT + 2 + 6));
  EXPECT_EQ(cpu.regs[2], 0x2040u);
}

}  // namespace
}  // namespace arm7tdmi
