// The co-processor as the firmware meets it: halfword and word accesses
// through the machine's bus, and PP DMA word traffic to and from its port.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "bcm_gencmd_cases.h"
#include "bcm_host.h"
#include "bcm_port_cases.h"
#include "interrupts.h"
#include "machine.h"

namespace dravenna::bcm_test {

// The co-processor attached to an assembled machine the way the emulator
// thread attaches it; every access is a CPU-sized store or load on the bus.
struct BusPort {
  Machine m{EApp{0x18000000, 0, {}}, 0x11000000, 0x00800000};
  Memory& mem = m.mem;

  BusPort() {
    map_hardware(m);
    reset_device();
  }
  Bcm& device() { return *mem.bcm; }
  void reset_device() {
    mem.bcm.emplace(Bcm::HOST_PORT_BASE);
    mem.invalidate_fast();
  }
  void write8(uint32_t off, uint8_t v) { mem.write8(Bcm::HOST_PORT_BASE + off, v); }
  uint8_t read8(uint32_t off) { return mem.read8(Bcm::HOST_PORT_BASE + off); }
  void store16(uint32_t off, uint16_t v) { mem.write16(Bcm::HOST_PORT_BASE + off, v); }
  void store32(uint32_t off, uint32_t v) { mem.write32(Bcm::HOST_PORT_BASE + off, v); }
  uint16_t load16(uint32_t off) { return mem.read16(Bcm::HOST_PORT_BASE + off); }
  uint32_t load32(uint32_t off) { return mem.read32(Bcm::HOST_PORT_BASE + off); }
};

namespace {

INSTANTIATE_TYPED_TEST_SUITE_P(Bus, BcmPortCases, BusPort);
INSTANTIATE_TYPED_TEST_SUITE_P(Bus, GencmdCases, BusPort);

constexpr uint32_t SDRAM_BUFFER = 0x10200000;
constexpr uint32_t LCD_REGION = 0x30000000;

struct BcmDma : ::testing::Test {
  Host<BusPort> host;
  Memory& mem = host.port.mem;

