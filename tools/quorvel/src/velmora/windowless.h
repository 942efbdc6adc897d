// A run with no window: the emulator thread on its own link, waited for.
#pragma once

#include "config.h"

namespace velmora {

// Starts the emulator thread and waits for it to end. What the measurement
// found is its report, so the status is 0 either way; 1, with the reason on
// standard error, when the thread cannot be started or no machine can be
// built.
int run_windowless(const emu::Config& config);

}  // namespace velmora
