/*
 * Turns the emulator's statistics, its phase and update results into the strings and rows the
 * window shows. The functions keep no state: speed_percent, boot_fraction and phase_heading feed
 * the footer text, and the row builders format the figures they are passed. Divisors taken from
 * those figures are floored, so a session that has only just begun still gives finite numbers.
 */
#include "texts.h"

#include <algorithm>

#include <fmt/format.h>

#include "build.h"
#include "format.h"

namespace velmora {

namespace {
// A wall clock that has not moved yet still divides.
constexpr double MIN_WALL_SECS = 0.000001;
// At fraction 0 the time left becomes 1000 times the elapsed time rather than a division by zero.
constexpr double MIN_BOOT_FRACTION = 0.001;
}  // namespace

// Uses this session's instructions, not the total: 43,200,000 in 2 s is 21.6 million a second, or
// 30 %.
double speed_percent(const emu::Stats& stats) {
  return double(stats.executed_here) / std::max(stats.wall_secs, MIN_WALL_SECS) / HARDWARE_IPS * 100.0;
}

float boot_fraction(const emu::Stats& stats, uint64_t target) {
  // A target of 0 counts as 1, and running past the target stays at 1.
  return std::min(float(stats.executed) / float(std::max<uint64_t>(target, 1)), 1.0f);
}

std::string footer_speed_text(const emu::Phase& phase, const emu::Stats& stats) {
  // Handled first, so that after the boot case below only a running machine is left.
  if (phase.kind == emu::Phase::Kind::Off || phase.kind == emu::Phase::Kind::Stopped) return phase_heading(phase);
  if (phase.kind == emu::Phase::Kind::Booting) {
    const float x = boot_fraction(stats, phase.target);
    // Assumes a steady pace: a quarter done after 10 s gives 0.75 * 10 / 0.25 = 30 s left.
    const double left = (1.0 - x) * stats.wall_secs / std::max(double(x), MIN_BOOT_FRACTION);
    return fmt::format("cold boot — {:.0f} %, about {:.0f} s left", x * 100.0, left);
  }
  // Before the first instruction the rate would read 0 %, so a fixed text stands in for it.
  if (stats.executed_here != 0) return fmt::format("{:.0f} % of real-time — emulated", speed_percent(stats));
  return "≈30 % of real-time — emulated";
}

std::string phase_heading(const emu::Phase& phase) {
  switch (phase.kind) {
    case emu::Phase::Kind::Booting:
      return "cold boot";
    case emu::Phase::Kind::Running:
      return "running";
    case emu::Phase::Kind::Off:
      return "powered off";
    case emu::Phase::Kind::Stopped:
      break;
  }
  return fmt::format("stopped: {}", phase.reason);
}

// An address that is neither surface also gives the front one.
uint32_t other_surface(uint32_t fb_addr) { return fb_addr == emu::FB_FRONT ? emu::FB_BACK : emu::FB_FRONT; }

std::vector<Row> speed_rows(const emu::Stats& s) {
  // Only the divisions use the floored time; the wall clock row shows the raw value. 5,000,000
  // simulated microseconds in 10 s read as 0.50x.
  const double wall = std::max(s.wall_secs, MIN_WALL_SECS);
  const double rate = double(s.executed_here) / wall;
  return {
      {"instructions", fmt_u64(s.executed)},
      {"this session", fmt_u64(s.executed_here)},
      {"rate", fmt::format("{:.1f} M/s", rate / 1'000'000.0)},
      {"vs 72 MIPS hardware", fmt::format("{:.0f} % of real work rate", rate / HARDWARE_IPS * 100.0)},
      {"wall clock", fmt::format("{:.1f} s", s.wall_secs)},
      {"simulated clock", fmt::format("{:.1f} s", double(s.sim_usec) / 1'000'000.0)},
      {"sim vs wall", fmt::format("{:.2f}x", double(s.sim_usec_here) / (wall * 1'000'000.0))},
  };
}

std::vector<Row> wheel_rows(const emu::Stats& s) {
  // The button format's width of 7 includes the 0b prefix, leaving five digits: 5 prints as
  // 0b00101.
  return {
      {"position", fmt::format("{} / 96", s.position)},
      {"touched", s.touched ? "yes" : "no"},
      {"hold", s.hold ? "ENGAGED" : "off"},
      {"buttons", fmt::format("{:#07b}", s.buttons)},
      {"reporting (0x052a)", s.reporting ? "on" : "OFF — gated"},
      {"frames posted", fmt_u64(s.frames_posted)},
      {"frames dropped", fmt_u64(s.frames_dropped)},
      {"frames suppressed", fmt_u64(s.frames_suppressed)},
      {"DATA reads", fmt::format("{} ({} with a frame)", s.data_reads, s.data_reads_ready)},
      {"IRQ 40 assertions", fmt_u64(s.irqs)},
      {"queued / dropped", fmt::format("{} / {}", s.queued, s.input_dropped)},
  };
}

std::vector<Row> enters_rows(const emu::Stats& s) {
  std::vector<Row> rows;
  // Labels and counters are matched by index, so WATCHED and enters must keep the same order, and
  // enters must be at least as long.
  for (size_t i = 0; i < emu::WATCHED.size(); ++i) rows.push_back({emu::WATCHED[i].label, fmt_u64(s.enters[i])});
  return rows;
}

std::vector<Row> display_rows(const emu::Out& out, uint32_t panel_scale) {
  // The address width of 10 includes 0x, so eight digits are shown.
  return {
      {"surface", fmt::format("{:#010x}", out.fb_addr)},
      {"non-black pixels", fmt::format("{} / {}", out.fb_nonzero, emu::FB_PIXELS)},
      {fmt::format("the other, {:#010x}", other_surface(out.fb_addr)),
       fmt::format("{} / {}", out.fb_other_nonzero, emu::FB_PIXELS)},
      {"bcm frames (session)", fmt_u64(out.stats.bcm_frames)},
      {"bcm commands (session)", fmt::format("{}", out.stats.bcm_commands)},
      {"panel scale", fmt::format("{}x nearest", panel_scale)},
  };
}

std::optional<std::string> update_note(const update::Delivery& delivery, bool manual_check) {
  if (!delivery.found) return std::nullopt;
  // Tested before manual_check, so a newer release is reported for automatic checks too.
  if (const auto* newer = std::get_if<update::Newer>(&*delivery.found)) {
    return fmt::format("A newer release is out: {} — {}", newer->tag, newer->url);
  }
  if (!manual_check) return std::nullopt;
  return update::up_to_date_line(std::get<update::Current>(*delivery.found));
}

}  // namespace velmora
