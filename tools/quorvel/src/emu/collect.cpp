/*
 * Turns the machine's running totals into one plain Stats value without changing the machine.
 * `collect` copies the counters, subtracts the session's origin for the `_here` figures and calls
 * `arrivals` for each watched address. Fields of a wheel or co-processor the machine lacks keep
 * their defaults.
 */
#include "collect.h"

#include "build.h"

namespace emu {

uint64_t arrivals(const dravenna::Machine& machine, uint32_t address) {
  uint64_t n = 0;
  // The tally is ordered by (address, caller): one address is one run of keys.
  for (auto it = machine.enter_callers.lower_bound({address, 0});
       it != machine.enter_callers.end() && it->first.first == address; ++it)
    n += it->second;
  return n;
}

Stats collect(const dravenna::Machine& machine, Clock::time_point started, Origin base, Clock::time_point now) {
  const dravenna::Memory& mem = machine.mem;
  Stats s;
  s.executed = machine.executed;
  s.sim_usec = mem.usec;
  s.wall_secs = seconds_between(started, now);
  s.executed_here = machine.executed - base.executed;
  // Cutting the difference to 32 bits keeps it right across one wrap of the microsecond counter:
  // from 0xFFFFFFF0 to 0x10 it gives 0x20.
  s.sim_usec_here = uint32_t(mem.usec - base.usec);
  if (const auto& wheel = mem.clickwheel) {
    s.hold = wheel->hold;
    s.touched = wheel->touched;
    s.position = wheel->position;
    s.buttons = wheel->buttons;
    s.reporting = wheel->reporting;
    s.frames_posted = wheel->frames_posted;
    s.frames_dropped = wheel->frames_dropped;
    s.frames_suppressed = wheel->frames_suppressed;
    s.data_reads = wheel->data_reads;
    s.data_reads_ready = wheel->data_reads_ready;
    s.irqs = wheel->irqs;
  }
  for (size_t i = 0; i < WATCHED.size(); ++i) s.enters[i] = arrivals(machine, WATCHED[i].address);
  if (const auto& bcm = mem.bcm) {
    s.bcm_frames = bcm->frames;
    s.bcm_commands = bcm->commands.size();
  }
  return s;
}

}  // namespace emu
