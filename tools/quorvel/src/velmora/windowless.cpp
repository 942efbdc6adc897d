#include "windowless.h"

#include <fmt/format.h>

#include <cstdio>

#include "link.h"
#include "text.h"
#include "worker.h"

namespace velmora {

int run_windowless(const emu::Config& config) {
  const auto link = emu::Link::create();
  auto worker = emu::spawn_worker(config, link);
  if (!worker) {
    fmt::print(stderr, "{}\n", worker.error());
    return 1;
  }
  worker->join();
  // A machine that could not be built measured nothing: that is a failure.
  if (const emu::Out out = link->out.copy(); out.unbuilt) {
    fmt::print(stderr, "{}\n", text::for_terminal(out.phase.reason));
    return 1;
  }
  return 0;
}

}  // namespace velmora
