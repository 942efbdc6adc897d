// A host for running the emulator thread's loop on the test's own thread:
// captured streams, a clock that moves 20 ms per reading (so every slice
// converts the panel), and hooks that play the user at every clock reading
// and every poll of a waiting machine.
#pragma once

#include <chrono>
#include <functional>
#include <sstream>

#include "host.h"
#include "link.h"

namespace emu::testing {

struct ScriptedHost {
  // A loop that runs away from its script is stopped here, and says so.
  static constexpr int MAX_READINGS = 2000;
  static constexpr int MAX_SLEEPS = 50;

  explicit ScriptedHost(Link& link) : link(link) {}

  Link& link;
  std::ostringstream out, err;
  Clock::time_point t{};
  int readings = 0, sleeps = 0;
  bool ran_away = false;
  std::function<void()> on_now;    // at every clock reading (once per slice, once per session start)
  std::function<void()> on_sleep;  // at every poll while off or stopped; unset means quit

  Host host() {
    return {&out, &err,
            [this] {
              if (++readings > MAX_READINGS) {
                ran_away = true;
                link.request_quit();
              } else if (on_now) {
                on_now();
              }
              t += std::chrono::milliseconds(20);
              return t;
            },
            [this](std::chrono::milliseconds) {
              if (++sleeps > MAX_SLEEPS) ran_away = true;
              if (on_sleep && !ran_away)
                on_sleep();
              else
                link.request_quit();
            }};
  }
};

}  // namespace emu::testing

namespace emu {
inline void PrintTo(const Phase& phase, std::ostream* os) { *os << phase.fmt(); }
}  // namespace emu
