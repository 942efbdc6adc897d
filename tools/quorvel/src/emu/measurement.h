// What the self-test and the probes share: the wheel's reporting gate, the
// queue figures and the arrival lines of their reports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "link.h"
#include "machine.h"

namespace emu {

// Instructions the self-test waits for the wheel's reporting gate, and past
// the anchor after which a probe gives up on it.
inline constexpr uint64_t GATE_BOUND = 400'000'000;

// Sums of counts taken from the command line, which may be anything.
constexpr uint64_t saturating_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// The firmware has opened the wheel's reporting gate (false without a wheel).
bool gate_open(const dravenna::Machine& machine);

struct QueueFigures {
  size_t left = 0;         // events still in the inbox
  uint64_t dropped = 0;    // rotation steps refused
};
// Read under the inbox lock, then under the out lock, one at a time.
QueueFigures queue_figures(Link& link);

// "  arrivals in RetailOS:" and one line per watched address.
std::string arrival_lines(const Stats& stats);

}  // namespace emu
