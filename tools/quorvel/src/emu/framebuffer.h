// The panel as the window shows it: a 320x240 RGB565 surface of the video
// co-processor's memory turned into RGB888.
#pragma once

#include <cstdint>
#include <span>

#include "bcm.h"

namespace emu {

// Converts the surface at co-processor address `address` into `out`
// (FB_BYTES: rows top down, bytes R, G, B) by bit replication, and returns
// the number of non-black pixels.
uint32_t read_framebuffer(const dravenna::Bcm& bcm, uint32_t address, std::span<uint8_t> out);

// The non-zero halfwords of the surface at `address`: the count
// `read_framebuffer` returns, without converting anything.
uint32_t count_nonzero(const dravenna::Bcm& bcm, uint32_t address);

}  // namespace emu
