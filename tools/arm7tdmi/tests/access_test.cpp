// The shape of the core's bus traffic: which operations, at which
// addresses, in which order.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "cpu.h"

namespace arm7tdmi {
namespace {

struct Access {
  std::string op;
  uint32_t address;
  bool operator==(const Access&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Access& a) { return out << a.op << "@" << std::hex << a.address; }

// Logs every call; memory is a sparse byte map. Uses the Bus defaults for the
// wider operations, so they show up as their byte accesses too.
template <class Derived>
struct RecordingBase : Bus<Derived> {
  std::map<uint32_t, uint8_t> memory;
  std::vector<Access> log;

  uint8_t read8(uint32_t a) {
    log.push_back({"read8", a});
    return peek(a);
  }
  void write8(uint32_t a, uint8_t v) {
    log.push_back({"write8", a});
    memory[a] = v;
  }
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
  uint8_t peek(uint32_t a) const {
    auto it = memory.find(a);
    return it == memory.end() ? 0 : it->second;
  }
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
  uint16_t read16(uint32_t a) {
    log.push_back({"read16", a});
    return uint16_t(peek(a) | (peek(a + 1) << 8));
  }
};

constexpr uint32_t AT = 0x1000;

template <class B>
std::vector<Access> run_arm(B& bus, uint32_t w, Cpu& cpu) {
  bus.poke32(AT, w);
  cpu.regs[15] = AT;
  cpu.step(bus);
  return bus.log;
}

template <class B>
std::vector<Access> run_thumb(B& bus, uint16_t h, Cpu& cpu) {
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
    auto run = [&](auto& bus) {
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
    cpu.regs[2] = 0x2002;
    auto log = run_arm(bus, word, cpu);
    ASSERT_EQ(log.size(), 3u);
    bool byte = word & (1u << 22);
    EXPECT_EQ(log[1], (Access{byte ? "read8" : "read32", 0x2002}));
    EXPECT_EQ(log[2], (Access{byte ? "write8" : "write32", 0x2002}));
  }
}

TEST(BusAccess, EmptyListTransfersR15AloneAcrossSixteenWords) {
  RecordingBus bus;
  Cpu cpu;
  cpu.set_mode(Mode::System);
  cpu.regs[0] = 0x2000;
  auto log = run_arm(bus, 0xE9200000, cpu);  // STMDB r0!, {}
  EXPECT_EQ(log, (std::vector<Access>{{"read32", AT}, {"write32", 0x1FC0}}));
  EXPECT_EQ(cpu.regs[0], 0x1FC0u);
  EXPECT_EQ(bus.peek(0x1FC0) | (bus.peek(0x1FC1) << 8), int(AT + 12));

  RecordingBus load_bus;
  Cpu loader;
  loader.set_mode(Mode::System);
  loader.regs[0] = 0x2000;
  load_bus.poke32(0x2000, 0x3003);
  auto load_log = run_arm(load_bus, 0xE8B00000, loader);  // LDMIA r0!, {}
  EXPECT_EQ(load_log, (std::vector<Access>{{"read32", AT}, {"read32", 0x2000}}));
  EXPECT_EQ(loader.regs[15], 0x3000u);
  EXPECT_EQ(loader.regs[0], 0x2040u);
  EXPECT_TRUE(loader.pc_written);
}

TEST(BusAccess, ThumbEmptyListStoresAddressPlusSix) {
  RecordingBus bus;
  Cpu cpu;
  cpu.set_mode(Mode::System);
  cpu.regs[2] = 0x2000;
  auto log = run_thumb(bus, 0xC200, cpu);  // STMIA r2!, {}
  EXPECT_EQ(log.back(), (Access{"write32", 0x2000}));
  EXPECT_EQ(bus.peek(0x2000), uint8_t(AT + 2 + 6));
  EXPECT_EQ(cpu.regs[2], 0x2040u);
}

}  // namespace
}  // namespace arm7tdmi
