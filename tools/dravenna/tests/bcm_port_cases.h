// The host port's registers, the boot handshake, the kick and the panel
// commands, written once for any port of bcm_host.h and instantiated over
// the device alone and over the machine's bus.
#pragma once

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "bcm_host.h"

namespace dravenna::bcm_test {

// Drives the device only through host accesses and checks the outcome through `host.bcm()`, so the
// same expectations hold whatever the port does in between. Each test gets a new fixture and so a
// fresh device; loops over cases call `reset_device` so that one case leaves nothing for the next.
// The latch and data tests come first, and the command tests build on them: they stage words
// through the data register, kick, then compare commands, frames, panel and memory. `at` and
// `word` look at memory without disturbing the latches, while `read_word` moves the read latch.
template <class Port>
struct BcmPortCases : ::testing::Test {
  Host<Port> host;
};
TYPED_TEST_SUITE_P(BcmPortCases);

TYPED_TEST_P(BcmPortCases, RegistersReadTheirFixedValuesAtEveryAlias) {
  // The test body is a member of a class template, so the fixture's member is found only through
  // `this->`.
  auto& host = this->host;
  struct Case {
    uint32_t off;
    uint16_t value;
  };
  for (const Case& c : {Case{Bcm::CONTROL, 0x52}, Case{Bcm::ALT_CONTROL, 0x52}, Case{Bcm::CONTROL + 0xFFFC, 0x52},
                        Case{Bcm::WR_ADDR, 0x01}, Case{Bcm::ALT_WR_ADDR, 0x01}, Case{Bcm::RD_ADDR, 0x01},
                        Case{Bcm::ALT_RD_ADDR + 0x1234, 0x01}}) {
    EXPECT_EQ(host.port.read8(c.off), uint8_t(c.value)) << std::hex << c.off;
    EXPECT_EQ(host.port.read8(c.off + 1), 0x00) << std::hex << c.off;
    EXPECT_EQ(host.port.load16(c.off), c.value) << std::hex << c.off;
    // Offset + 2 answers like the register itself, so a word load shows the value twice: 0x52
    // reads as 0x00520052.
    EXPECT_EQ(host.port.load32(c.off), uint32_t{c.value} << 16 | c.value) << std::hex << c.off;
  }
  EXPECT_FALSE(host.port.load16(Bcm::CONTROL) & Bcm::CONTROL_BUSY);
  // Only data register reads may fetch from memory; none of the loads above counts as one.
  EXPECT_EQ(host.bcm().halfwords_read, 0u);
}

TYPED_TEST_P(BcmPortCases, AddressLatchesFillLowHalfThenHighHalf) {
  auto& host = this->host;
  host.port.store16(Bcm::WR_ADDR, 0x0000);
  EXPECT_TRUE(host.bcm().wr_phase_high);
  host.port.store16(Bcm::ALT_WR_ADDR, 0x000E);  // the twin shares the latch
  EXPECT_EQ(host.bcm().wr_addr, 0x000E0000u);
  EXPECT_FALSE(host.bcm().wr_phase_high);
  // With the pair complete, the next store is a low half again and leaves the high half alone:
  // 0x000E0000 becomes 0x000E1234.
  host.port.store16(Bcm::WR_ADDR, 0x1234);
  EXPECT_EQ(host.bcm().wr_addr, 0x000E1234u);

  // The write latch is now halfway through a pair. The read latch keeps its own phase, so its
  // first store still lands in the low half.
  host.port.store16(Bcm::RD_ADDR, 0x01F8);
  host.port.store16(Bcm::RD_ADDR, 0x0000);
  EXPECT_EQ(host.bcm().rd_addr, 0x000001F8u);
  EXPECT_EQ(host.bcm().wr_addr, 0x000E1234u);
}

TYPED_TEST_P(BcmPortCases, WordStoreIsTwoHalfwordsLowFirst) {
  auto& host = this->host;
  host.write_address(0x000E0000);
  host.port.store32(Bcm::ALT_DATA, 0xBBBBAAAA);
  EXPECT_EQ(host.at(0x000E0000), 0xAAAA);
  EXPECT_EQ(host.at(0x000E0002), 0xBBBB);
  EXPECT_EQ(host.bcm().wr_addr, 0x000E0004u);
  EXPECT_EQ(host.bcm().halfwords_written, 2u);
}

// The even byte is held until the odd byte arrives, and is never cleared.
TYPED_TEST_P(BcmPortCases, OddByteCompletesWithTheLastEvenByte) {
  auto& host = this->host;
  host.write_address(0x00001000);
  host.port.write8(Bcm::DATA, 0x34);
  EXPECT_EQ(host.bcm().halfwords_written, 0u);
  host.port.write8(Bcm::DATA + 1, 0x12);
  // No new even byte came, so 0x56 joins the held 0x34 as 0x5634, and goes to 0x1002 because the
  // first halfword advanced the latch.
  host.port.write8(Bcm::DATA + 1, 0x56);
  EXPECT_EQ(host.at(0x00001000), 0x1234);
  EXPECT_EQ(host.at(0x00001002), 0x5634);
}

TYPED_TEST_P(BcmPortCases, ReadsConsumeOneHalfwordPerEvenByte) {
  auto& host = this->host;
  host.write_block(0x00002000, {0x1111, 0x2222, 0x3333});
  host.read_address(0x00002000);
  // Bytes 0 and 2 each fetch a halfword and advance the latch by 2; bytes 1 and 3 return the high
  // halves of what was fetched.
  EXPECT_EQ(host.port.load32(Bcm::DATA), 0x22221111u);
  EXPECT_EQ(host.bcm().rd_addr, 0x00002004u);
  EXPECT_EQ(host.bcm().halfwords_read, 2u);
  // An odd byte alone repeats the high byte of the last halfword fetched.
  EXPECT_EQ(host.port.read8(Bcm::DATA + 1), 0x22);
  EXPECT_EQ(host.port.read8(Bcm::ALT_DATA + 3), 0x22);
  EXPECT_EQ(host.bcm().rd_addr, 0x00002004u);
  EXPECT_EQ(host.port.load16(Bcm::DATA), 0x3333);
  // Reading an absent halfword gives zero but still advances and counts, which brings the total to
  // four.
  EXPECT_EQ(host.port.load16(Bcm::DATA), 0x0000);  // never written
  EXPECT_EQ(host.bcm().halfwords_read, 4u);
}

TYPED_TEST_P(BcmPortCases, LatchesWrapAtTheTopOfTheAddressSpace) {
  auto& host = this->host;
  host.write_block(0xFFFFFFFE, {0x0A0A, 0x0B0B});
  EXPECT_EQ(host.at(0xFFFFFFFE), 0x0A0A);
  EXPECT_EQ(host.at(0x00000000), 0x0B0B);
  EXPECT_EQ(host.bcm().wr_addr, 2u);
}

TYPED_TEST_P(BcmPortCases, TriggerAcknowledgesAndPollBitIsSet) {
  auto& host = this->host;
  for (uint32_t trigger : {Bcm::BOOT_TRIGGER, Bcm::BOOT_TRIGGER + 2}) {
    host.port.reset_device();
    // Both words start at zero, so the ones read back below can only come from the trigger. A
    // store to either half of the trigger word must do.
    host.write_word(Bcm::BCMA_COMMAND, 0);
    host.write_word(Bcm::BCMA_STATUS, 0);
    host.write_block(trigger, {0xFFFF});
    EXPECT_EQ(host.read_word(Bcm::BCMA_COMMAND), 1u);
    EXPECT_EQ(host.read_word(Bcm::BCMA_STATUS), 1u);
    EXPECT_FALSE(host.bcm().mem.contains(Bcm::REG_BASE)) << "no registry published";
  }
  for (uint32_t poll : {Bcm::BOOT_POLL, Bcm::BOOT_POLL + 2}) {
    host.port.reset_device();
    host.write_block(Bcm::BOOT_POLL, {0x8000});
    // Storing zero over the poll halfword, or over the one after it, must still leave the ready
    // bit set for a host that polls.
    host.write_block(poll, {0x0000});
    host.read_address(Bcm::BOOT_POLL);
    EXPECT_EQ(host.port.load16(Bcm::DATA) & Bcm::BOOT_POLL_READY, Bcm::BOOT_POLL_READY);
  }
}

TYPED_TEST_P(BcmPortCases, CommandWordDecidesWhatRuns) {
  auto& host = this->host;
  struct Case {
    uint32_t raw;
    std::vector<uint16_t> commands;
    uint64_t frames;
  };
  // The high half must be the complement of the low: 0xFFFA is ~0x0005, so command 5 runs, while
  // 0xFFFF0005 carries the complement of 0 and is ignored. An all-zero word is therefore no
  // command, but 0xFFFF0000 is command 0. Commands 0x13 and 0x0A run without counting a frame.
  for (const Case& c : {Case{0xFFFA0005, {5}, 1}, Case{0x00000005, {}, 0}, Case{0x00000000, {}, 0},
                        Case{0xFFFF0000, {0}, 1}, Case{0xFFEC0013, {0x13}, 0}, Case{0xFFF5000A, {0x0A}, 0},
                        Case{0xFFFF0005, {}, 0}}) {
    host.port.reset_device();
    // A nonzero status shows that the kick clears it, even when the command word is refused.
    host.write_word(Bcm::BCMA_STATUS, 0x12345678);
    host.kick(c.raw);
    EXPECT_EQ(host.bcm().commands, c.commands) << std::hex << c.raw;
    EXPECT_EQ(host.bcm().frames, c.frames) << std::hex << c.raw;
    EXPECT_EQ(host.read_word(Bcm::BCMA_COMMAND), 0u) << std::hex << c.raw;
    EXPECT_EQ(host.read_word(Bcm::BCMA_STATUS), 0u) << std::hex << c.raw;
  }
}

TYPED_TEST_P(BcmPortCases, OnlyTheKickValueKicks) {
  auto& host = this->host;
  host.write_word(Bcm::BCMA_COMMAND, command_word(0x13));
  host.port.store16(Bcm::CONTROL, 0x0030);
  host.port.store16(Bcm::ALT_CONTROL, 0x0131);
  EXPECT_TRUE(host.bcm().commands.empty());
  // The two refused values left the staged word in place, so the right value runs it without
  // staging it again.
  host.port.store16(Bcm::ALT_CONTROL, Bcm::CONTROL_KICK);
  EXPECT_EQ(host.bcm().commands, std::vector<uint16_t>{0x13});
}

// A picture in which every pixel differs from its neighbours.
inline std::vector<uint16_t> picture(uint32_t pixels, uint16_t seed) {
  std::vector<uint16_t> p(pixels);
  for (uint32_t i = 0; i < pixels; ++i) p[i] = uint16_t(seed + i * 7 + 1);
  return p;
}

// Corners are inclusive and `length` is in bytes, two per pixel: 62x78 pixels need 9672.
struct Rect {
  uint32_t x0, y0, x1, y1, length;
};

// One address is set and the latch advances through everything after it: eight header words, with
// x0 at + 4, then the pixels from + 32. The pixel count is not checked against `r.length`, so a
// test can stage a mismatch.
template <class Port>
void stage_rect(Host<Port>& host, const Rect& r, const std::vector<uint16_t>& pixels) {
  host.write_address(Bcm::BCMA_CMDPARAM);
  for (uint32_t w : {0x34u, r.x0, r.y0, r.x1, r.y1, 0u, 0u, r.length}) host.port.store32(Bcm::DATA, w);
  for (uint16_t p : pixels) host.port.store16(Bcm::DATA, p);
}

TYPED_TEST_P(BcmPortCases, UpdateCopiesTheWholeStagedPanel) {
  auto& host = this->host;
  const std::vector<uint16_t> staged = picture(Bcm::PANEL_PIXELS, 3);
  host.write_block(Bcm::BCMA_CMDPARAM, staged);
  host.kick(command_word(Bcm::LCD_UPDATE));
  EXPECT_EQ(host.bcm().panel, staged);
  std::vector<uint16_t> published(Bcm::PANEL_PIXELS);
  host.bcm().mem.read_run(Bcm::FB_FRONT, published.size(), published.data());
  EXPECT_EQ(published, staged);
}

TYPED_TEST_P(BcmPortCases, RectanglePlacesItsPictureOnABlackPanel) {
  auto& host = this->host;
  // Centred on 320x240: (320 - 62) / 2 = 129 and (240 - 78) / 2 = 81, with the far corner at 129 +
  // 61 and 81 + 77.
  const Rect r{129, 81, 190, 158, 9672};  // 62x78, centred
  const std::vector<uint16_t> pixels = picture(62 * 78, 11);
  stage_rect(host, r, pixels);
  host.kick(command_word(Bcm::LCD_UPDATERECT));
  EXPECT_EQ(host.bcm().frames, 1u);
  // Seed 11 gives values from 12 to 33857 with no wrap, so no picture pixel is zero and the
  // nonzero count must equal the picture's size.
  size_t lit = 0;
  for (uint32_t y = 0; y < Bcm::PANEL_HEIGHT; ++y) {
    for (uint32_t x = 0; x < Bcm::PANEL_WIDTH; ++x) {
      const bool inside = x >= r.x0 && x <= r.x1 && y >= r.y0 && y <= r.y1;
      // Source rows are packed at the rectangle's own width of 62, not at the panel's.
      const uint16_t want = inside ? pixels[(y - r.y0) * 62 + (x - r.x0)] : 0;
      const uint16_t got = host.at(Bcm::FB_FRONT + 2 * (y * Bcm::PANEL_WIDTH + x));
      ASSERT_EQ(got, want) << x << "," << y;
      lit += got != 0;
    }
  }
  EXPECT_EQ(lit, pixels.size());
  // Published whole, zeros included: the staged header is overwritten too.
  EXPECT_EQ(host.word(Bcm::BCMA_CMDPARAM + 4), 0u);
  // `at` reads absent halfwords as zero, so the loop above can't tell a black pixel from one never
  // written. Counting entries can.
  size_t published = 0;
  host.bcm().mem.for_each_in(Bcm::FB_FRONT, Bcm::FB_FRONT + Bcm::SURFACE_BYTES, [&](uint32_t, uint16_t) { ++published; });
  EXPECT_EQ(published, Bcm::PANEL_PIXELS);
}

TYPED_TEST_P(BcmPortCases, BadRectanglesAreRefusedButCounted) {
  auto& host = this->host;
  // In turn: a length two bytes short, x1 past the last column, y1 past the last row, x1 before
  // x0, y1 before y0, and an x0 that wraps. In the last, 0 - 0xFFFFFFFF + 1 is 2 in 32 bits, so
  // the length of 4 matches and only comparing the corners rejects it.
  for (const Rect& r : {Rect{129, 81, 190, 158, 9670}, Rect{0, 0, 320, 0, 642}, Rect{0, 239, 0, 240, 4},
                        Rect{5, 0, 4, 0, 4}, Rect{0, 1, 0, 0, 4}, Rect{0xFFFFFFFF, 0, 0, 0, 4}}) {
    host.port.reset_device();
    host.bcm().panel[0] = 0x1234;  // the frame store keeps what it has
    stage_rect(host, r, picture(16, 1));
    const uint32_t staged_x0 = host.word(Bcm::BCMA_CMDPARAM + 4);
    host.kick(command_word(Bcm::LCD_UPDATERECT));
    EXPECT_EQ(host.bcm().frames, 1u);
    EXPECT_EQ(host.bcm().commands, std::vector<uint16_t>{Bcm::LCD_UPDATERECT});
    EXPECT_EQ(host.bcm().panel[0], 0x1234);
    EXPECT_EQ(host.word(Bcm::BCMA_CMDPARAM + 4), staged_x0) << "nothing published";
  }
}

TYPED_TEST_P(BcmPortCases, RectangleAtTheFarCornerFits) {
  auto& host = this->host;
  stage_rect(host, Rect{319, 239, 319, 239, 2}, {0xF800});
  host.kick(command_word(Bcm::LCD_UPDATERECT));
  // Column 319 of row 239 is index 239 * 320 + 319 = 76799, the last pixel of the panel.
  EXPECT_EQ(host.bcm().panel[Bcm::PANEL_PIXELS - 1], 0xF800);
  EXPECT_EQ(host.at(Bcm::FB_FRONT + 2 * (Bcm::PANEL_PIXELS - 1)), 0xF800);
}

// Each new TYPED_TEST_P has to be named here as well, since instantiation takes its tests from
// this list.
REGISTER_TYPED_TEST_SUITE_P(BcmPortCases, RegistersReadTheirFixedValuesAtEveryAlias,
                            AddressLatchesFillLowHalfThenHighHalf, WordStoreIsTwoHalfwordsLowFirst,
                            OddByteCompletesWithTheLastEvenByte, ReadsConsumeOneHalfwordPerEvenByte,
                            LatchesWrapAtTheTopOfTheAddressSpace, TriggerAcknowledgesAndPollBitIsSet,
                            CommandWordDecidesWhatRuns, OnlyTheKickValueKicks, UpdateCopiesTheWholeStagedPanel,
                            RectanglePlacesItsPictureOnABlackPanel, BadRectanglesAreRefusedButCounted,
                            RectangleAtTheFarCornerFits);

}  // namespace dravenna::bcm_test
