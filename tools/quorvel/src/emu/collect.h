// The counters published after every slice, read off the machine.
#pragma once

#include <cstdint>

#include "host.h"
#include "link.h"
#include "machine.h"

namespace emu {

// Where the "this session" figures count from.
struct Origin {
  uint64_t executed = 0;
  uint32_t usec = 0;
};

// A Stats of the machine as it is, with wall time from `started` to `now`.
// `input_dropped` and `queued` stay 0: the caller has them.
Stats collect(const dravenna::Machine& machine, Clock::time_point started, Origin base, Clock::time_point now);

// Arrivals at `address` since the machine was built, over all callers.
uint64_t arrivals(const dravenna::Machine& machine, uint32_t address);

}  // namespace emu
