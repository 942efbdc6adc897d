#include "power_cycle.h"

#include <fmt/format.h>

#include <vector>

#include "framebuffer.h"
#include "link.h"

namespace emu {

std::optional<std::string> power_cycle_due(const Config& config, const dravenna::Machine& machine, bool first) {
  if (!first || !config.power_cycle_at || machine.executed < *config.power_cycle_at) return std::nullopt;
  uint32_t nonblack = 0;
  if (machine.mem.bcm) {
    std::vector<uint8_t> panel(FB_BYTES);
    nonblack = read_framebuffer(*machine.mem.bcm, FB_FRONT, panel);
  }
  return fmt::format(
      "power cycle: cutting power at {} instructions, {} µs simulated, {} non-black on the panel. The machine is "
      "dropped here.\n",
      machine.executed, machine.mem.usec, nonblack);
}

}  // namespace emu