  // Runs one transfer of `bytes` on channel 0 of the first PP DMA controller
  // within one interrupt tick.
  void transfer(uint32_t bytes, bool ram_to_port) {
    const PpDmaCtl& ctl = PP_DMA[0];
    mem.write32(ctl.master, DMA_MASTER_CONTROL_EN);
    mem.write32(ctl.chans + DMA_RAM_ADDR, SDRAM_BUFFER);
    mem.write32(ctl.chans + DMA_PER_ADDR, Bcm::HOST_PORT_BASE + Bcm::DATA);
    mem.write32(ctl.chans + DMA_CMD,
                DMA_CMD_START | (ram_to_port ? DMA_CMD_RAM_TO_PER : 0) | ((bytes - 4) & DMA_SIZE_MASK));
    host.port.m.service_interrupts();
    ASSERT_EQ(mem.read32(ctl.chans + DMA_CMD) & DMA_CMD_START, 0u) << "transfer ran";
  }
};

TEST_F(BcmDma, RamToPortStreamsWordsAsHalfwordPairs) {
  for (uint32_t length : {4u, 0x9600u, 0x10000u}) {
    host.port.reset_device();
    for (uint32_t i = 0; i < length; i += 4) mem.write32(SDRAM_BUFFER + i, 0x00010002u * (i / 4) + 0x01000000u);
    host.write_address(Bcm::BCMA_CMDPARAM);
    transfer(length, true);
    EXPECT_EQ(host.bcm().halfwords_written, length / 2);
    EXPECT_EQ(host.bcm().wr_addr, Bcm::BCMA_CMDPARAM + length);
    for (uint32_t i = 0; i < length; i += 4)
      ASSERT_EQ(host.word(Bcm::BCMA_CMDPARAM + i), 0x00010002u * (i / 4) + 0x01000000u) << i;
  }
}

TEST_F(BcmDma, PortToRamConsumesTwoHalfwordsPerWord) {
  const std::vector<uint16_t> staged = {0x1111, 0x2222, 0x3333, 0x4444, 0x5555, 0x6666};
  host.write_block(Bcm::FB_BACK, staged);
  host.read_address(Bcm::FB_BACK);
  transfer(8, false);
  EXPECT_EQ(host.bcm().halfwords_read, 4u);
  EXPECT_EQ(mem.read32(SDRAM_BUFFER), 0x22221111u);
  EXPECT_EQ(mem.read32(SDRAM_BUFFER + 4), 0x44443333u);
  EXPECT_EQ(host.port.load16(Bcm::DATA), 0x5555);
}

// A run of n word stores into the port (an STM) against the byte stores it
// stands for, made on a machine with the fast paths off: the same halfwords,
// latches and counters, and the same side effects where the run reaches the
// doorbell or the boot registers, or crosses a page of the co-processor's
// memory. The run goes through the block hook, or, for two to five words,
// one word store and then the in-line attempt that the core's block links
// make for up to four words (the store opens the memory's page, as the
// stream before such a run does).
TEST(BcmBus, BlockStoresIntoThePortAreItsByteStores) {
  enum InLine { Taken, Refused, ByLength };
  struct Case {
    uint32_t wr_addr;
    uint32_t off;             // from the port base
    uint32_t replies_from_n;  // the run reaches the doorbell from this length on; 0: never
    InLine in_line;           // what the in-line attempt does with the run's last words
  };
  const Case cases[] = {
      {Bcm::BCMA_CMDPARAM, Bcm::DATA, 0, Taken},
      {Bcm::BCMA_CMDPARAM + 0x78, Bcm::ALT_DATA + 0x10, 0, Taken},  // through ALT_DATA
      {0x0000FFF8, Bcm::DATA, 0, ByLength},                         // across a page
      {Bcm::DOORBELL - 0x0C, Bcm::DATA, 4, ByLength},               // onto the doorbell
      {Bcm::BOOT_TRIGGER - 0x3C, Bcm::DATA, 0, ByLength},           // onto the boot trigger (n = 16)
      {Bcm::BOOT_POLL - 0x08, Bcm::DATA, 0, ByLength},
      {0x00002001, Bcm::DATA, 0, Refused},                          // an odd latch
      {Bcm::BCMA_CMDPARAM, Bcm::WR_ADDR, 0, Refused},               // another register
  };
  // A request without payload waiting in the ring; every low half is the
  // write pointer that hands it over when it lands on the doorbell.
  const std::vector<uint16_t> request = {uint16_t(Bcm::GENCMD_MAGIC), uint16_t(Bcm::GENCMD_MAGIC >> 16), 7, 0, 1, 0,
                                         0, 0};
  std::vector<std::pair<uint32_t, bool>> runs;  // words, and whether the in-line attempt takes part
  for (uint32_t n = 1; n <= 16; ++n) {
    runs.emplace_back(n, false);
    if (n >= 2 && n <= 5) runs.emplace_back(n, true);
  }
  for (const Case& c : cases) {
    for (const auto& [n, in_line] : runs) {
      Host<BusPort> fast, plain;
      plain.port.mem.fast_paths = false;
      plain.port.mem.invalidate_fast();
      std::vector<uint32_t> words(n);
      for (uint32_t i = 0; i < n; ++i) words[i] = (0x0102u * (i + 1) + (n << 12)) << 16 | (Bcm::REG_TX_LO + 16);
      for (auto* host : {&fast, &plain}) {
        host->bcm().registry = true;
        host->write_block(Bcm::BOOT_TRIGGER, {0});
        host->write_block(Bcm::REG_BASE + Bcm::REG_TX_LO, request);
        host->write_address(c.wr_addr);
      }
      Memory& mem = fast.port.mem;
      const uint32_t at = Bcm::HOST_PORT_BASE + c.off;
      if (in_line) {
        mem.write32(at, words[0]);
        const bool taken = mem.write_block_in_line(at + 4, n - 1, [&](uint32_t i) { return words[1 + i]; });
        if (!taken) mem.write_block(at + 4, &words[1], n - 1);
        if (c.in_line != ByLength) {
          EXPECT_EQ(taken, c.in_line == Taken);
        }
      } else {
        mem.write_block(at, words.data(), n);
      }
      for (uint32_t i = 0; i < 4 * n; ++i) plain.port.write8(c.off + i, uint8_t(words[i / 4] >> (8 * (i % 4))));

      const Bcm& a = fast.bcm();
      const Bcm& b = plain.bcm();
      SCOPED_TRACE(testing::Message() << std::hex << c.wr_addr << " +" << c.off << " n " << std::dec << n
                                      << (in_line ? " in line" : ""));
      std::vector<std::pair<uint32_t, uint16_t>> in_a, in_b;
      a.mem.for_each([&](uint32_t addr, uint16_t v) { in_a.emplace_back(addr, v); });
      b.mem.for_each([&](uint32_t addr, uint16_t v) { in_b.emplace_back(addr, v); });
      EXPECT_EQ(in_a, in_b);
      EXPECT_EQ(a.wr_addr, b.wr_addr);
      EXPECT_EQ(a.wr_phase_high, b.wr_phase_high);
      EXPECT_EQ(a.pending, b.pending);
      EXPECT_EQ(a.halfwords_written, b.halfwords_written);
      EXPECT_EQ(a.next_handle, (c.replies_from_n && n >= c.replies_from_n) ? 2u : 1u);
      EXPECT_EQ(b.next_handle, a.next_handle);
    }
  }
}

// The "lcd" region behind the window is never reached while the co-processor
// is attached; without it, the window is plain memory again.
TEST(BcmBus, PortShadowsTheLcdRegion) {
  Host<BusPort> host;
  Memory& mem = host.port.mem;
  const uint8_t behind = mem.peek(LCD_REGION);
  host.write_block(0x000E0000, {0x1234});
  mem.write32(LCD_REGION + Bcm::ALT_DATA + 0x100, 0);
  EXPECT_EQ(mem.peek(LCD_REGION), behind);
  EXPECT_EQ(mem.peek(LCD_REGION + Bcm::ALT_DATA + 0x100), behind);
  EXPECT_EQ(mem.read8(LCD_REGION + Bcm::CONTROL), 0x52);

  mem.bcm.reset();
  mem.invalidate_fast();
  mem.write16(LCD_REGION + Bcm::CONTROL, 0xABCD);
  EXPECT_EQ(mem.read16(LCD_REGION + Bcm::CONTROL), 0xABCD);
}

}  // namespace
}  // namespace dravenna::bcm_test
