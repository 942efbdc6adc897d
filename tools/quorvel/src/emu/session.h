// The emulator thread's life: one turn of its outer loop is one power cycle,
// a machine built from nothing, restored or cold-booted, run in slices with
// queued input moved onto the wheel's script, the snapshot written once and
// the panel published through the link.
#pragma once

#include <chrono>
#include <optional>

#include "config.h"
#include "host.h"
#include "link.h"

namespace emu {

// How one power cycle ended.
enum class Outcome {
  Quit,        // the window is closing, a window-less run finished, or no machine could be built
  PoweredOff,  // publish a dark panel and wait for power
  ColdBoot,    // start again from the reset vector with a new machine
};

// How often a machine that is off or stopped looks at the link.
inline constexpr std::chrono::milliseconds POWER_POLL{20};
// The panel is converted at most this often (seconds of wall time).
inline constexpr float REFRESH_SECS = 1.0f / 60.0f;

// The thread body: power cycles until one ends in Quit.
void run(const Config& config, Link& link);
void run(const Config& config, Link& link, Host& host);

// One power cycle; only the `first` may restore or write the snapshot.
Outcome session(const Config& config, Link& link, bool first, Host& host);

// Power is off: publishes a dark panel and waits for PowerOn or PowerCycle
// (true) or the quit flag (false).
bool wait_for_power(Link& link, Host& host);

// The machine stopped on its own; its reason stays on screen until a power
// command or the quit flag.
Outcome wait_after_stop(Link& link, Host& host);

// The oldest queued power command, taken off the queue.
std::optional<Cmd> take_command(Link& link);

}  // namespace emu
