/*
 * Tells whether the scripted cut is due, the returned text being both the signal and the message.
 */
#include "power_cycle.h"

#include <fmt/format.h>

#include "framebuffer.h"
#include "link.h"

namespace emu {

std::optional<std::string> power_cycle_due(const Config& config, const dravenna::Machine& machine, bool first) {
  if (!first || !config.power_cycle_at || machine.executed < *config.power_cycle_at) return std::nullopt;
  // Read here because the old machine must still exist; without a co-processor the count is 0.
  const uint32_t nonblack = machine.mem.bcm ? count_nonzero(*machine.mem.bcm, FB_FRONT) : 0;
  return fmt::format(
      "power cycle: cutting power at {} instructions, {} µs simulated, {} non-black on the panel. The machine is "
      "dropped here.\n",
      machine.executed, machine.mem.usec, nonblack);
}

}  // namespace emu
