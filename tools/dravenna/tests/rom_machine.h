// A machine assembled as the emulator thread assembles one around one of our
// test ROMs: the hardware mapped, the ROM read-only from address 0, the click
// wheel and a drive attached. A test adds the rest of its board (the
// co-processor, a wheel script) to the machine this returns.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "arm_fixture.h"
#include "boot_flash.h"
#include "machine.h"

namespace dravenna::rom_machine {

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
    rom.resize(boot_flash::FLASH_SIZE, 0xFF);
    boot_flash::map(mem, rom);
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
