#include "session.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "build.h"
#include "collect.h"
#include "drain.h"
#include "files.h"
#include "framebuffer.h"
#include "headless.h"
#include "power_cycle.h"
#include "probe.h"
#include "selftest.h"
#include "snapshot_file.h"

namespace emu {

using dravenna::Machine;
using dravenna::Stop;

namespace {

bool window_less(const Config& c) { return c.selftest || c.headless || c.probe || c.power_cycle_at; }

// One power cycle's own state; the machine and everything here belong to
// the emulator thread alone.
class Session {
 public:
  Session(const Config& config, Link& link, bool first, Host& host, Machine& machine)
      : config_(config), link_(link), first_(first), host_(host), m_(machine), selftest_(config.shots),
        probing_(config) {}

  Outcome run();

 private:
  bool restore();
  void check_clock();
  std::optional<Outcome> measure(Stop stop);
  void write_snapshot();
  void refresh_panel();
  std::optional<Outcome> publish(Stop stop, const Stats& stats, size_t queued, bool refreshed);
  Outcome stopped_on_its_own(const std::string& reason);

  const Config& config_;
  Link& link_;
  const bool first_;
  Host& host_;
  Machine& m_;

  bool restored_ = false;
  Clock::time_point started_;
  uint32_t usec_from_snapshot_ = 0;
  std::optional<Origin> base_;
  uint64_t next_at_ = 0;
  Clock::time_point last_fb_;
  std::vector<uint8_t> picture_ = std::vector<uint8_t>(FB_BYTES, 0);
  uint64_t fb_seq_ = 0;
  uint32_t shown_count_ = 0;
  uint32_t other_count_ = 0;
  std::optional<std::pair<uint32_t, uint32_t>> first_counts_;
  bool shown_moved_ = false;
  bool other_moved_ = false;
  bool want_snapshot_ = false;
  bool entered_ = false;
  SelfTest selftest_;
  Probing probing_;
};

bool Session::restore() {
  const auto& path = *config_.snapshot;
  const auto image = read_snapshot(path);
  if (!image) return false;
  if (!m_.restore(*image)) {
    *host_.err << fmt::format("{}: not a valid snapshot; cold-booting\n", shown(path));
    return false;
  }
  return true;
}

// The run loop keeps usec = executed / instr_per_usec + slept_usec; a
// snapshot that does not carry all three would make the clock jump.
void Session::check_clock() {
  dravenna::Memory& mem = m_.mem;
  const uint32_t want = uint32_t(m_.executed / std::max<uint64_t>(m_.instr_per_usec, 1)) + mem.slept_usec;
  if (want == mem.usec) {
    *host_.err << fmt::format(
        "restore: the simulated clock round-trips — {} µs, and `executed / {} + slept_usec` agrees, so the next "
        "instruction will not move it.\n",
        mem.usec, m_.instr_per_usec);
  } else {
    *host_.err << fmt::format(
        "restore: THE SIMULATED CLOCK DOES NOT ROUND-TRIP — the snapshot says {} µs and the next instruction will "
        "recompute it as {} µs, a step of {} µs. `slept_usec` is not being carried.\n",
        mem.usec, want, int64_t{want} - int64_t{mem.usec});
  }
}

Outcome Session::run() {
  link_.inbox.with([](Inbox& in) { in.events.clear(); });  // pressed at a machine that no longer exists
  // What the snapshot path holds decides whether it is restored and whether
  // it may be written; a path that holds anything but a snapshot is neither.
  bool snapshot_writable = false;
  if (first_ && config_.snapshot) {
    const SnapshotPlace place = judge_snapshot(config_);
    if (place.kind == SnapshotPlace::Kind::Refused) *host_.err << place.refusal << '\n';
    snapshot_writable = place.kind != SnapshotPlace::Kind::Refused;
    if (!config_.cold && place.kind != SnapshotPlace::Kind::Missing && snapshot_writable) restored_ = restore();
  }
  if (restored_) {
    if (config_.clock_v3) {
      m_.mem.slept_usec = 0;
      *host_.err << "--clock-v3: the sleep accumulator has been zeroed — this run reproduces the pre-2026-08-14 "
                    "snapshot format\n";
    }
    check_clock();
    // A snapshot does not carry the service registry; without it the
    // firmware stops drawing at its next service lookup.
    if (m_.mem.bcm) m_.mem.bcm->registry = true;
  }
  link_.out.with([&](Out& o) { o.phase = restored_ ? Phase::running() : Phase::booting(config_.snap_at); });

  started_ = host_.now();
  usec_from_snapshot_ = m_.mem.usec;
  next_at_ = m_.executed;
  last_fb_ = started_;
  want_snapshot_ = !restored_ && snapshot_writable;
  entered_ = restored_;

  for (;;) {
    if (link_.quitting()) return Outcome::Quit;
    // Commands before input: a click queued behind a power-off goes with the machine.
    if (const auto cmd = take_command(link_)) {
      if (*cmd == Cmd::PowerOff) return Outcome::PoweredOff;
      if (*cmd == Cmd::PowerCycle) return Outcome::ColdBoot;
    }
    const size_t queued = drain(m_, link_, next_at_, config_.click_gap);

    Stop stop;
    if (entered_) {
      stop = m_.run(SLICE);
    } else {
      entered_ = true;
      const uint32_t args[4] = {0, 0, 0, 0};
      stop = m_.call_with(0, args, SLICE);
    }

    if (const auto ended = measure(stop)) return *ended;
    if (want_snapshot_ && m_.executed >= config_.snap_at) write_snapshot();
    if (!base_) {
      base_ = Origin{m_.executed, m_.mem.usec};
      if (restored_)
        *host_.err << fmt::format("restore: {} µs at the restore point, {} µs one slice later.\n", usec_from_snapshot_,
                                  m_.mem.usec);
    }
    const Clock::time_point now = host_.now();
    const Stats stats = collect(m_, started_, *base_, now);
    const bool refresh = float(seconds_between(last_fb_, now)) > REFRESH_SECS;
    if (refresh) {
      last_fb_ = now;
      refresh_panel();
    }
    if (const auto ended = publish(stop, stats, queued, refresh)) return *ended;
  }
}

// The scripted measurements, in their order; the first to finish ends the run.
std::optional<Outcome> Session::measure(Stop stop) {
  if (auto announcement = power_cycle_due(config_, m_, first_)) {
    *host_.out << *announcement << std::flush;
    return Outcome::ColdBoot;
  }
  bool over = false;
  if (config_.headless && headless_due(m_, stop, *config_.headless)) {
    *host_.out << headless_report(m_, stop, seconds_between(started_, host_.now()));
    over = true;
  }
  // A cold first boot reaches its snapshot point before the self-test begins.
  if (!over && config_.selftest && !want_snapshot_) over = selftest_.tick(m_, link_, config_.selftest_control, *host_.out);
  if (!over) over = probing_.tick(m_, link_, config_, *host_.out);
  if (!over) return std::nullopt;
  host_.out->flush();
  link_.request_quit();
  return Outcome::Quit;
}

void Session::write_snapshot() {
  want_snapshot_ = false;
  const auto& path = *config_.snapshot;
  // The path is judged again: it may have changed in the minute since the start.
  if (const SnapshotPlace place = judge_snapshot(config_); place.kind == SnapshotPlace::Kind::Refused) {
    *host_.err << place.refusal << '\n';
  } else {
    const auto image = m_.snapshot();
    make_folders(path.parent_path());
    if (auto written = emu::write_snapshot(path, image); written)
      *host_.err << fmt::format("snapshot -> {} ({} bytes)\n", shown(path), image.size());
    else
      *host_.err << fmt::format("snapshot {}: {}\n", shown(path), written.error());
  }
  link_.out.with([](Out& o) { o.phase = Phase::running(); });
}

void Session::refresh_panel() {
  const uint32_t shown_addr = link_.out.with([](const Out& o) { return o.fb_addr; });
  const uint32_t other_addr = shown_addr == FB_FRONT ? FB_BACK : FB_FRONT;
  ++fb_seq_;
  shown_count_ = 0;
  other_count_ = 0;
  if (const auto& bcm = m_.mem.bcm) {
    shown_count_ = read_framebuffer(*bcm, shown_addr, picture_);
    other_count_ = count_nonzero(*bcm, other_addr);
  } else {
    std::fill(picture_.begin(), picture_.end(), 0);
  }
  if (!first_counts_) {
    first_counts_ = {shown_count_, other_count_};
  } else {
    shown_moved_ = shown_moved_ || shown_count_ != first_counts_->first;
    other_moved_ = other_moved_ || other_count_ != first_counts_->second;
  }
}

std::optional<Outcome> Session::publish(Stop stop, const Stats& stats, size_t queued, bool refreshed) {
  const bool stopped = stop.kind != Stop::Kind::BudgetExhausted && stop.kind != Stop::Kind::Idle;
  const std::string reason = stopped ? fmt::format("{} at {} instructions", stop.fmt(), m_.executed) : "";
  link_.out.with([&](Out& o) {
    const uint64_t dropped = o.stats.input_dropped;
    o.stats = stats;
    o.stats.input_dropped = dropped;
    o.stats.queued = queued;
    if (refreshed) {
      o.fb.swap(picture_);  // the next refresh writes every byte of what comes back
      o.fb_nonzero = shown_count_;
      o.fb_other_nonzero = other_count_;
      o.fb_other_moved = other_moved_;
      o.fb_shown_moved = shown_moved_;
      o.fb_seq = fb_seq_;
    }
    // The boot is over at the snapshot point, whether or not one was written.
    if (m_.executed >= config_.snap_at && o.phase == Phase::booting(config_.snap_at)) o.phase = Phase::running();
    if (stopped) o.phase = Phase::stopped(reason);
  });
  if (!stopped) return std::nullopt;
  if (window_less(config_)) return stopped_on_its_own(reason);
  return wait_after_stop(link_, host_);
}

// No window-less run sends a power command, so one whose machine stops
// says what it has measured and ends rather than waiting for ever.
Outcome Session::stopped_on_its_own(const std::string& reason) {
  std::ostream& out = *host_.out;
  out << fmt::format("window-less run ended: the machine stopped on its own ({}).\n", reason);
  if (config_.selftest && selftest_.stage > 0) out << selftest_.report(m_, link_);
  if (probing_.mode && probing_.stage > 0) out << probing_.report(m_, link_);
  out.flush();
  link_.request_quit();
  return Outcome::Quit;
}

}  // namespace

std::optional<Cmd> take_command(Link& link) {
  return link.inbox.with([](Inbox& in) -> std::optional<Cmd> {
    if (in.cmds.empty()) return std::nullopt;
    const Cmd cmd = in.cmds.front();
    in.cmds.pop_front();
    return cmd;
  });
}

Outcome session(const Config& config, Link& link, bool first, Host& host) {
  auto built = build(config);
  if (!built) {
    link.out.with([&](Out& o) {
      o.phase = Phase::stopped(built.error());
      o.unbuilt = true;
    });
    return Outcome::Quit;
  }
  // The machine is dropped when the session returns: registers, SDRAM, the
  // co-processor and the open working drive; then its hold on the drive.
  Built machine = std::move(built.value());
  return Session(config, link, first, host, *machine.machine).run();
}

bool wait_for_power(Link& link, Host& host) {
  link.out.with([](Out& o) {
    o.phase = Phase::off();
    std::fill(o.fb.begin(), o.fb.end(), 0);
    o.fb_nonzero = 0;
    ++o.fb_seq;
    o.stats = Stats{};
  });
  for (;;) {
    host.sleep(POWER_POLL);
    if (link.quitting()) return false;
    const auto cmd = take_command(link);
    if (cmd == Cmd::PowerOn || cmd == Cmd::PowerCycle) return true;
  }
}

Outcome wait_after_stop(Link& link, Host& host) {
  for (;;) {
    host.sleep(POWER_POLL);
    if (link.quitting()) return Outcome::Quit;
    const auto cmd = take_command(link);
    if (cmd == Cmd::PowerOff) return Outcome::PoweredOff;
    if (cmd == Cmd::PowerOn || cmd == Cmd::PowerCycle) return Outcome::ColdBoot;
  }
}

void run(const Config& config, Link& link, Host& host) {
  bool first = true;
  for (;;) {
    const Outcome outcome = session(config, link, first, host);
    if (outcome == Outcome::Quit) return;
    if (outcome == Outcome::PoweredOff && !wait_for_power(link, host)) return;
    first = false;
  }
}

void run(const Config& config, Link& link) {
  Host host = Host::system();
  run(config, link, host);
}

}  // namespace emu
