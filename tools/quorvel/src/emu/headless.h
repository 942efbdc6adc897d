// The headless boot fingerprint: what a fixed number of instructions did.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "machine.h"

namespace emu {

// The fingerprint is due once the count reaches `budget`, or at any stop
// other than a used-up budget (the idle stop included).
bool headless_due(const dravenna::Machine& machine, dravenna::Stop stop, uint64_t budget);

// The report's lines, each ending in a newline.
std::string headless_report(const dravenna::Machine& machine, dravenna::Stop stop, double wall_secs);

// The wheel's last set-report command as (instruction count, payload):
// "Some((count, payload))" or "None".
std::string last_set_text(const std::optional<std::pair<uint64_t, uint8_t>>& last);

}  // namespace emu
