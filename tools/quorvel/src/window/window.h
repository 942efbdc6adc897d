// velmora's window: the setup screen, the device with its live panel, the
// power controls and, in debug mode, the instruments of the running machine.
#pragma once

#include <string>

#include "config.h"
#include "settings.h"

namespace velmora {

// Opens the window and runs its event loop on the calling thread until the
// window closes (status 0). When the window cannot be created, prints
// "Error: {}" with the reason on standard error and returns 1. `ipsw_text`
// pre-fills the setup screen's IPSW slot.
int open_window(const emu::Config& config, settings::Settings settings, std::string ipsw_text);

}  // namespace velmora
