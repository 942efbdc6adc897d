#include "framebuffer.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>

#include "link.h"

namespace emu {
namespace {

// The surface's cells by pixel: pixel i is the cell at the even address
// even + 2i (even: the surface's address, rounded up), and the host can
// also have latched a cell at an odd address, which belongs to pixel
// (at - address) / 2. Of two non-black cells of one pixel the one at the
// higher address shows; each non-black cell counts. `run(first, cells, n)`
// gets the even cells in pieces (nullptr: never written, all black), then
// `odd(pixel, cell, above)` each non-black odd cell, `above` when it lies
// above its pixel's even cell.
template <class Run, class Odd>
void visit_surface(const dravenna::HalfwordMemory& mem, uint32_t address, Run&& run, Odd&& odd) {
  const uint64_t even = uint64_t{address} + (address & 1);
  // Cells past the top of the address space do not exist.
  const size_t cells = size_t(std::min<uint64_t>(FB_PIXELS, ((uint64_t{1} << 32) - even) / 2));
  if (cells) mem.for_each_run(uint32_t(even), cells, run);
  if (cells < FB_PIXELS) run(cells, nullptr, FB_PIXELS - cells);
  const bool above = (address & 1) == 0;
  mem.for_each_odd_in(address, uint64_t{address} + FB_SURFACE_BYTES, [&](uint32_t at, uint16_t v) {
    if (v) odd((at - address) / 2, v, above);
  });
}

// R, G and B of an RGB565 halfword by bit replication, R in bits 7-0.
constexpr uint32_t rgb888(uint32_t rgb565) {
  const uint32_t r = rgb565 >> 11, g = (rgb565 >> 5) & 0x3F, b = rgb565 & 0x1F;
  return ((r << 3) | (r >> 2)) | ((g << 2) | (g >> 4)) << 8 | ((b << 3) | (b >> 2)) << 16;
}

// The same as the OR of one entry per byte of the halfword: the high byte
// holds red and green's top three bits (which are also the two replicated
// ones), the low byte blue and green's low three.
struct ByteParts {
  std::array<uint32_t, 256> high, low;
};
constexpr ByteParts RGB888_PARTS = [] {
  ByteParts parts{};
  for (uint32_t i = 0; i < 256; ++i) {
    parts.high[i] = rgb888(i << 8);
    parts.low[i] = rgb888(i);
  }
  return parts;
}();
constexpr bool parts_agree() {
  for (uint32_t v = 0; v < 0x10000; ++v)
    if ((RGB888_PARTS.high[v >> 8] | RGB888_PARTS.low[v & 0xFF]) != rgb888(v)) return false;
  return true;
}
static_assert(parts_agree());

uint32_t to_rgb888(uint32_t rgb565) { return RGB888_PARTS.high[rgb565 >> 8] | RGB888_PARTS.low[rgb565 & 0xFF]; }

void put_rgb888(uint32_t rgb565, uint8_t* p) {
  const uint32_t rgb = to_rgb888(rgb565);
  p[0] = uint8_t(rgb);
  p[1] = uint8_t(rgb >> 8);
  p[2] = uint8_t(rgb >> 16);
}

}  // namespace

uint32_t read_framebuffer(const dravenna::Bcm& bcm, uint32_t address, std::span<uint8_t> out) {
  assert(out.size() == FB_BYTES);
  uint32_t nonblack = 0;
  const auto run = [&](size_t first, const uint16_t* cells, size_t n) {
    uint8_t* p = &out[first * 3];
    if (!cells) return void(std::memset(p, 0, n * 3));
    for (size_t i = 0; i < n; ++i) nonblack += cells[i] != 0;
    // Four bytes a pixel, the fourth overwritten by the next one's; the last three by three.
    for (size_t i = 0; i + 1 < n; ++i) {
      const uint32_t rgb = to_rgb888(cells[i]);
      std::memcpy(p + 3 * i, &rgb, 4);
    }
    put_rgb888(cells[n - 1], p + 3 * (n - 1));
  };
  // Black in RGB888 is black in RGB565: a pixel left black has no even cell to show.
  const auto odd = [&](size_t pixel, uint16_t v, bool above) {
    ++nonblack;
    uint8_t* p = &out[pixel * 3];
    if (above || (p[0] | p[1] | p[2]) == 0) put_rgb888(v, p);
  };
  visit_surface(bcm.mem, address, run, odd);
  return nonblack;
}

uint32_t count_nonzero(const dravenna::Bcm& bcm, uint32_t address) {
  uint32_t n = 0;
  const auto run = [&n](size_t, const uint16_t* cells, size_t count) {
    if (cells)
      for (size_t i = 0; i < count; ++i) n += cells[i] != 0;
  };
  visit_surface(bcm.mem, address, run, [&n](size_t, uint16_t, bool) { ++n; });
  return n;
}

}  // namespace emu
