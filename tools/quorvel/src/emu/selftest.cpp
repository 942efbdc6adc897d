/*
 * Plays one scripted wheel gesture into the input link and judges its effect by comparing digests
 * of the front surface before and after. The run loop calls tick after a slice, and stage
 * remembers between calls what is awaited. Once the gate opens, a baseline is taken, the gesture
 * is queued, and two later samples follow on the instruction counter. The samples collect in
 * panel, and report prints them beside the wheel's counters.
 */
#include "selftest.h"

#include <fmt/format.h>

#include "collect.h"
#include "digest.h"
#include "files.h"
#include "framebuffer.h"
#include "measurement.h"

namespace emu {

using dravenna::WheelEvent;

std::pair<uint32_t, uint64_t> SelfTest::sample(const dravenna::Machine& machine, const std::string& tag) const {
  // Without a co-processor no picture is written, and take still adds a row, with zeros for count
  // and digest.
  if (!machine.mem.bcm) return {0, 0};
  std::vector<uint8_t> picture(FB_BYTES);
  const uint32_t nonblack = read_framebuffer(*machine.mem.bcm, FB_FRONT, picture);
  std::string name = tag;
  for (char& c : name)
    if (c == ' ') c = '-';
  write_sample(shots, fmt::format("selftest-{}.png", name), picture);
  return {nonblack, panel_digest(picture)};
}

void SelfTest::take(const dravenna::Machine& machine, const std::string& tag, std::string label) {
  const auto [nonblack, digest] = sample(machine, tag);
  panel.push_back({std::move(label), machine.executed, nonblack, digest});
}

bool SelfTest::tick(dravenna::Machine& machine, Link& link, bool control, std::ostream& out) {
  const uint64_t now = machine.executed;
  switch (stage) {
    case 0:
      if (!gate_open(machine)) {
        // The bound runs from the first look that found the gate closed, not from instruction
        // zero, so a machine restored with a high count still gets the whole wait.
        if (!start) start = now;
        if (now - *start <= GATE_BOUND) return false;
        out << "selftest: ABANDONED — the wheel's `0x052a` reporting gate never opened in 400 M instructions, so no "
               "input could have been delivered. A snapshot does not carry the click wheel, and on this machine "
               "nothing re-arms it.\n";
        return true;
      }
      gate_at = now;
      out << fmt::format("selftest [{}]: reporting enabled by the firmware at {} instructions\n",
                         control ? "CONTROL — no input" : "driving the wheel", now);
      arm = control ? "control" : "driven";
      // The baseline must be taken before the pushes: report compares the later digests with this
      // first row.
      take(machine, arm + "-before", "before the gesture");
      if (!control) {
        // These events are only queued here; the session moves them to the wheel before later
        // slices. The control arm skips them but keeps the same sampling times, so the two runs
        // can be compared.
        link.push(WheelEvent::touch());
        for (int i = 0; i < SELFTEST_STEPS; ++i) link.push(WheelEvent::step(+1));
        link.push(WheelEvent::release());
        link.push(WheelEvent::button(dravenna::WHEEL_SELECT, true));
        link.push(WheelEvent::button(dravenna::WHEEL_SELECT, false));
      }
      stage = 1;
      until = now + SELFTEST_FIRST_SAMPLE;
      return false;
    case 1:
      if (now < until) return false;
      take(machine, arm + "-plus8M", "8 M after");
      stage = 2;
      // Counted from the gate, not from the sample just taken: a gate seen at 500,000,000 gives
      // samples at the first looks from 508,000,000 and from 560,000,000 on.
      until = gate_at + SELFTEST_LAST_SAMPLE;
      return false;
    default:
      if (now < until) return false;
      take(machine, arm + "-plus60M", "60 M after");
      out << report(machine, link);
      return true;
  }
}

std::string SelfTest::report(const dravenna::Machine& machine, Link& link) const {
  // The counters are based at gate_at, so this needs stage 1 or later. The session also calls it
  // when the machine stops early, and panel may then hold fewer than three rows.
  const Stats s = collect(machine, {}, {gate_at, 0}, {});
  const QueueFigures queue = queue_figures(link);
  std::string r = fmt::format("selftest: {} instructions after the gate opened\n", machine.executed - gate_at);
  r += fmt::format("  wheel: position {}, {} frames posted, {} dropped, {} suppressed\n", s.position, s.frames_posted,
                   s.frames_dropped, s.frames_suppressed);
  r += fmt::format("  DATA reads {} ({} with a frame waiting), IRQ 40 asserted {} times\n", s.data_reads,
                   s.data_reads_ready, s.irqs);
  r += fmt::format("  queue drained: {} left, {} dropped\n", queue.left, queue.dropped);
  r += arrival_lines(s);
  r += "  the panel at 0x000e0000:\n";
  for (const SelfTestSample& p : panel) {
    const bool changed = p.digest != panel.front().digest;
    r += fmt::format("    {:<20} @{:<12} {} non-black, digest {:016x}{}\n", p.label, p.at, p.nonblack, p.digest,
                     changed ? "  CHANGED" : "");
  }
  return r;
}

}  // namespace emu
