// What the emulator thread takes from the process around it: the two output
// streams, the monotonic clock and a way to wait. The program uses the real
// ones; a test can hand in its own to run the thread's logic in step.
#pragma once

#include <chrono>
#include <functional>
#include <ostream>

namespace emu {

using Clock = std::chrono::steady_clock;

struct Host {
  std::ostream* out;  // reports
  std::ostream* err;  // diagnostics
  std::function<Clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;

  // Standard output and error, the steady clock, a real sleep.
  static Host system();
};

// Seconds from `from` to `to`, 0 when the clock went backwards.
double seconds_between(Clock::time_point from, Clock::time_point to);

}  // namespace emu
