// The co-processor driven directly through its byte interface.
#include "bcm.h"

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "bcm_gencmd_cases.h"
#include "bcm_host.h"
#include "bcm_port_cases.h"

namespace dravenna::bcm_test {
namespace {

// Runs the shared port suites over the bare device, then tests what they don't reach by calling
// `Bcm` directly: saved latch state, ring reads, the doorbell with no registry, and runs of word
// stores. The run test is the broadest: it prepares two equal devices, feeds one through
// `write_words` and the other through `write32`, and requires the same memory and state from both.
INSTANTIATE_TYPED_TEST_SUITE_P(Direct, BcmPortCases, DirectPort);
INSTANTIATE_TYPED_TEST_SUITE_P(Direct, GencmdCases, DirectPort);

TEST(BcmScalars, RoundTrip) {
  Host<DirectPort> host;
  // A single store leaves the write latch waiting for its high half, hence the 1 in the third
  // scalar. The order is write address, read address, write phase, read phase.
  host.port.store16(Bcm::WR_ADDR, 0x5678);
  host.read_address(0x000E0010);
  EXPECT_EQ(host.bcm().save_scalars(), (std::array<uint32_t, 4>{0x00005678, 0x000E0010, 1, 0}));
  Bcm restored(Bcm::HOST_PORT_BASE);
  // Any nonzero phase loads as true and is saved again as 1, so the 7 does not come back.
  restored.load_scalars({0x00106000, 0x000001F8, 7, 0});
  EXPECT_EQ(restored.wr_addr, 0x00106000u);
  EXPECT_EQ(restored.rd_addr, 0x000001F8u);
  EXPECT_TRUE(restored.wr_phase_high);
  EXPECT_FALSE(restored.rd_phase_high);
  EXPECT_EQ(restored.save_scalars(), (std::array<uint32_t, 4>{0x00106000, 0x000001F8, 1, 0}));
}

TEST(BcmRing, ReadWrapsBeforeEachHalfword) {
  Host<DirectPort> host;
  host.write_block(Bcm::REG_BASE + 0x2FFC, {0x2211, 0x4433});
  host.write_block(Bcm::REG_BASE + 0x1000, {0x6655});
  const Bcm& bcm = host.bcm();
  // Offsets count from the registry base. After 0x2FFC and 0x2FFE the position reaches the end,
  // 0x3000, and wraps to 0x1000; the odd length takes just the low byte of 0x6655.
  EXPECT_EQ(bcm.ring_read(0x2FFC, 0x1000, 0x3000, 5), (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44, 0x55}));
  // A position already at the end wraps before the first fetch.
  EXPECT_EQ(bcm.ring_read(0x3000, 0x1000, 0x3000, 2), (std::vector<uint8_t>{0x55, 0x66}));
  EXPECT_TRUE(bcm.ring_read(0x1000, 0x1000, 0x3000, 0).empty());
}

TEST(BcmRegistry, DoorbellWithoutTheRegistryIsPlainMemory) {
  Host<DirectPort> host;
  host.write_block(Bcm::DOORBELL, {0x1010});
  EXPECT_EQ(host.bcm().next_handle, 1u);
  // The stored halfword is the only entry, so nothing was published or answered.
  EXPECT_EQ(host.bcm().mem.count(), 1u);
}

// A run of word stores taken in one call leaves the co-processor exactly as
// the same words stored one by one, wherever the run starts and whatever it
// reaches.
TEST(BcmWords, ARunOfStoresIsItsWordStoresInTurn) {
  struct Case {
    const char* name;
    uint32_t off;      // the register
    uint32_t wr_addr;  // the data latch before the run
    uint32_t n;
  };
  // Each word covers 4 bytes, so four words from 16 below the trigger stop just short of it, and
  // from 12 below the last one lands on it. From 0xFFFFFFF8, two words fit before the wrap and two
  // land at 0 and 4.
  const std::vector<Case> cases = {
      {"pixels", Bcm::DATA, 0x000E0000, 8},
      {"a whole block", Bcm::ALT_DATA + 0xFC0, 0x000E1000, 16},
      {"an odd address", Bcm::DATA, 0x000E0101, 4},
      {"across a word of the presence bitmap", Bcm::DATA, 0x000E0078, 4},
      {"across a 64 KiB page of the memory", Bcm::DATA, 0x000EFFF8, 4},
      {"ending below the boot trigger", Bcm::DATA, Bcm::BOOT_TRIGGER - 16, 4},
      {"onto the boot trigger", Bcm::DATA, Bcm::BOOT_TRIGGER - 12, 4},
      {"ending below the doorbell", Bcm::DATA, Bcm::DOORBELL - 8, 2},
      {"onto the doorbell", Bcm::DATA, Bcm::DOORBELL - 4, 2},
      {"around the top of the address space", Bcm::DATA, 0xFFFFFFF8, 4},
      {"the address latch", Bcm::WR_ADDR, 0x000E0000, 3},
      {"the control register", Bcm::CONTROL, 0x000E0000, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every low half 0x1010: at the doorbell, the write pointer past one
    // request waiting in the ring.
    std::vector<uint32_t> words;
    // The high halves differ to expose misplaced words: 0x11111010, then 0x22221010. The sixteenth
    // overflows to 0x11101010.
    for (uint32_t i = 0; i < c.n; ++i) words.push_back(0x1010u | (0x1111u * (i + 1)) << 16);
    const auto prepared = [&] {
      Bcm bcm(Bcm::HOST_PORT_BASE);
      bcm.registry = true;
      bcm.wr_addr = Bcm::BOOT_TRIGGER;
      bcm.write32(Bcm::DATA, 0);
      bcm.mem.set(Bcm::REG_BASE, 0);  // a trigger publishes the directory again
      bcm.mem.set(Bcm::REG_BASE + Bcm::REG_TX_LO, uint16_t(Bcm::GENCMD_MAGIC));
      bcm.mem.set(Bcm::REG_BASE + Bcm::REG_TX_LO + 2, uint16_t(Bcm::GENCMD_MAGIC >> 16));
      // Set last, because the trigger store above went through this latch and moved it.
      bcm.wr_addr = c.wr_addr;
      return bcm;
    };
    Bcm run = prepared(), one_by_one = prepared();
    run.write_words(c.off, words.data(), c.n);
    // The register offset advances with the words too, so the single stores use the same offsets
    // as the run.
    for (uint32_t i = 0; i < c.n; ++i) one_by_one.write32(c.off + 4 * i, words[i]);
    std::vector<std::pair<uint32_t, uint16_t>> a, b;
    run.mem.for_each([&](uint32_t addr, uint16_t v) { a.emplace_back(addr, v); });
    one_by_one.mem.for_each([&](uint32_t addr, uint16_t v) { b.emplace_back(addr, v); });
    // The walk lists present entries, so a zero written on one side and absent on the other counts
    // as a difference.
    EXPECT_EQ(a, b);
    EXPECT_EQ(run.save_scalars(), one_by_one.save_scalars());
    EXPECT_EQ(run.pending, one_by_one.pending);
    EXPECT_EQ(run.halfwords_written, one_by_one.halfwords_written);
    EXPECT_EQ(run.next_handle, one_by_one.next_handle);
    EXPECT_EQ(run.commands, one_by_one.commands);
  }
}

}  // namespace
}  // namespace dravenna::bcm_test
