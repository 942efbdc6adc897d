// Queued input onto the click wheel's script, one event per click gap.
#pragma once

#include <cstddef>
#include <cstdint>

#include "link.h"
#include "machine.h"

namespace emu {

// Events further ahead than this many gaps stay in the inbox, so a backlog
// shows as queue depth rather than as a script filled far ahead.
inline constexpr uint64_t DRAIN_AHEAD_GAPS = 8;

// Moves events from the front of the inbox onto the wheel's script at
// max(next_at, the machine's count), spacing them by `gap` and advancing
// `next_at`; returns how many are still queued. Without a wheel nothing moves
// and 0 is returned.
size_t drain(dravenna::Machine& machine, Link& link, uint64_t& next_at, uint64_t gap);

}  // namespace emu
