/*
 * Binds the process's real streams, clock and sleep into a Host, and measures elapsed time without
 * ever going negative.
 */
#include "host.h"

#include <iostream>
#include <thread>

namespace emu {

Host Host::system() {
  return {&std::cout, &std::cerr, [] { return Clock::now(); },
          [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }};
}

double seconds_between(Clock::time_point from, Clock::time_point to) {
  if (to < from) return 0;
  return std::chrono::duration<double>(to - from).count();
}

}  // namespace emu
