// Streams full 320x240 redraws through the co-processor's host port the way
// the firmware does (the write latch set by two halfword stores, then every
// pixel as a byte pair into DATA) and publishes each with LCD_UPDATE.
#include <chrono>
#include <cstdint>
#include <cstdlib>

#include <fmt/format.h>

#include "bcm.h"

namespace {

using dravenna::Bcm;

// Sends the low byte first: 0x1234 puts 0x34 at reg, then 0x12 at reg + 1.
void store16(Bcm& bcm, uint32_t reg, uint16_t value) {
  bcm.write8(reg, uint8_t(value));
  bcm.write8(reg + 1, uint8_t(value >> 8));
}

// Both halves go to the same register, low half first, so only their order tells them apart.
void latch_write_address(Bcm& bcm, uint32_t addr) {
  store16(bcm, Bcm::WR_ADDR, uint16_t(addr));
  store16(bcm, Bcm::WR_ADDR, uint16_t(addr >> 16));
}

// The address is latched once and the pixels follow in one run. Values wrap at 16 bits, so 76 800
// pixels pass through every shade and start over.
void redraw(Bcm& bcm, uint16_t shade) {
  latch_write_address(bcm, Bcm::FB_FRONT);
  for (uint32_t i = 0; i < Bcm::PANEL_PIXELS; ++i) store16(bcm, Bcm::DATA, uint16_t(shade + i));
}

void update_panel(Bcm& bcm) {
  latch_write_address(bcm, Bcm::BCMA_COMMAND);
  store16(bcm, Bcm::DATA, Bcm::LCD_UPDATE);
  // The command's bitwise complement follows it in the next halfword, and the kick comes last,
  // once both have been sent.
  store16(bcm, Bcm::DATA, uint16_t(~Bcm::LCD_UPDATE));
  store16(bcm, Bcm::CONTROL, Bcm::CONTROL_KICK);
}

}  // namespace

int main(int argc, char** argv) {
  const int redraws = argc > 1 ? std::atoi(argv[1]) : 2000;
  Bcm bcm(Bcm::HOST_PORT_BASE);
  using Clock = std::chrono::steady_clock;

  const auto start = Clock::now();
  for (int r = 0; r < redraws; ++r) redraw(bcm, uint16_t(r));
  const double draw_s = std::chrono::duration<double>(Clock::now() - start).count();

  const auto publish_start = Clock::now();
  for (int r = 0; r < redraws; ++r) update_panel(bcm);
  const double publish_s = std::chrono::duration<double>(Clock::now() - publish_start).count();

  // Counts pixels only, not the two latch halfwords of each redraw: 2000 redraws of 76 800 pixels
  // make 153.6 million.
  const double halfwords = double(redraws) * Bcm::PANEL_PIXELS;
  fmt::print("redraws: {}\n", redraws);
  fmt::print("data path: {:.1f} M halfwords/s ({:.2f} ns per halfword, {:.0f} redraws/s)\n",
             halfwords / draw_s / 1e6, draw_s / halfwords * 1e9, redraws / draw_s);
  fmt::print("LCD_UPDATE: {:.1f} us per publish\n", publish_s / redraws * 1e6);
  fmt::print("frames: {}, halfwords written: {}, entries: {}\n", bcm.frames, bcm.halfwords_written, bcm.mem.count());
  return 0;
}
