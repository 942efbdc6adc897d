// Everything the emulator thread runs with: a plain value, copied to each
// new thread (the drive claims are the one thing the copies share).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "workdisk_lock.h"

namespace emu {

// The window-less probes.
enum class Probe { Menu, MenuControl, Combo, ComboControl };

inline constexpr uint64_t DEFAULT_CLOCK = 5;
inline constexpr uint64_t DEFAULT_SNAP_AT = 1'600'000'000;
inline constexpr uint64_t DEFAULT_CLICK_GAP = 20'000;
inline constexpr uint64_t DEFAULT_PROBE_AT = 1'500'000'000;

struct Config {
  std::filesystem::path flash;     // the NOR dump
  std::filesystem::path disk;      // the reference drive image; never written
  std::filesystem::path workdisk;  // the writable working copy the machine uses
  uint64_t clock = DEFAULT_CLOCK;  // instructions per simulated microsecond
  std::optional<std::filesystem::path> snapshot;
  uint64_t snap_at = DEFAULT_SNAP_AT;
  bool cold = false;
  uint64_t click_gap = DEFAULT_CLICK_GAP;  // never 0
  std::optional<uint64_t> headless;
  bool selftest = false;
  bool selftest_control = false;
  std::filesystem::path shots;
  std::optional<Probe> probe;
  uint64_t probe_at = DEFAULT_PROBE_AT;
  bool clock_v3 = false;
  bool charger = false;
  std::vector<uint64_t> samples;
  std::optional<uint64_t> power_cycle_at;
  bool ablate_pmu = false;
  // The working drives this process's machines hold, shared by every machine
  // the process starts, so that a new one waits for an old one to let go of
  // its drive; none: a drive another machine holds is refused.
  std::shared_ptr<DriveClaims> drive_claims;
};

}  // namespace emu
