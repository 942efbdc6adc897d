// A machine assembled as the emulator thread assembles one around one of our
// test ROMs: the hardware mapped, the ROM read-only from address 0, the click
// wheel and a drive attached. A test adds the rest of its board (the flash's
// other view, the co-processor, a wheel script) to the machine this returns.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "arm_fixture.h"
#include "machine.h"

namespace dravenna::rom_machine {

struct Rom {
  const char* fixture;  // the ARM fixture's name
  const char* region;   // the read-only region it is mapped as, from 0
  uint32_t size;        // the region's size: the image padded with `fill`
  uint8_t fill;
};

inline std::unique_ptr<Machine> build(const Rom& rom, const std::string& drive) {
  auto m = std::make_unique<Machine>(EApp{0x18000000, 0, {}}, 0x11000000, 0x00800000);
  map_hardware(*m);
  Memory& mem = m->mem;
  auto image = arm_fixture::image(rom.fixture);
  image.resize(rom.size, rom.fill);
  mem.mark_readonly(rom.region);
  mem.insert_region(0, {rom.region, 0, image});
  mem.clickwheel.emplace(WHEEL_BASE);
  auto ata = Ata::open(drive, false);
  EXPECT_TRUE(ata.has_value());
  mem.ata.emplace(AttachedAta{0xC3000000, std::move(ata.value())});
  return m;
}

}  // namespace dravenna::rom_machine
