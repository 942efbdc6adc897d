#include "windowless.h"

#include <fmt/format.h>

#include <cstdio>

#include "link.h"
#include "worker.h"

namespace velmora {

int run_windowless(const emu::Config& config) {
  auto worker = emu::spawn_worker(config, emu::Link::create());
  if (!worker) {
    fmt::print(stderr, "{}\n", worker.error());
    return 1;
  }
  worker->join();
  return 0;
}

}  // namespace velmora
