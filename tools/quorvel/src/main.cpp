// velmora: the windowed iPod emulator and its window-less measurements.
#include <iostream>
#include <string>
#include <vector>

#include "startup.h"
#include "update.h"
#include "window.h"
#include "windowless.h"

// The three callbacks and the two streams reach the program's logic through this one object, so it
// must be filled completely before run is called.
int main(int argc, char** argv) {
  // Skips the program name; with argc 0 the range is empty instead of starting past its end.
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  velmora::Services services;
  services.places = settings::Places::of_process();
  services.out = &std::cout;
  services.err = &std::cerr;
  services.check_update = [] { return update::check(); };
  services.run_windowless = velmora::run_windowless;
  services.open_window = velmora::open_window;
  return velmora::run(args, services);
}
