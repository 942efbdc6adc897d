/*
 * Decides when a headless run is over and builds its report from counts the machine already holds,
 * leaving the machine unchanged. The drive line shows 0 without a drive, while the novelty,
 * co-processor and wheel lines are left out when that part is absent. `last_set_text` also serves
 * the probe's message about a shut gate.
 */
#include "headless.h"

#include <fmt/format.h>

#include "framebuffer.h"
#include "link.h"

namespace emu {

bool headless_due(const dravenna::Machine& machine, dravenna::Stop stop, uint64_t budget) {
  return machine.executed >= budget || stop.kind != dravenna::Stop::Kind::BudgetExhausted;
}

std::string last_set_text(const std::optional<std::pair<uint64_t, uint8_t>>& last) {
  if (!last) return "None";
  // fmt prints a uint8_t as a number, so {1200, 4} becomes `Some((1200, 4))`.
  return fmt::format("Some(({}, {}))", last->first, last->second);
}

std::string headless_report(const dravenna::Machine& machine, dravenna::Stop stop, double wall_secs) {
  const dravenna::Memory& mem = machine.mem;
  std::string r = fmt::format("headless: {} after {} instructions\n", stop.fmt(), machine.executed);
  r += fmt::format("  ata commands: {}\n", mem.ata ? mem.ata->drive.commands.seen() : 0);
  uint64_t reads = 0, writes = 0;
  for (const auto& [page, tally] : mem.unmapped) {
    reads += tally.reads;
    writes += tally.writes;
  }
  r += fmt::format("  unmapped: {} reads, {} writes across {} pages\n", reads, writes, mem.unmapped.size());
  if (machine.novelty) r += fmt::format("  {} code buckets executed\n", machine.novelty->size());
  if (mem.bcm) {
    r += fmt::format("  bcm: {} kicked, {} frame updates\n", mem.bcm->commands.size(), mem.bcm->frames);
    // The address is spelled out in the text and must change along with FB_FRONT.
    r += fmt::format("  framebuffer 0x000e0000: {} non-black pixels of {}\n", count_nonzero(*mem.bcm, FB_FRONT),
                     FB_PIXELS);
  }
  if (const auto& wheel = mem.clickwheel) {
    r += fmt::format("  wheel: reporting {}, {} `0x052a` commands, last {}, {} frames posted, {} suppressed\n",
                     wheel->reporting ? "ON" : "OFF", wheel->set_commands, last_set_text(wheel->last_set),
                     wheel->frames_posted, wheel->frames_suppressed);
  }
  // 300,000,000 instructions in 10 seconds print as 30.00 M instructions/s.
  r += fmt::format("  {:.1f} s wall, {:.2f} M instructions/s\n", wall_secs,
                   double(machine.executed) / wall_secs / 1'000'000.0);
  return r;
}

}  // namespace emu
