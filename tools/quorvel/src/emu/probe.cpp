/*
 * Runs one scripted experiment on a live machine, a step per `tick`, and prints a report. Stage 0
 * waits for the anchor and, for arms that need it, the wheel's gate; `act` then pushes the first
 * input and moves to stage 1. From there `tick` plays the combination, takes the panel samples as
 * their offsets come up, and returns true once the report is out. Input goes through the link's
 * inbox, so it reaches the wheel only when the queue is drained.
 */
#include "probe.h"

#include <fmt/format.h>

#include "collect.h"
#include "digest.h"
#include "files.h"
#include "framebuffer.h"
#include "headless.h"
#include "measurement.h"

namespace emu {

using dravenna::WHEEL_MENU;
using dravenna::WHEEL_SELECT;
using dravenna::WheelEvent;

std::string_view probe_word(Probe probe) {
  switch (probe) {
    case Probe::Menu: return "menu";
    case Probe::MenuControl: return "menu-control";
    case Probe::Combo: return "combo";
    case Probe::ComboControl: return "combo-control";
  }
  return {};
}

Probing::Probing(const Config& config)
    : mode(config.probe),
      shots(config.shots),
      arm(config.probe ? probe_word(*config.probe) : ""),
      samples(config.samples.empty() ? std::vector<uint64_t>(PROBE_SAMPLES.begin(), PROBE_SAMPLES.end())
                                     : config.samples) {}

void Probing::sample(const dravenna::Machine& machine, const std::string& label) {
  if (!machine.mem.bcm) return;
  const dravenna::Bcm& bcm = *machine.mem.bcm;
  // One buffer serves both surfaces, so the front's digest and PNG must be done before the back is
  // read over it.
  std::vector<uint8_t> picture(FB_BYTES);
  ProbeSample row{label, machine.executed, machine.mem.usec};
  row.front_nonblack = read_framebuffer(bcm, FB_FRONT, picture);
  row.front_digest = panel_digest(picture);
  write_sample(shots, fmt::format("probe-{}-{}.png", arm, label), picture);
  row.back_nonblack = read_framebuffer(bcm, FB_BACK, picture);
  row.back_digest = panel_digest(picture);
  write_sample(shots, fmt::format("probe-{}-{}-back.png", arm, label), picture);
  panel.push_back(std::move(row));
}

void Probing::act(dravenna::Machine& machine, Link& link, const Config& config, std::ostream& out) {
  const uint64_t now = machine.executed;
  act_at = now;
  out << fmt::format("probe [{}]: acting at {} instructions, {} µs simulated (anchor {}, gate {})\n", arm, now,
                     machine.mem.usec, config.probe_at, gate_open(machine) ? "open" : "shut");
  if (config.ablate_pmu) {
    // Taken before `emplace`, which destroys the old PMU and its count with it, and creates one
    // where there was none.
    const uint64_t reads = machine.mem.pmu ? machine.mem.pmu->reads : 0;
    machine.mem.pmu.emplace();
    out << fmt::format("probe [{}]: --ablate=pmu — the PCF50605 has been replaced with a factory-fresh one at {}, "
                       "discarding the state {} reads' worth of traffic had put in it. This is the state a RESTORED "
                       "machine runs with.\n",
                       arm, now, reads);
  }
  sample(machine, "before");
  // The control arm for the menu click pushes nothing, but is sampled and reported the same way.
  if (mode != Probe::MenuControl) {
    link.push(WheelEvent::touch());
    link.push(WheelEvent::button(WHEEL_SELECT, true));
    link.push(WheelEvent::button(WHEEL_SELECT, false));
    link.push(WheelEvent::release());
  }
  stage = 1;
}

void Probing::combination(const dravenna::Machine& machine, Link& link) {
  const uint64_t now = machine.executed;
  // Both edges are timed from `act_at`, not from the tick that sees them. If one late tick passes
  // both, press and release are queued together and `drain` still spaces them by the click gap.
  const uint64_t at = act_at + COMBO_AFTER;
  if (!combo_down && now >= at) {
    combo_down = true;
    // Two presses, as a thumb makes them; the wheel ORs them into one frame.
    if (mode == Probe::Combo) link.push(WheelEvent::button(WHEEL_MENU, true));
    // Pressed in both arms, so ComboControl holds SELECT alone.
    link.push(WheelEvent::button(WHEEL_SELECT, true));
    sample(machine, "combo-down");
  }
  if (combo_down && !combo_up && now >= at + COMBO_HOLD) {
    combo_up = true;
    link.push(WheelEvent::button(WHEEL_MENU, false));
    link.push(WheelEvent::button(WHEEL_SELECT, false));
    sample(machine, "combo-up");
  }
}

bool Probing::tick(dravenna::Machine& machine, Link& link, const Config& config, std::ostream& out) {
  if (!mode) return false;
  const uint64_t now = machine.executed;
  if (stage == 0) {
    const bool gate = gate_open(machine);
    // An anchor of 1,500,000,000 gives up past 1,900,000,000. The saturating sum keeps a huge
    // anchor from wrapping to a small limit and giving up at once.
    if (needs_gate() && now > saturating_add(config.probe_at, GATE_BOUND) && !gate) {
      const auto& wheel = machine.mem.clickwheel;
      out << fmt::format("probe [{}]: ABANDONED at {} — the wheel's `0x052a` reporting gate never opened within "
                         "400 M instructions of the anchor {}. {} `0x052a` commands seen, last {}. Every event would "
                         "have been suppressed, so no input was pushed.\n",
                         arm, now, config.probe_at, wheel ? wheel->set_commands : 0,
                         wheel ? last_set_text(wheel->last_set) : "None");
      sample(machine, "gate-shut");
      out << report(machine, link);
      return true;
    }
    if (now < config.probe_at || (needs_gate() && !gate)) return false;
    act(machine, link, config, out);
    return false;
  }
  if (is_combo()) combination(machine, link);
  // Checked before sampling, so the report comes at the earliest on the tick after the last
  // sample.
  if (next >= samples.size()) {
    out << report(machine, link);
    return true;
  }
  // One sample at most per tick, in list order; an offset of 250,000,000 is labelled `plus250M`.
  if (now >= saturating_add(act_at, samples[next])) {
    sample(machine, fmt::format("plus{}M", samples[next] / 1'000'000));
    ++next;
  }
  return false;
}

std::string Probing::report(const dravenna::Machine& machine, Link& link) const {
  // The clock values are left at zero because no wall or session time from `s` is printed.
  const Stats s = collect(machine, {}, {act_at, 0}, {});
  const QueueFigures queue = queue_figures(link);
  std::string r = fmt::format("probe [{}]: {} instructions after acting\n", arm, machine.executed - act_at);
  // Width 7 includes the `0b`, so a mask of 1 prints as 0b00001.
  r += fmt::format("  wheel: buttons {:#07b}, {} frames posted, {} dropped, {} suppressed\n", s.buttons,
                   s.frames_posted, s.frames_dropped, s.frames_suppressed);
  r += fmt::format("  queue: {} left, {} dropped\n", queue.left, queue.dropped);
  r += fmt::format("  co-processor this session: {} commands kicked, {} frame updates\n", s.bcm_commands,
                   s.bcm_frames);
  if (const auto& bcm = machine.mem.bcm)
    r += fmt::format("  co-processor halfwords written this session: {} ({} read)\n", bcm->halfwords_written,
                     bcm->halfwords_read);
  r += arrival_lines(s);
  r += "  the panel at 0x000e0000 (front) and 0x00106000 (back), and the clock at each:\n";
  for (const ProbeSample& p : panel) {
    // Changes are marked against the first row, not the one before. `front` is valid here because
    // the loop only runs when `panel` has rows.
    r += fmt::format("    {:<12} @{:<12} {:>10.3f} s  front {:>6} {:016x}  back {:>6} {:016x}{}{}\n", p.label, p.at,
                     p.usec / 1'000'000.0, p.front_nonblack, p.front_digest, p.back_nonblack, p.back_digest,
                     p.front_digest != panel.front().front_digest ? "  FRONT CHANGED" : "",
                     p.back_digest != panel.front().back_digest ? "  BACK CHANGED" : "");
  }
  return r;
}

}  // namespace emu
