/*
 * Gives queued input its instruction counts on the wheel's script, holding the inbox lock
 * throughout.
 */
#include "drain.h"

#include <algorithm>

#include "measurement.h"

namespace emu {

size_t drain(dravenna::Machine& machine, Link& link, uint64_t& next_at, uint64_t gap) {
  auto& wheel = machine.mem.clickwheel;
  if (!wheel) return 0;
  const uint64_t now = machine.executed;
  // The gap comes from the command line: keep the horizon from wrapping.
  const uint64_t horizon = gap > UINT64_MAX / DRAIN_AHEAD_GAPS ? UINT64_MAX : saturating_add(now, DRAIN_AHEAD_GAPS * gap);
  return link.inbox.with([&](Inbox& in) {
    while (!in.events.empty()) {
      const uint64_t at = std::max(next_at, now);
      // With now at 1,000,000, `next_at` behind it and a gap of 20,000, the horizon is 1,160,000
      // and nine events fit, the ninth exactly on it.
      if (at > horizon) break;
      wheel->script.push_back({at, in.events.front()});
      in.events.pop_front();
      next_at = saturating_add(at, gap);
    }
    return in.events.size();
  });
}

}  // namespace emu
