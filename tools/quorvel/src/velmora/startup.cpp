/*
 * Decides which one job the program does and hands it to the callbacks in Services. run answers
 * help and the release check first, before any settings are touched, then builds the configuration
 * that the image check, the windowless run and the window share. Each branch returns its own exit
 * status, so the order of the tests is also the precedence of the options.
 */
#include "startup.h"

#include <fmt/format.h>

#include <variant>

#include "inspect.h"
#include "missing_images.h"
#include "options.h"
#include "text.h"
#include "usage.h"

namespace velmora {
namespace {

constexpr std::string_view NO_ANSWER =
    "No answer from GitHub. That is the expected result offline, and this is the only place it is ever mentioned "
    "\u2014 the window says nothing when a check fails.";

settings::Settings load_settings(const settings::Places& places) {
  return settings::Settings::read(settings::data_dir(places) / settings::SETTINGS_FILE);
}

}  // namespace

std::string check_update_line(const std::optional<update::Found>& found) {
  if (!found) return std::string(NO_ANSWER);
  if (const auto* newer = std::get_if<update::Newer>(&*found)) {
    return fmt::format("{} is available. You have {}. {}", newer->tag, update::VERSION, newer->url);
  }
  // std::get throws if Found holds something other than Current here, so a third alternative would
  // need its own branch above.
  return update::up_to_date_line(std::get<update::Current>(*found));
}

int run(const std::vector<std::string>& arguments, const Services& services) {
  std::ostream& out = *services.out;
  std::ostream& err = *services.err;
  const Args args(arguments);
  if (args.has(OPT_HELP_SHORT) || args.has(OPT_HELP)) {
    out << usage_text() << std::flush;
    return 0;
  }
  if (args.has(OPT_CHECK_UPDATE)) {
    out << text::for_terminal(check_update_line(services.check_update())) << '\n' << std::flush;
    return 0;
  }

  settings::migrate_legacy(services.places);
  const Defaults defaults{load_settings(services.places), settings::repo_root(services.places),
                          settings::data_dir(services.places)};
  auto config = build_config(args, defaults);
  if (!config) {
    err << text::for_terminal(config.error()) << '\n' << std::flush;
    return EXIT_USAGE;
  }
  // This comes before the missing-file test, so absent images go to inspect::report too. A true
  // result from it becomes exit status 1.
  if (args.has(OPT_CHECK_IMAGES)) return inspect::report(config->flash, config->disk, out) ? 1 : 0;

  const settings::Settings settings = with_mode_override(args, defaults.settings);
  if (windowless(*config)) {
    // Tested only for windowless runs; the window has a setup screen where the files can be
    // chosen.
    if (const auto missing = missing_images(*config)) {
      err << *missing << '\n' << std::flush;
      return EXIT_USAGE;
    }
    return services.run_windowless(*config);
  }
  return services.open_window(*config, settings, args.value(OPT_IPSW).value_or(""));
}

}  // namespace velmora
