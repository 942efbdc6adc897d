// The emulator thread's assembly of a machine: the third layer on top of
// `Machine::new` and `map_hardware`, with the boot ROM, the devices, the
// working drive and the clock.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "config.h"
#include "machine.h"
#include "workdisk_lock.h"

namespace emu {

inline constexpr uint32_t RAM_BASE = 0x11000000;
inline constexpr uint32_t RAM_SIZE = 0x00800000;

inline constexpr uint32_t HW_REVISION = 0x70000000;
inline constexpr uint32_t HW_REVISION_5G = 0x00360000;  // the boot code compares bits 23..16 with 0x36
inline constexpr uint32_t GPIO_L_INPUT = 0x6000D13C;    // bit 3 clear: a mains charger is attached
inline constexpr uint32_t FLASH_BASE = 0x20000000;
inline constexpr uint32_t BCM_BASE = dravenna::Bcm::HOST_PORT_BASE;
using dravenna::WHEEL_BASE;
inline constexpr uint32_t ATA_BASE = 0xC3000000;
inline constexpr uint32_t I2C_BASE = 0x7000C000;
inline constexpr uint64_t HEADLESS_IDLE_WINDOW = 400'000'000;
// No boot ROM is this large; a bigger file is not a dump (and is not read).
inline constexpr uint64_t MAX_FLASH_BYTES = 64ull << 20;

// Firmware addresses whose arrivals are counted, in report order.
struct Watched {
  uint32_t address;
  const char* label;
};
inline constexpr uint32_t PC_DECODER = 0x00281350;
inline constexpr uint32_t PC_EDGE = 0x000c953c;
inline constexpr uint32_t PC_SCROLL = 0x000dd018;
inline constexpr uint32_t PC_BUTTON_EVENT = 0x000ada4c;
inline constexpr uint32_t PC_WHEEL_EVENT = 0x000cd6a0;
inline constexpr std::array<Watched, 5> WATCHED = {{
    {PC_DECODER, "decoder 0x00281350"},
    {PC_EDGE, "edge 0x000c953c"},
    {PC_SCROLL, "scroll 0x000dd018"},
    {PC_BUTTON_EVENT, "button event 0x000ada4c"},
    {PC_WHEEL_EVENT, "wheel event 0x000cd6a0"},
}};

// The empty program image the machine is built with: it only gives the
// machine its first three regions.
dravenna::EApp placeholder_app();

// A built machine with its hold on the working drive, which it keeps for as
// long as it exists (the drive is let go of after the machine is dropped).
struct Built {
  WorkdiskLock drive_lock;
  std::unique_ptr<dravenna::Machine> machine;
};

// Builds the machine the configuration describes, or says why it cannot.
[[nodiscard]] std::expected<Built, std::string> build(const Config& config);

// Makes the working drive: a file already at `workdisk` is used as it is
// (unless it is the NOR dump or the reference drive image, which are never
// written); else the reference image is copied there whole (holes kept).
// The reference is only ever read.
[[nodiscard]] std::expected<void, std::string> clone_disk(const std::filesystem::path& flash,
                                                          const std::filesystem::path& disk,
                                                          const std::filesystem::path& workdisk);

}  // namespace emu
