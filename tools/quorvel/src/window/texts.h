// The texts of the footer and the instrument panel, made from the frame's
// copy of what the emulator thread published.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cell.h"
#include "link.h"

namespace velmora {

// The PP5021C's instruction rate, the yardstick of the speed figures.
inline constexpr double HARDWARE_IPS = 72'000'000.0;

// One row of an instrument grid.
struct Row {
  std::string name;
  std::string value;
  bool operator==(const Row&) const = default;
};

// Percent of the hardware's instruction rate this session ran at.
double speed_percent(const emu::Stats& stats);
// How far a cold boot is towards its snapshot point, 0..1.
float boot_fraction(const emu::Stats& stats, uint64_t target);
// The footer's speed text for the phase: the boot's progress, the rate of a
// running machine, or, with no machine running, what became of it (no rate).
std::string footer_speed_text(const emu::Phase& phase, const emu::Stats& stats);
// The instrument panel's phase heading.
std::string phase_heading(const emu::Phase& phase);

// The surface not shown.
uint32_t other_surface(uint32_t fb_addr);

std::vector<Row> speed_rows(const emu::Stats& stats);
std::vector<Row> wheel_rows(const emu::Stats& stats);
std::vector<Row> enters_rows(const emu::Stats& stats);
std::vector<Row> display_rows(const emu::Out& out, uint32_t panel_scale);

// The release note a finished check leaves: a newer release always, an
// up-to-date answer only after a check asked for by hand, a failure none.
std::optional<std::string> update_note(const update::Delivery& delivery, bool manual_check);

}  // namespace velmora
