// The start of velmora: the usage text and the release check, which need
// nothing else; then the settings, the configuration, and one of the check
// report, a run with no window, or the window.
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "config.h"
#include "settings.h"
#include "update.h"

namespace velmora {

inline constexpr int EXIT_USAGE = 2;

// What the start hands its work to; the program entry passes the real ones.
struct Services {
  settings::Places places;
  std::ostream* out = nullptr;
  std::ostream* err = nullptr;
  std::function<std::optional<update::Found>()> check_update;
  // Runs a configuration with no window to its end; gives the exit status.
  std::function<int(const emu::Config&)> run_windowless;
  // Opens the window and runs it until it closes; gives the exit status.
  std::function<int(const emu::Config&, settings::Settings, std::string)> open_window;
};

// The line "--check-update" prints for a check's result.
std::string check_update_line(const std::optional<update::Found>& found);

// Runs the program on the arguments after its name; gives the exit status.
int run(const std::vector<std::string>& args, const Services& services);

}  // namespace velmora
