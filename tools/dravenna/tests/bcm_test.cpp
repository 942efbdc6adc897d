#include "bcm.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace dravenna {
namespace {

// The host's side of the port, as the firmware drives it: halfword and word
// accesses arrive as byte accesses, lowest address first.
struct Host {
  Bcm bcm{Bcm::HOST_PORT_BASE};

  void store16(uint32_t off, uint16_t v) {
    bcm.write8(off, uint8_t(v));
    bcm.write8(off + 1, uint8_t(v >> 8));
  }
  void store32(uint32_t off, uint32_t v) {
    for (uint32_t i = 0; i < 4; ++i) bcm.write8(off + i, uint8_t(v >> (8 * i)));
  }
  uint16_t load16(uint32_t off) { return uint16_t(bcm.read8(off) | bcm.read8(off + 1) << 8); }
  uint32_t load32(uint32_t off) {
    uint32_t v = 0;
    for (uint32_t i = 0; i < 4; ++i) v |= uint32_t{bcm.read8(off + i)} << (8 * i);
    return v;
  }
  void write_address(uint32_t addr) {
    store16(Bcm::WR_ADDR, uint16_t(addr));
    store16(Bcm::WR_ADDR, uint16_t(addr >> 16));
  }
  void read_address(uint32_t addr) {
    store16(Bcm::RD_ADDR, uint16_t(addr));
    store16(Bcm::RD_ADDR, uint16_t(addr >> 16));
  }
  void write_block(uint32_t addr, const std::vector<uint16_t>& halfwords) {
    write_address(addr);
    for (uint16_t h : halfwords) store16(Bcm::DATA, h);
  }
  void write_word(uint32_t addr, uint32_t v) {
    write_address(addr);
    store32(Bcm::DATA, v);
  }
  void kick(uint32_t command_word) {
    write_word(Bcm::BCMA_COMMAND, command_word);
    store16(Bcm::CONTROL, Bcm::CONTROL_KICK);
  }
  uint32_t word(uint32_t addr) const { return bcm.mem.get(addr) | uint32_t{bcm.mem.get(addr + 2)} << 16; }
};

uint32_t command_word(uint16_t cmd) { return uint32_t{uint16_t(~cmd)} << 16 | cmd; }

TEST(BcmPort, RegistersReadTheirFixedValuesAtEveryAlias) {
  struct Case {
    uint32_t off;
    uint8_t low;
  };
  for (const Case& c : {Case{Bcm::CONTROL, 0x52}, Case{Bcm::ALT_CONTROL, 0x52}, Case{Bcm::CONTROL + 0xFFFE, 0x52},
                        Case{Bcm::WR_ADDR, 0x01}, Case{Bcm::ALT_WR_ADDR, 0x01}, Case{Bcm::RD_ADDR, 0x01},
                        Case{Bcm::ALT_RD_ADDR + 0x1234, 0x01}}) {
    Host host;
    EXPECT_EQ(host.bcm.read8(c.off), c.low) << std::hex << c.off;
    EXPECT_EQ(host.bcm.read8(c.off + 1), 0x00) << std::hex << c.off;
  }
  Host host;
  EXPECT_FALSE(host.load16(Bcm::CONTROL) & Bcm::CONTROL_BUSY);
}

TEST(BcmPort, AddressLatchesFillLowHalfThenHighHalf) {
  Host host;
  host.store16(Bcm::WR_ADDR, 0x0000);
  EXPECT_TRUE(host.bcm.wr_phase_high);
  host.store16(Bcm::ALT_WR_ADDR, 0x000E);  // the twin shares the latch
  EXPECT_EQ(host.bcm.wr_addr, 0x000E0000u);
  EXPECT_FALSE(host.bcm.wr_phase_high);
  host.store16(Bcm::WR_ADDR, 0x1234);
  EXPECT_EQ(host.bcm.wr_addr, 0x000E1234u);

  host.store16(Bcm::RD_ADDR, 0x01F8);
  host.store16(Bcm::RD_ADDR, 0x0000);
  EXPECT_EQ(host.bcm.rd_addr, 0x000001F8u);
  EXPECT_EQ(host.bcm.wr_addr, 0x000E1234u);
}

TEST(BcmPort, WordStoreIsTwoHalfwordsLowFirst) {
  Host host;
  host.write_address(0x000E0000);
  host.store32(Bcm::ALT_DATA, 0xBBBBAAAA);
  EXPECT_EQ(host.bcm.mem.get(0x000E0000), 0xAAAA);
  EXPECT_EQ(host.bcm.mem.get(0x000E0002), 0xBBBB);
  EXPECT_EQ(host.bcm.wr_addr, 0x000E0004u);
  EXPECT_EQ(host.bcm.halfwords_written, 2u);
}

// The even byte is held until the odd byte arrives, and is never cleared.
TEST(BcmPort, OddByteCompletesWithTheLastEvenByte) {
  Host host;
  host.write_address(0x00001000);
  host.bcm.write8(Bcm::DATA, 0x34);
  EXPECT_EQ(host.bcm.halfwords_written, 0u);
  host.bcm.write8(Bcm::DATA + 1, 0x12);
  host.bcm.write8(Bcm::DATA + 1, 0x56);
  EXPECT_EQ(host.bcm.mem.get(0x00001000), 0x1234);
  EXPECT_EQ(host.bcm.mem.get(0x00001002), 0x5634);
}

TEST(BcmPort, ReadsConsumeOneHalfwordPerEvenByte) {
  Host host;
  host.write_block(0x00002000, {0x1111, 0x2222, 0x3333});
  host.read_address(0x00002000);
  EXPECT_EQ(host.load32(Bcm::DATA), 0x22221111u);
  EXPECT_EQ(host.bcm.rd_addr, 0x00002004u);
  EXPECT_EQ(host.bcm.halfwords_read, 2u);
  // An odd byte alone repeats the high byte of the last halfword fetched.
  EXPECT_EQ(host.bcm.read8(Bcm::DATA + 1), 0x22);
  EXPECT_EQ(host.bcm.read8(Bcm::ALT_DATA + 3), 0x22);
  EXPECT_EQ(host.bcm.rd_addr, 0x00002004u);
  EXPECT_EQ(host.load16(Bcm::DATA), 0x3333);
  EXPECT_EQ(host.load16(Bcm::DATA), 0x0000);  // never written
  EXPECT_EQ(host.bcm.halfwords_read, 4u);
}

TEST(BcmPort, LatchesWrapAtTheTopOfTheAddressSpace) {
  Host host;
  host.write_block(0xFFFFFFFE, {0x0A0A, 0x0B0B});
  EXPECT_EQ(host.bcm.mem.get(0xFFFFFFFE), 0x0A0A);
  EXPECT_EQ(host.bcm.mem.get(0x00000000), 0x0B0B);
  EXPECT_EQ(host.bcm.wr_addr, 2u);
}

TEST(BcmPort, ScalarsRoundTrip) {
  Host host;
  host.store16(Bcm::WR_ADDR, 0x5678);
  host.read_address(0x000E0010);
  EXPECT_EQ(host.bcm.save_scalars(), (std::array<uint32_t, 4>{0x00005678, 0x000E0010, 1, 0}));
  Bcm restored(Bcm::HOST_PORT_BASE);
  restored.load_scalars({0x00106000, 0x000001F8, 7, 0});
  EXPECT_EQ(restored.wr_addr, 0x00106000u);
  EXPECT_EQ(restored.rd_addr, 0x000001F8u);
  EXPECT_TRUE(restored.wr_phase_high);
  EXPECT_FALSE(restored.rd_phase_high);
  EXPECT_EQ(restored.save_scalars(), (std::array<uint32_t, 4>{0x00106000, 0x000001F8, 1, 0}));
}

TEST(BcmBoot, TriggerAcknowledgesAndPollBitIsSet) {
  for (uint32_t trigger : {Bcm::BOOT_TRIGGER, Bcm::BOOT_TRIGGER + 2}) {
    Host host;
    host.write_word(Bcm::BCMA_COMMAND, 0);
    host.write_word(Bcm::BCMA_STATUS, 0);
    host.write_block(trigger, {0xFFFF});
    EXPECT_EQ(host.word(Bcm::BCMA_COMMAND), 1u);
    EXPECT_EQ(host.word(Bcm::BCMA_STATUS), 1u);
    EXPECT_EQ(host.bcm.mem.get(Bcm::REG_BASE), 0);  // no registry published
  }
  for (uint32_t poll : {Bcm::BOOT_POLL, Bcm::BOOT_POLL + 2}) {
    Host host;
    host.write_block(Bcm::BOOT_POLL, {0x8000});
    host.write_block(poll, {0x0000});
    EXPECT_EQ(host.bcm.mem.get(Bcm::BOOT_POLL) & Bcm::BOOT_POLL_READY, Bcm::BOOT_POLL_READY);
  }
}

TEST(BcmKick, CommandWordDecidesWhatRuns) {
  struct Case {
    uint32_t raw;
    std::vector<uint16_t> commands;
    uint64_t frames;
  };
  for (const Case& c : {Case{0xFFFA0005, {5}, 1}, Case{0x00000005, {}, 0}, Case{0x00000000, {}, 0},
                        Case{0xFFFF0000, {0}, 1}, Case{0xFFEC0013, {0x13}, 0}, Case{0xFFF5000A, {0x0A}, 0},
                        Case{0xFFFF0005, {}, 0}}) {
    Host host;
    host.write_word(Bcm::BCMA_STATUS, 0x12345678);
    host.kick(c.raw);
    EXPECT_EQ(host.bcm.commands, c.commands) << std::hex << c.raw;
    EXPECT_EQ(host.bcm.frames, c.frames) << std::hex << c.raw;
    EXPECT_EQ(host.word(Bcm::BCMA_COMMAND), 0u) << std::hex << c.raw;
    EXPECT_EQ(host.word(Bcm::BCMA_STATUS), 0u) << std::hex << c.raw;
  }
}

TEST(BcmKick, OnlyTheKickValueKicks) {
  Host host;
  host.write_word(Bcm::BCMA_COMMAND, command_word(0x13));
  host.store16(Bcm::CONTROL, 0x0030);
  host.store16(Bcm::ALT_CONTROL, 0x0131);
  EXPECT_TRUE(host.bcm.commands.empty());
  host.store16(Bcm::ALT_CONTROL, Bcm::CONTROL_KICK);
  EXPECT_EQ(host.bcm.commands, std::vector<uint16_t>{0x13});
}

// A picture in which every pixel differs from its neighbours.
std::vector<uint16_t> picture(uint32_t pixels, uint16_t seed) {
  std::vector<uint16_t> p(pixels);
  for (uint32_t i = 0; i < pixels; ++i) p[i] = uint16_t(seed + i * 7 + 1);
  return p;
}

TEST(BcmPanel, UpdateCopiesTheWholeStagedPanel) {
  Host host;
  const std::vector<uint16_t> staged = picture(Bcm::PANEL_PIXELS, 3);
  host.write_block(Bcm::BCMA_CMDPARAM, staged);
  host.kick(command_word(Bcm::LCD_UPDATE));
  EXPECT_EQ(host.bcm.panel, staged);
  std::vector<uint16_t> published(Bcm::PANEL_PIXELS);
  host.bcm.mem.read_run(Bcm::FB_FRONT, published.size(), published.data());
  EXPECT_EQ(published, staged);
}

struct Rect {
  uint32_t x0, y0, x1, y1, length;
};

void stage_rect(Host& host, const Rect& r, const std::vector<uint16_t>& pixels) {
  host.write_address(Bcm::BCMA_CMDPARAM);
  for (uint32_t w : {0x34u, r.x0, r.y0, r.x1, r.y1, 0u, 0u, r.length}) host.store32(Bcm::DATA, w);
  for (uint16_t p : pixels) host.store16(Bcm::DATA, p);
}

TEST(BcmPanel, RectanglePlacesItsPictureOnABlackPanel) {
  Host host;
  const Rect r{129, 81, 190, 158, 9672};  // 62x78, centred
  const std::vector<uint16_t> pixels = picture(62 * 78, 11);
  stage_rect(host, r, pixels);
  host.kick(command_word(Bcm::LCD_UPDATERECT));
  EXPECT_EQ(host.bcm.frames, 1u);
  size_t lit = 0;
  for (uint32_t y = 0; y < Bcm::PANEL_HEIGHT; ++y) {
    for (uint32_t x = 0; x < Bcm::PANEL_WIDTH; ++x) {
      const bool inside = x >= r.x0 && x <= r.x1 && y >= r.y0 && y <= r.y1;
      const uint16_t want = inside ? pixels[(y - r.y0) * 62 + (x - r.x0)] : 0;
      const uint16_t got = host.bcm.mem.get(Bcm::FB_FRONT + 2 * (y * Bcm::PANEL_WIDTH + x));
      ASSERT_EQ(got, want) << x << "," << y;
      lit += got != 0;
    }
  }
  EXPECT_EQ(lit, pixels.size());
  // Published whole, zeros included: the staged header is overwritten too.
  EXPECT_EQ(host.word(Bcm::BCMA_CMDPARAM + 4), 0u);
  size_t published = 0;
  host.bcm.mem.for_each_in(Bcm::FB_FRONT, Bcm::FB_FRONT + Bcm::SURFACE_BYTES, [&](uint32_t, uint16_t) { ++published; });
  EXPECT_EQ(published, Bcm::PANEL_PIXELS);
}

TEST(BcmPanel, BadRectanglesAreRefusedButCounted) {
  for (const Rect& r : {Rect{129, 81, 190, 158, 9670}, Rect{0, 0, 320, 0, 642}, Rect{0, 239, 0, 240, 4},
                        Rect{5, 0, 4, 0, 4}, Rect{0, 1, 0, 0, 4}, Rect{0xFFFFFFFF, 0, 0, 0, 4}}) {
    Host host;
    host.bcm.panel[0] = 0x1234;  // the frame store keeps what it has
    stage_rect(host, r, picture(16, 1));
    const uint32_t staged_x0 = host.word(Bcm::BCMA_CMDPARAM + 4);
    host.kick(command_word(Bcm::LCD_UPDATERECT));
    EXPECT_EQ(host.bcm.frames, 1u);
    EXPECT_EQ(host.bcm.commands, std::vector<uint16_t>{Bcm::LCD_UPDATERECT});
    EXPECT_EQ(host.bcm.panel[0], 0x1234);
    EXPECT_EQ(host.word(Bcm::BCMA_CMDPARAM + 4), staged_x0) << "nothing published";
  }
}

TEST(BcmPanel, RectangleAtTheFarCornerFits) {
  Host host;
  stage_rect(host, Rect{319, 239, 319, 239, 2}, {0xF800});
  host.kick(command_word(Bcm::LCD_UPDATERECT));
  EXPECT_EQ(host.bcm.panel[Bcm::PANEL_PIXELS - 1], 0xF800);
  EXPECT_EQ(host.bcm.mem.get(Bcm::FB_FRONT + 2 * (Bcm::PANEL_PIXELS - 1)), 0xF800);
}

TEST(BcmRing, ReadWrapsBeforeEachHalfword) {
  Host host;
  host.write_block(Bcm::REG_BASE + 0x2FFC, {0x2211, 0x4433});
  host.write_block(Bcm::REG_BASE + 0x1000, {0x6655});
  EXPECT_EQ(host.bcm.ring_read(0x2FFC, 0x1000, 0x3000, 5), (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44, 0x55}));
  EXPECT_EQ(host.bcm.ring_read(0x3000, 0x1000, 0x3000, 2), (std::vector<uint8_t>{0x55, 0x66}));
  EXPECT_TRUE(host.bcm.ring_read(0x1000, 0x1000, 0x3000, 0).empty());
}

}  // namespace
}  // namespace dravenna
