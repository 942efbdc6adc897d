// A machine assembled as the emulator thread assembles one around one of our
// test ROMs: the hardware mapped, the ROM read-only from address 0, the click
// wheel and a drive attached. A test adds the rest of its board (the
// co-processor, a wheel script) to the machine this returns.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "arm_fixture.h"
#include "machine.h"

namespace dravenna::rom_machine {

inline constexpr uint32_t FLASH = 0x20000000;  // the boot flash, seen from 0 as well
inline constexpr uint32_t FLASH_SIZE = 0x00100000;

// The boot flash holding `rom`: read-only at FLASH and at 0, with the NOR
// chip's model over both views.
inline void map_flash(Memory& mem, const std::vector<uint8_t>& rom) {
  mem.mark_readonly("flash-low");
  mem.insert_region(0, {"flash-low", 0, rom});
  mem.mark_readonly("flash");
  mem.add_region({"flash", FLASH, rom});
  mem.nor = Nor::sst39wf800a({{FLASH, FLASH_SIZE}, {0, FLASH_SIZE}}, {"flash", "flash-low"});
}

enum class Boot {
  Page,   // the ROM in a read-only page at 0
  Flash,  // the ROM in the boot flash, erased beyond it
};

// The machine around the ARM fixture `fixture`, with `drive` attached.
inline std::unique_ptr<Machine> build(const char* fixture, Boot boot, const std::string& drive) {
  auto m = std::make_unique<Machine>(EApp{0x18000000, 0, {}}, 0x11000000, 0x00800000);
  map_hardware(*m);
  Memory& mem = m->mem;
  auto rom = arm_fixture::image(fixture);
  if (boot == Boot::Flash) {
    rom.resize(FLASH_SIZE, 0xFF);
    map_flash(mem, rom);
  } else {
    rom.resize(PAGE);
    mem.mark_readonly("rom");
    mem.insert_region(0, {"rom", 0, rom});
  }
  mem.clickwheel.emplace(WHEEL_BASE);
  auto ata = Ata::open(drive, false);
  EXPECT_TRUE(ata.has_value());
  mem.ata.emplace(AttachedAta{0xC3000000, std::move(ata.value())});
  return m;
}

}  // namespace dravenna::rom_machine
