// The scripted power cycle: cut power once at a fixed count of the first
// session, so the next machine boots cold from the reset vector.
#pragma once

#include <optional>
#include <string>

#include "config.h"
#include "machine.h"

namespace emu {

// The announcement when the first session has reached `power_cycle_at`;
// nothing otherwise. Told with the old machine's own numbers.
std::optional<std::string> power_cycle_due(const Config& config, const dravenna::Machine& machine, bool first);

}  // namespace emu
