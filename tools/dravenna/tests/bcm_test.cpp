// The co-processor driven directly through its byte interface.
#include "bcm.h"

#include <array>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "bcm_gencmd_cases.h"
#include "bcm_host.h"
#include "bcm_port_cases.h"

namespace dravenna::bcm_test {
namespace {

INSTANTIATE_TYPED_TEST_SUITE_P(Direct, BcmPortCases, DirectPort);
INSTANTIATE_TYPED_TEST_SUITE_P(Direct, GencmdCases, DirectPort);

TEST(BcmScalars, RoundTrip) {
  Host<DirectPort> host;
  host.port.store16(Bcm::WR_ADDR, 0x5678);
  host.read_address(0x000E0010);
  EXPECT_EQ(host.bcm().save_scalars(), (std::array<uint32_t, 4>{0x00005678, 0x000E0010, 1, 0}));
  Bcm restored(Bcm::HOST_PORT_BASE);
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
  EXPECT_EQ(bcm.ring_read(0x2FFC, 0x1000, 0x3000, 5), (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44, 0x55}));
  EXPECT_EQ(bcm.ring_read(0x3000, 0x1000, 0x3000, 2), (std::vector<uint8_t>{0x55, 0x66}));
  EXPECT_TRUE(bcm.ring_read(0x1000, 0x1000, 0x3000, 0).empty());
}

TEST(BcmRegistry, DoorbellWithoutTheRegistryIsPlainMemory) {
  Host<DirectPort> host;
  host.write_block(Bcm::DOORBELL, {0x1010});
  EXPECT_EQ(host.bcm().next_handle, 1u);
  EXPECT_EQ(host.bcm().mem.count(), 1u);
}

}  // namespace
}  // namespace dravenna::bcm_test
