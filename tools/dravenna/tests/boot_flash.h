// The boot flash of a test machine as the emulator thread attaches it: an
// image read-only at FLASH and at 0 ("flash-low" first in the region list,
// "flash" last), with the NOR chip's model over both views.
#pragma once

#include <cstdint>
#include <vector>

#include "machine.h"

namespace dravenna::boot_flash {

inline constexpr uint32_t FLASH = 0x20000000;
inline constexpr uint32_t FLASH_SIZE = 0x00100000;  // the whole chip

inline void map(Memory& mem, const std::vector<uint8_t>& image) {
  const auto size = uint32_t(image.size());
  mem.mark_readonly("flash-low");
  mem.insert_region(0, {"flash-low", 0, image});
  mem.mark_readonly("flash");
  mem.add_region({"flash", FLASH, image});
  mem.nor = Nor::sst39wf800a({{FLASH, size}, {0, size}}, {"flash", "flash-low"});
}

}  // namespace dravenna::boot_flash
