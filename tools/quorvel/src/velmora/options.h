// velmora's command line: long flags that match exactly, value options that
// end in "=" and take the rest of the first argument that starts with them,
// and the emulator thread's configuration built from them. Nothing is ever
// reported as unknown.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config.h"
#include "settings.h"

namespace velmora {

// The options.
inline constexpr std::string_view OPT_HELP_SHORT = "-h";
inline constexpr std::string_view OPT_HELP = "--help";
inline constexpr std::string_view OPT_CHECK_UPDATE = "--check-update";
inline constexpr std::string_view OPT_FLASH = "--flash=";
inline constexpr std::string_view OPT_DISK = "--disk=";
inline constexpr std::string_view OPT_CLOCK = "--clock=";
inline constexpr std::string_view OPT_SNAP_AT = "--snap-at=";
inline constexpr std::string_view OPT_WORKDISK = "--workdisk=";
inline constexpr std::string_view OPT_SNAPSHOT = "--snapshot=";
inline constexpr std::string_view OPT_COLD = "--cold";
inline constexpr std::string_view OPT_CLICK_GAP = "--wheel-click-instr=";
inline constexpr std::string_view OPT_HEADLESS = "--headless=";
inline constexpr std::string_view OPT_SELFTEST = "--selftest";
inline constexpr std::string_view OPT_SELFTEST_CONTROL = "--selftest-control";
inline constexpr std::string_view OPT_PROBE = "--probe=";
inline constexpr std::string_view OPT_PROBE_AT = "--probe-at=";
inline constexpr std::string_view OPT_CLOCK_V3 = "--clock-v3";
inline constexpr std::string_view OPT_CHARGER = "--charger";
inline constexpr std::string_view OPT_SAMPLES = "--samples=";
inline constexpr std::string_view OPT_ABLATE = "--ablate=";
inline constexpr std::string_view OPT_POWER_CYCLE_AT = "--power-cycle-at=";
inline constexpr std::string_view OPT_CHECK_IMAGES = "--check-images";
inline constexpr std::string_view OPT_DEBUG = "--debug";
inline constexpr std::string_view OPT_USER = "--user";
inline constexpr std::string_view OPT_IPSW = "--ipsw=";

// The only word "--ablate=" knows.
inline constexpr std::string_view ABLATE_PMU = "pmu";
// "--samples=" counts in millions of instructions.
inline constexpr uint64_t SAMPLE_UNIT = 1'000'000;

// Repository defaults under the "resources" folder of the repository root.
inline constexpr const char* RESOURCES_DIR = "resources";
inline constexpr const char* DEFAULT_FLASH = "reference/quillmere/A1238/internal_rom_000000-0FFFFF.bin";
inline constexpr const char* DEFAULT_DISK = "derived/disk/ipod8g-retail.img";
// Screenshots and panel samples, under the repository root.
inline constexpr const char* SHOTS_DIR = "_out";

class Args {
 public:
  explicit Args(std::vector<std::string> args) : args_(std::move(args)) {}

  // Whether an argument equals `flag`.
  bool has(std::string_view flag) const;
  // The rest of the first argument that starts with `prefix`, possibly empty.
  std::optional<std::string> value(std::string_view prefix) const;

 private:
  std::vector<std::string> args_;
};

// A count: "_" separators are removed, then a plain decimal that fits 64 bits
// with at most one leading "+".
std::optional<uint64_t> parse_number(std::string_view text);

// The probe named exactly, case and all.
std::optional<emu::Probe> parse_probe(std::string_view text);

// "--samples=": comma-separated counts in millions, each trimmed; unusable
// pieces (and those too large once multiplied out) are skipped.
std::vector<uint64_t> parse_samples(std::string_view text);

// What a configuration falls back to.
struct Defaults {
  settings::Settings settings;  // the loaded settings file
  std::filesystem::path root;   // the repository root
  std::filesystem::path data;   // the data folder the cached names live in
};

// The emulator thread's configuration; the error is the message for an
// unusable "--probe=" value.
[[nodiscard]] std::expected<emu::Config, std::string> build_config(const Args& args, const Defaults& defaults);

// The settings with the mode the command line asks for this run.
settings::Settings with_mode_override(const Args& args, settings::Settings settings);

// Whether the configuration asks for a run with no window.
bool windowless(const emu::Config& config);

}  // namespace velmora
