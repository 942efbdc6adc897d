/*
 * Reads the gate, the queue and the arrival counts for the reports.
 */
#include "measurement.h"

#include <fmt/format.h>

#include "build.h"

namespace emu {

bool gate_open(const dravenna::Machine& machine) {
  return machine.mem.clickwheel && machine.mem.clickwheel->reporting;
}

QueueFigures queue_figures(Link& link) {
  QueueFigures q;
  // The two reads are separate, so an event pushed between them can show in one figure alone.
  q.left = link.inbox.with([](const Inbox& in) { return in.events.size(); });
  q.dropped = link.out.with([](const Out& o) { return o.stats.input_dropped; });
  return q;
}

std::string arrival_lines(const Stats& stats) {
  std::string r = "  arrivals in RetailOS:\n";
  // `collect` fills `enters` by the same index.
  for (size_t i = 0; i < WATCHED.size(); ++i)
    r += fmt::format("    {:#010x}  {:<24} {}\n", WATCHED[i].address, WATCHED[i].label, stats.enters[i]);
  return r;
}

}  // namespace emu
