#include "framebuffer.h"

#include <algorithm>
#include <cassert>

#include "link.h"

namespace emu {

uint32_t read_framebuffer(const dravenna::Bcm& bcm, uint32_t address, std::span<uint8_t> out) {
  assert(out.size() == FB_BYTES);
  std::fill(out.begin(), out.end(), 0);
  uint32_t nonblack = 0;
  bcm.mem.for_each_in(address, uint64_t{address} + FB_SURFACE_BYTES, [&](uint32_t at, uint16_t rgb565) {
    if (rgb565 == 0) return;
    const size_t pixel = (at - address) / 2;
    if (pixel >= FB_PIXELS) return;
    ++nonblack;
    const uint32_t r = rgb565 >> 11, g = (rgb565 >> 5) & 0x3F, b = rgb565 & 0x1F;
    uint8_t* p = &out[pixel * 3];
    p[0] = uint8_t((r << 3) | (r >> 2));
    p[1] = uint8_t((g << 2) | (g >> 4));
    p[2] = uint8_t((b << 3) | (b >> 2));
  });
  return nonblack;
}

uint32_t count_nonzero(const dravenna::Bcm& bcm, uint32_t address) {
  uint32_t n = 0;
  bcm.mem.for_each_in(address, uint64_t{address} + FB_SURFACE_BYTES, [&](uint32_t, uint16_t v) { n += v != 0; });
  return n;
}

}  // namespace emu
