/*
 * Turns the argument list into typed values and one emulator configuration. Args only searches
 * strings; parse_number, parse_probe and parse_samples read what it finds, and build_config puts
 * the results together with the remembered settings and the repository defaults. Numbers that
 * cannot be read fall back quietly, and an unknown probe word is the one input build_config
 * refuses. with_mode_override and windowless then answer the two questions left for the start:
 * which mode to use and whether a window is needed.
 */
#include "options.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <iterator>
#include <utility>

#include "cache_paths.h"
#include "fail.h"
#include "text.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

struct ProbeName {
  std::string_view word;
  emu::Probe probe;
};
constexpr std::array<ProbeName, 4> PROBE_NAMES = {{
    {"menu", emu::Probe::Menu},
    {"menu-control", emu::Probe::MenuControl},
    {"combo", emu::Probe::Combo},
    {"combo-control", emu::Probe::ComboControl},
}};

// A plain decimal that fits 64 bits, with at most one leading "+".
std::optional<uint64_t> parse_decimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // Refusing anything but a digit here stops "++5", "-5" and a lone "+". The end check below
  // rejects "12k", and a value past 64 bits comes back as an error.
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// An absent option and an unreadable number look the same to the caller, so "--clock=abc" gets the
// default clock.
std::optional<uint64_t> number(const Args& args, std::string_view option) {
  const auto text = args.value(option);
  return text ? parse_number(*text) : std::nullopt;
}

fs::path path_or(const Args& args, std::string_view option, const std::optional<fs::path>& remembered,
                 const fs::path& fallback) {
  // The command line wins over the remembered path, even when a bare "--flash=" makes it empty.
  if (auto given = args.value(option)) return fs::path(*given);
  return remembered ? *remembered : fallback;
}

}  // namespace

bool Args::has(std::string_view flag) const {
  return std::any_of(args_.begin(), args_.end(), [&](const std::string& arg) { return arg == flag; });
}

std::optional<std::string> Args::value(std::string_view prefix) const {
  // "--clock=5 --clock=7" gives "5". The "=" in the prefix keeps "--probe=" from matching
  // "--probe-at=9".
  for (const auto& arg : args_) {
    if (std::string_view(arg).starts_with(prefix)) return arg.substr(prefix.size());
  }
  return std::nullopt;
}

std::optional<uint64_t> parse_number(std::string_view text) {
  std::string digits;
  std::copy_if(text.begin(), text.end(), std::back_inserter(digits), [](char c) { return c != '_'; });
  return parse_decimal(digits);
}

std::optional<emu::Probe> parse_probe(std::string_view text) {
  for (const auto& name : PROBE_NAMES) {
    if (name.word == text) return name.probe;
  }
  return std::nullopt;
}

std::vector<uint64_t> parse_samples(std::string_view text) {
  std::vector<uint64_t> samples;
  for (size_t start = 0;;) {
    const size_t comma = text.find(',', start);
    const std::string_view piece =
        text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    const auto millions = parse_decimal(text::trim(piece));
    // The bound is checked before multiplying so the product cannot wrap: 18446744073709 is the
    // largest count that passes. "8,x,40" gives 8000000 and 40000000.
    if (millions && *millions <= UINT64_MAX / SAMPLE_UNIT) samples.push_back(*millions * SAMPLE_UNIT);
    if (comma == std::string_view::npos) return samples;
    start = comma + 1;
  }
}

std::expected<emu::Config, std::string> build_config(const Args& args, const Defaults& defaults) {
  const fs::path resources = defaults.root / RESOURCES_DIR;
  emu::Config config;
  config.flash = path_or(args, OPT_FLASH, defaults.settings.flash, resources / DEFAULT_FLASH);
  config.disk = path_or(args, OPT_DISK, defaults.settings.disk, resources / DEFAULT_DISK);
  config.clock = number(args, OPT_CLOCK).value_or(emu::DEFAULT_CLOCK);
  config.snap_at = number(args, OPT_SNAP_AT).value_or(emu::DEFAULT_SNAP_AT);
  // The cached names depend on both images, the clock and the snapshot point, so those four must
  // be settled first.
  const CachePaths cached = cache_paths_in(defaults.data, config.flash, config.disk, config.clock, config.snap_at);
  config.workdisk = args.value(OPT_WORKDISK).value_or(cached.workdisk.native());
  config.snapshot = args.value(OPT_SNAPSHOT).value_or(cached.snapshot.native());
  config.cold = args.has(OPT_COLD);
  // The gap is at least 1, even for "--wheel-click-instr=0".
  config.click_gap = std::max<uint64_t>(number(args, OPT_CLICK_GAP).value_or(emu::DEFAULT_CLICK_GAP), 1);
  config.headless = number(args, OPT_HEADLESS);
  config.selftest_control = args.has(OPT_SELFTEST_CONTROL);
  // has matches whole arguments, so the control flag alone must switch the self-test on here.
  config.selftest = args.has(OPT_SELFTEST) || config.selftest_control;
  config.shots = defaults.root / SHOTS_DIR;
  if (const auto probe = args.value(OPT_PROBE)) {
    config.probe = parse_probe(*probe);
    if (!config.probe) {
      return dravenna::fail("{}{}: expected menu, menu-control, combo or combo-control", OPT_PROBE, *probe);
    }
  }
  config.probe_at = number(args, OPT_PROBE_AT).value_or(emu::DEFAULT_PROBE_AT);
  config.clock_v3 = args.has(OPT_CLOCK_V3);
  config.charger = args.has(OPT_CHARGER);
  if (const auto samples = args.value(OPT_SAMPLES)) config.samples = parse_samples(*samples);
  config.ablate_pmu = args.value(OPT_ABLATE) == ABLATE_PMU;
  config.power_cycle_at = number(args, OPT_POWER_CYCLE_AT);
  // Copies of the configuration share this one object through the pointer.
  config.drive_claims = std::make_shared<emu::DriveClaims>();
  return config;
}

settings::Settings with_mode_override(const Args& args, settings::Settings settings) {
  // "--debug" wins when both flags are given.
  if (args.has(OPT_DEBUG)) {
    settings.mode = settings::UiMode::Debug;
  } else if (args.has(OPT_USER)) {
    settings.mode = settings::UiMode::User;
  }
  return settings;
}

bool windowless(const emu::Config& config) {
  // The last three are optionals, so being set is what counts: "--headless=0" still means no
  // window.
  return config.selftest || config.headless || config.probe || config.power_cycle_at;
}

}  // namespace velmora
