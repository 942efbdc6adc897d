// The emulator thread's loop, run on the test's thread with a scripted host:
// phases, the snapshot written once and restored, power commands, stops,
// the published panel and input, and the window-less runs end to end.
#include "session.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "build.h"
#include "emu_files.h"
#include "probe.h"
#include "scripted_host.h"

namespace emu {
namespace {

namespace fs = std::filesystem;
using dravenna::WheelEvent;
using testing::EmuFiles;
using testing::LOST_ROM;
using testing::ScriptedHost;

// One clock reading as the window would have seen it. The count is the published one, so it stands
// for the slice finished before the reading, not the one about to run.
struct Seen {
  Phase phase;
  uint64_t executed;
};

// Runs the thread body to its end, noting the phase at every clock reading.
struct ThreadRun {
  // Declared before the scripted host, which is initialised with a reference to this link; members
  // are built in declaration order, so swapping the two would bind that reference through an empty
  // pointer.
  std::shared_ptr<Link> link = Link::create();
  ScriptedHost sh{*link};
  std::vector<Seen> seen;
  std::function<void(const Out&)> user;  // acts on what the window would see

  // Blocks until the loop ends. The hook is installed here, while a test sets user and sh.on_sleep
  // beforehand; with on_sleep unset, the first poll of a waiting machine requests quit. The hook
  // captures this, so a ThreadRun must stay where it is during the run.
  void operator()(const Config& config) {
    sh.on_now = [this] {
      const Out o = link->out.copy();
      seen.push_back({o.phase, o.stats.executed});
      if (user) user(o);
    };
    Host host = sh.host();
    run(config, *link, host);
    // The script's caps, 2,000 readings and 50 sleeps, turn an endless loop into a failure here
    // instead of a hung test.
    EXPECT_FALSE(sh.ran_away) << "the loop ran past its script";
  }
  Out out() const { return link->out.copy(); }
  std::string first_line() const { return sh.out.str().substr(0, sh.out.str().find('\n') + 1); }
};

// Expected text for a clock that agrees with itself. The clock runs at five instructions per
// microsecond, so a restore at 500,000 instructions gives 100,000 µs, and a slice of 250,000 adds
// 50,000.
std::string restore_lines(uint32_t usec, uint32_t later) {
  return fmt::format(
      "restore: the simulated clock round-trips — {} µs, and `executed / 5 + slept_usec` agrees, so the next "
      "instruction will not move it.\nrestore: {} µs at the restore point, {} µs one slice later.\n",
      usec, usec, later);
}

TEST(Session, ColdBootWritesTheSnapshotOnceAndLaterRunsRestoreIt) {
  EmuFiles files("snapshot");
  Config config = files.config;
  const fs::path snap = files.dir / "cache" / "idle.snap";
  config.snapshot = snap;
  // Two slices to the snapshot and four to the fingerprint. Both are multiples of the
  // 250,000-instruction slice, so they are met exactly and the counts below need no rounding.
  config.snap_at = 500'000;
  config.headless = 1'000'000;

  {
    ThreadRun cold;
    cold(config);
    ASSERT_TRUE(fs::exists(snap)) << cold.sh.err.str();
    EXPECT_EQ(cold.sh.err.str(), fmt::format("snapshot -> {} ({} bytes)\n", snap.string(), fs::file_size(snap)));
    EXPECT_EQ(cold.first_line(), "headless: BudgetExhausted after 1000000 instructions\n");
    ASSERT_FALSE(cold.seen.empty());
    // Booting until the slice that reaches the snapshot point, then Running.
    std::vector<Phase> phases;
    // Collapses runs of equal phases, so the comparison below checks their order and that none
    // returns, without depending on how many readings each one lasted.
    for (const Seen& s : cold.seen) {
      if (phases.empty() || phases.back() != s.phase) phases.push_back(s.phase);
      if (s.phase == Phase::booting(500'000)) {
        EXPECT_LT(s.executed, 500'000u);
      }
    }
    EXPECT_EQ(phases, (std::vector<Phase>{Phase::booting(500'000), Phase::running()}));
    EXPECT_EQ(cold.out().phase, Phase::running());
    EXPECT_TRUE(cold.link->quitting()) << "a finished measurement sets quit";
  }
  {
    ThreadRun restored;
    restored(config);
    // Comparing the whole stream is what shows that no second snapshot was made, since writing one
    // would add a line.
    EXPECT_EQ(restored.sh.err.str(), restore_lines(100'000, 150'000)) << "no second snapshot";
    EXPECT_EQ(restored.seen.front().phase, Phase::running()) << "never Booting";
    EXPECT_EQ(restored.first_line(), "headless: BudgetExhausted after 1000000 instructions\n");
    // The fingerprint ends the run before the last slice is published.
    const Stats s = restored.out().stats;
    // This run starts at 500,000 and makes two slices. The second reaches 1,000,000 and ends it
    // unpublished, so the last figures are those of the first slice, at 750,000. That slice is
    // also the baseline of the two counters ending in _here, hence their zeros.
    EXPECT_EQ(s.executed, 750'000u) << "counts on from the snapshot's";
    EXPECT_EQ(s.executed_here, 0u) << "counted from the end of the first slice";
    EXPECT_EQ(s.sim_usec_here, 0u);
    EXPECT_EQ(s.sim_usec, 150'000u);
    EXPECT_EQ(s.bcm_frames, 0u) << "a restored co-processor counts from the restore";
  }
  {
    ThreadRun below;
    Config c = config;
    // The count is checked only after a slice has run. Even a target long passed therefore costs
    // one slice: 500,000 + 250,000 = 750,000.
    c.headless = 100;  // below the snapshot's count: the fingerprint follows the first slice
    below(c);
    EXPECT_EQ(below.first_line(), "headless: BudgetExhausted after 750000 instructions\n");
  }
  {
    ThreadRun ignoring;
    Config c = config;
    // With cold set, the valid snapshot on disk is neither read nor kept: the run boots from the
    // start and writes the file again at the snapshot point.
    c.cold = true;
    ignoring(c);
    EXPECT_EQ(ignoring.seen.front().phase, Phase::booting(500'000));
    EXPECT_EQ(ignoring.sh.err.str(), fmt::format("snapshot -> {} ({} bytes)\n", snap.string(), fs::file_size(snap)));
  }
}

// A snapshot whose sleep accumulator disagrees with its clock, as one made
// before the accumulator was carried would.
TEST(Session, RestoreSaysWhetherTheClockRoundTrips) {
  EmuFiles files("clock");
  const fs::path snap = files.dir / "idle.snap";
  {
    auto built = build(files.config);
    ASSERT_TRUE(built.has_value()) << built.error();
    auto& m = *built.value().machine;
    const uint32_t args[4] = {0, 0, 0, 0};
    // Runs the machine directly, without the session loop: 250,000 instructions at five per
    // microsecond bring the clock to 50,000 µs, checked here because the expected messages are
    // built on that number.
    m.call_with(0, args, 250'000);
    ASSERT_EQ(m.mem.usec, 50'000u);
    // Changed behind the clock's back: usec stays at 50,000, while the next instruction recomputes
    // it as 250,000 / 5 + 7 = 50,007. The image saved next carries that disagreement.
    m.mem.slept_usec = 7;
    const auto image = m.snapshot();
    EmuFiles::write(snap, image);
  }
  struct Case {
    bool clock_v3;
    std::string err;
  };
  // As saved, the 7 µs survive into the next slice: 500,000 / 5 + 7 = 100,007. With clock_v3 the
  // accumulator is zeroed first, so the two values agree and the usual restore lines follow the
  // notice.
  const Case cases[] = {
      {false,
       "restore: THE SIMULATED CLOCK DOES NOT ROUND-TRIP — the snapshot says 50000 µs and the next instruction will "
       "recompute it as 50007 µs, a step of 7 µs. `slept_usec` is not being carried.\n"
       "restore: 50000 µs at the restore point, 100007 µs one slice later.\n"},
      {true,
       "--clock-v3: the sleep accumulator has been zeroed — this run reproduces the pre-2026-08-14 snapshot format\n" +
           restore_lines(50'000, 100'000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clock_v3 ? "clock-v3" : "as saved");
    Config config = files.config;
    config.snapshot = snap;
    config.clock_v3 = c.clock_v3;
    // Two slices after the restore at 250,000. The first has to complete for the line that reports
    // the clock one slice later.
    config.headless = 750'000;
    ThreadRun r;
    r(config);
    EXPECT_EQ(r.sh.err.str(), c.err);
    EXPECT_EQ(r.first_line(), "headless: BudgetExhausted after 750000 instructions\n");
  }
}

// A cold boot that passes its snapshot point at 250 000 instructions and
// reports at 500 000, with its snapshot at `snapshot`.
Config snapshot_run(const EmuFiles& files, const fs::path& snapshot) {
  Config config = files.config;
  config.snapshot = snapshot;
  config.snap_at = 250'000;
  config.headless = 500'000;
  return config;
}

TEST(Session, SnapshotsThatCannotBeUsed) {
  EmuFiles files("badsnap");
  const fs::path snap = files.dir / "idle.snap";
  // The expected text is a function because it contains the size of the file the run is going to
  // write; it may only be called afterwards. The preparation is deferred too, as the cases share
  // one path.
  struct Case {
    const char* what;
    std::function<void()> prepare;
    std::function<std::string()> err;
    bool kept = false;  // the path holds afterwards what it held before
  };
  const auto left_alone = [&](const char* why) {
    return fmt::format("{} {}: it is left as it is, and this run writes no snapshot.\n", snap.string(), why);
  };
  // What decides is whether anything would be lost. A file that begins with the snapshot's
  // eight-byte mark may be replaced even though the machine refuses it, and so may an empty one.
  // Other contents, or a folder, are kept, and the run goes on without a snapshot.
  const Case cases[] = {
      {"an image the machine refuses: cold boot, then written anew",
       [&] { EmuFiles::write(snap, {'I', 'P', 'O', 'D', 'S', 'N', 'P', '4', 0xAB}); },
       [&] {
         return fmt::format("{0}: not a valid snapshot; cold-booting\nsnapshot -> {0} ({1} bytes)\n", snap.string(),
                            fs::file_size(snap));
       }},
      {"an empty file: cold boot, then written",
       [&] { EmuFiles::write(snap, {}); },
       [&] {
         return fmt::format("{0}: not a valid snapshot; cold-booting\nsnapshot -> {0} ({1} bytes)\n", snap.string(),
                            fs::file_size(snap));
       }},
      // Any file used to be read whole and then replaced by the snapshot.
      {"a file that is no snapshot: cold boot, and the file is kept",
       [&] { EmuFiles::write(snap, std::vector<uint8_t>(4096, 0xAB)); },
       [&] { return left_alone("is not a snapshot (it does not begin with \"IPODSNP4\")"); }, true},
      {"a folder: cold boot, nothing written", [&] { fs::create_directories(snap); },
       [&] { return left_alone("is a folder, not a file"); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The previous case leaves a file behind, and the folder case could not create its directory
    // on top of one.
    fs::remove_all(snap);
    c.prepare();
    // Evaluated before and after the run. A folder yields a fixed word, so for that case the
    // comparison shows only that the path is still a folder.
    const auto held = [&] { return fs::is_directory(snap) ? std::string("a folder") : EmuFiles::read(snap); };
    const std::string before = held();
    ThreadRun r;
    r(snapshot_run(files, snap));
    EXPECT_EQ(r.sh.err.str(), c.err());
    if (c.kept) {
      EXPECT_EQ(held(), before);
    }
    EXPECT_EQ(r.seen.front().phase, Phase::booting(250'000));
    EXPECT_EQ(r.out().phase, Phase::running());
    EXPECT_EQ(r.first_line(), "headless: BudgetExhausted after 500000 instructions\n");
  }
}

// A --snapshot= that named the reference drive or the NOR dump (directly or
// through a link) used to be read whole and replaced by the snapshot.
TEST(Session, NoFileButASnapshotIsEverWrittenOver) {
  EmuFiles files("notsnap");
  const fs::path notes = files.dir / "notes.txt", link = files.dir / "link-to-drive";
  EmuFiles::write(notes, {'m', 'i', 'n', 'e'});
  fs::create_symlink(files.config.disk, link);
  // The flash and disk images are also what each of these runs boots from, so overwriting one
  // would spoil the later rounds too. The link is read through to the drive, and the four-byte
  // note is shorter than a snapshot's mark.
  for (const fs::path& named : {files.config.flash, files.config.disk, link, notes}) {
    SCOPED_TRACE(named.string());
    const std::string before = EmuFiles::read(named);
    ThreadRun r;
    r(snapshot_run(files, named));
    EXPECT_EQ(EmuFiles::read(named), before);
    EXPECT_NE(r.sh.err.str().find(named.string() + " is "), std::string::npos) << r.sh.err.str();
    EXPECT_NE(r.sh.err.str().find("this run writes no snapshot."), std::string::npos) << r.sh.err.str();
    EXPECT_EQ(r.first_line(), "headless: BudgetExhausted after 500000 instructions\n") << "the run goes on";
  }
  // Reading through the path cannot tell a link from a copy of the drive put in its place; this
  // can.
  EXPECT_TRUE(fs::is_symlink(link));
}

TEST(Session, PowerCommands) {
  EmuFiles files("power");
  Config config = files.config;  // the window's mode: nothing ends the run but quit
  // Without a snapshot path this only sets where Booting ends: the readings at 0 and 250,000
  // instructions are Booting, the one at 500,000 is Running. The value in the phase also
  // identifies the second boot below.
  config.snap_at = 400'000;
  ThreadRun r;
  r.link->command(Cmd::PowerOn);  // already on: consumed, nothing happens
  bool off_seen = false;
  bool second_started = false;
  r.user = [&](const Out& o) {
    if (!off_seen && o.stats.executed == 500'000) {
      // Twenty events are more than two slices can take at nine each, so if they outlived the
      // machine some would still be queued after the new one's first slice, where the count is
      // checked.
      for (int i = 0; i < 20; ++i) r.link->push(WheelEvent::touch());  // die with the machine
      r.link->command(Cmd::PowerOff);
    }
    if (off_seen && o.phase == Phase::booting(400'000)) second_started = true;
    if (off_seen && o.stats.executed == 250'000) {  // what the new machine's first slice published
      EXPECT_EQ(o.stats.queued, 0u) << "events queued before the power-off were discarded";
      EXPECT_EQ(o.stats.executed_here, 0u);
      r.link->request_quit();
    }
  };
  // Reached only while the machine is off. The first poll checks the blanked state and queues two
  // commands; one command is taken per poll, so the second poll does nothing here and lets the
  // loop reach the PowerCycle.
  r.sh.on_sleep = [&] {
    const Out o = r.out();
    if (!off_seen) {
      off_seen = true;
      EXPECT_EQ(o.phase, Phase::off());
      EXPECT_EQ(o.fb, std::vector<uint8_t>(FB_BYTES, 0));
      EXPECT_EQ(o.fb_nonzero, 0u);
      // Turning the power off resets every published figure to its default, so the window shows
      // nothing of the dropped machine.
      EXPECT_EQ(o.stats, Stats{});
      EXPECT_EQ(o.fb_other_nonzero, 0u);
      r.link->command(Cmd::PowerOff);  // already off: consumed and ignored
      r.link->command(Cmd::PowerCycle);
    }
  };
  r(config);
  EXPECT_TRUE(off_seen);
  EXPECT_TRUE(second_started) << "PowerCycle while off boots cold";
  EXPECT_TRUE(r.link->quitting());
  EXPECT_EQ(r.link->inbox.with([](const Inbox& in) { return in.cmds.size(); }), 0u);
  EXPECT_EQ(r.sh.sleeps, 2) << "one poll for the ignored PowerOff, one for the PowerCycle";
  EXPECT_EQ(r.sh.err.str(), "") << "no snapshot path, no snapshot";
  // The run's first session went past 250 000 although PowerOn was queued first.
  bool passed = false;
  // Uses the recorded readings, not the final state, because the run ends in the second machine,
  // whose last published count is lower.
  for (const Seen& s : r.seen) passed = passed || s.executed >= 500'000;
  EXPECT_TRUE(passed);
}

TEST(Session, AMachineThatStopsKeepsItsReasonUntilPowerCycled) {
  EmuFiles files("lost", LOST_ROM);
  ThreadRun r;
  int stops = 0;
  // The stopped machine is polled like one that is off. The phase is checked at both polls, the
  // second after a rebuild, so the reason must stay published while waiting and come out the same
  // again.
  r.sh.on_sleep = [&] {
    EXPECT_EQ(r.out().phase, Phase::stopped("Lost(83886080) at 1 instructions"));
    if (++stops == 1)
      r.link->command(Cmd::PowerCycle);
    else
      r.link->request_quit();
  };
  r(files.config);
  EXPECT_EQ(stops, 2) << "the power cycle built a new machine, which stopped alike";
  EXPECT_EQ(r.sh.out.str(), "");
}

TEST(Session, WindowLessRunsEndWhenTheMachineStops) {
  EmuFiles files("lostrun", LOST_ROM);
  struct Case {
    const char* what;
    std::function<void(Config&)> mode;
    std::string out;
    bool published = true;  // the fingerprint ends the run before the stop is published
  };
  // A lost machine makes the fingerprint due at once, so headless prints its report and leaves
  // before the phase is published. The probe and the self-test have not begun to act after 1
  // instruction, so the loop ends them with its own line.
  const Case cases[] = {
      {"headless", [](Config& c) { c.headless = 1'000'000; }, "headless: Lost(83886080) after 1 instructions\n", false},
      {"probe", [](Config& c) { c.probe = Probe::Menu; },
       "window-less run ended: the machine stopped on its own (Lost(83886080) at 1 instructions).\n"},
      {"self-test", [](Config& c) { c.selftest = true; },
       "window-less run ended: the machine stopped on its own (Lost(83886080) at 1 instructions).\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Config config = files.config;
    c.mode(config);
    ThreadRun r;
    r(config);
    EXPECT_EQ(r.first_line(), c.out);
    EXPECT_EQ(r.sh.sleeps, 0) << "nothing waits for a power command that no one sends";
    EXPECT_TRUE(r.link->quitting());
    if (c.published) {
      EXPECT_EQ(r.out().phase, Phase::stopped("Lost(83886080) at 1 instructions"));
    }
  }
}

TEST(Session, AMachineThatCannotBeBuiltEndsTheThread) {
  EmuFiles files("nobuild");
  Config config = files.config;
  config.flash = files.dir / "absent.bin";
  ThreadRun r;
  // Queued beforehand as a marker: a loop that went on waiting after the failed build would take
  // it. It is still in the inbox at the end, and no poll took place.
  r.link->command(Cmd::PowerCycle);
  r(config);
  EXPECT_EQ(r.out().phase, Phase::stopped(config.flash.string() + ": No such file or directory"));
  EXPECT_EQ(r.sh.sleeps, 0);
  EXPECT_EQ(r.link->inbox.with([](const Inbox& in) { return in.cmds.size(); }), 1u) << "commands are no longer read";
}

TEST(Session, PanelFollowsTheShownSurface) {
  EmuFiles files("panel");
  ThreadRun r;
  std::vector<Out> outs;
  r.user = [&](const Out& o) {
    if (o.stats.executed == 0) return;
    outs.push_back(o);
    // Changes the address through the link, as a window would, between two slices. The checks use
    // the fourth published state, a full slice later than the first one after the switch.
    if (outs.size() == 2) r.link->out.with([](Out& w) { w.fb_addr = FB_BACK; });
    if (outs.size() == 4) r.link->request_quit();
  };
  r(files.config);
  ASSERT_EQ(outs.size(), 4u);
  const Out& front = outs[1];
  EXPECT_EQ(front.fb_nonzero, 2560u) << "the ROM's 320 x 8 band";
  EXPECT_EQ(front.fb_other_nonzero, 0u);
  EXPECT_FALSE(front.fb_shown_moved);
  EXPECT_EQ(std::vector<uint8_t>(front.fb.begin(), front.fb.begin() + 3), (std::vector<uint8_t>{255, 255, 255}));
  // Index 8 * 320 * 3 = 7,680 is the first byte of row 8, since the published panel has three
  // bytes per pixel and no padding between rows.
  EXPECT_EQ(front.fb[8 * FB_W * 3], 0) << "row 8 is below the band";
  EXPECT_NE(outs[0].fb_seq, front.fb_seq);
  // The ROM drew only on the front surface, so after the switch the counts trade places: nothing
  // on the shown surface and 2,560 pixels on the other.
  const Out& back = outs[3];
  EXPECT_EQ(back.fb_nonzero, 0u);
  EXPECT_EQ(back.fb_other_nonzero, 2560u) << "the front surface is counted, not shown";
  EXPECT_TRUE(back.fb_shown_moved);
  EXPECT_TRUE(back.fb_other_moved);
  EXPECT_EQ(back.fb, std::vector<uint8_t>(FB_BYTES, 0));
}

TEST(Session, QueuedInputReachesTheWheel) {
  EmuFiles files("input");
  ThreadRun r;
  int slices = 0;
  r.user = [&](const Out& o) {
    if (o.stats.executed == 0) return;
    if (++slices == 1) {
      r.link->push(WheelEvent::touch());
      for (int i = 0; i < 3; ++i) r.link->push(WheelEvent::step(+1));
      r.link->push(WheelEvent::button(dravenna::WHEEL_SELECT, true));
      // Five events are already queued, so 96 - 5 = 91 of these fit and 9 are refused. Refused
      // events are lost, which is why the final position counts 91 steps back and not 100.
      for (int i = 0; i < 100; ++i) r.link->push(WheelEvent::step(-1));  // 91 fit below MAX_QUEUE
    }
    // The events were pushed after the first slice was published, so the second slice is the first
    // that can take any.
    if (slices == 3) {  // what the second slice published
      EXPECT_EQ(o.stats.queued, 96u - 9u) << "nine events per slice reach the script";
      EXPECT_EQ(o.stats.input_dropped, 9u) << "kept across publishing";
    }
    // At nine per slice the 96 events need eleven slices; thirty leaves a wide margin for the
    // queue to empty and the last frames to be posted.
    if (slices == 30) r.link->request_quit();
  };
  r(files.config);
  const Stats s = r.out().stats;
  EXPECT_EQ(s.queued, 0u);
  EXPECT_EQ(s.input_dropped, 9u);
  EXPECT_TRUE(s.touched);
  // Works out to 8. The added 96 keeps the left operand positive, because % on 3 - 91 would give a
  // negative result in C++. No release was queued, so the touch and the button stay on.
  EXPECT_EQ(s.position, (3 + 96 - 91) % 96) << "three steps forward, 91 back";
  EXPECT_EQ(s.buttons, dravenna::WHEEL_SELECT);
  EXPECT_EQ(s.frames_posted, 96u) << "the gate is open: one frame per event";
}

TEST(Session, ScriptedPowerCycleBootsASecondMachine) {
  EmuFiles files("cycle");
  Config config = files.config;
  // Set below the fingerprint's count, so the first machine is dropped before it can report. The
  // clock in the message follows from the count: 500,000 / 5 = 100,000 µs.
  config.power_cycle_at = 500'000;
  config.headless = 750'000;
  ThreadRun r;
  r(config);
  const std::string out = r.sh.out.str();
  EXPECT_EQ(out.substr(0, out.find('\n') + 1),
            "power cycle: cutting power at 500000 instructions, 100000 µs simulated, 2560 non-black on the panel. "
            "The machine is dropped here.\n");
  // This report belongs to the second machine, which counts from zero and has to pass 500,000
  // itself. It arrives at 750,000, so the power is cut once and not again at the same count.
  EXPECT_NE(out.find("\nheadless: BudgetExhausted after 750000 instructions\n"), std::string::npos) << out;
  EXPECT_EQ(r.seen.front().phase, Phase::booting(config.snap_at));
}

TEST(Session, ProbeActsAtItsAnchorAndSamplesBothSurfaces) {
  EmuFiles files("probe");
  Config config = files.config;
  config.probe = Probe::Menu;
  // Between two slice ends, so the probe acts at the next one, 750,000. Its samples then fall at
  // 1,750,000 and 2,750,000, and the report one slice later, at 3,000,000, which is 2,250,000
  // after acting.
  config.probe_at = 600'000;
  config.samples = {1'000'000, 2'000'000};
  ThreadRun r;
  r(config);
  const std::string out = r.sh.out.str();
  EXPECT_EQ(r.first_line(), "probe [menu]: acting at 750000 instructions, 150000 µs simulated (anchor 600000, gate open)\n");
  EXPECT_NE(out.find("probe [menu]: 2250000 instructions after acting\n"), std::string::npos) << out;
  // In the full loop the pushed events are drained to the wheel, whereas the same probe ticked by
  // hand leaves its four in the queue.
  EXPECT_NE(out.find("  queue: 0 left, 0 dropped\n"), std::string::npos) << out;
  EXPECT_NE(out.find("    plus2M       @2750000 "), std::string::npos) << out;
  for (const char* name : {"before", "plus1M", "plus2M"}) {
    EXPECT_TRUE(fs::exists(config.shots / fmt::format("probe-menu-{}.png", name))) << name;
    EXPECT_TRUE(fs::exists(config.shots / fmt::format("probe-menu-{}-back.png", name))) << name;
  }
  // The size of a 320 x 240 RGB PNG with stored, uncompressed data: 240 * (1 + 960) = 230,640
  // bytes of filtered rows, 20 for four stored-block headers, 6 for the zlib wrapper and 57 for
  // the signature and chunks. It does not depend on the picture.
  EXPECT_EQ(fs::file_size(config.shots / "probe-menu-before.png"), 230'723u);
}

// The whole input chain: the gesture is pushed through the link, drained
// onto the script and posted by the wheel, whose gate the ROM opened.
TEST(Session, SelfTestDrivesTheWheelAfterTheSnapshotPoint) {
  EmuFiles files("selftest");
  Config config = files.config;
  config.selftest = true;
  config.snapshot = files.dir / "idle.snap";
  // The first slice reaches this point and is spent on the snapshot, so the self-test first ticks
  // after the second, at 500,000. From there it needs 60,000,000 / 250,000 = 240 slices, well
  // within the script's 2,000 readings.
  config.snap_at = 250'000;
  ThreadRun r;
  r(config);
  const std::string out = r.sh.out.str();
  EXPECT_EQ(r.first_line(), "selftest [driving the wheel]: reporting enabled by the firmware at 500000 instructions\n")
      << "the first look comes after the snapshot was written";
  // One frame for each of the gesture's 40 events, and 36 steps forward from 0 give position 36.
  // None is suppressed, which shows that the gate was open before the first event arrived.
  EXPECT_NE(out.find("selftest: 60000000 instructions after the gate opened\n"
                     "  wheel: position 36, 40 frames posted, 39 dropped, 0 suppressed\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("  queue drained: 0 left, 0 dropped\n"), std::string::npos) << out;
  for (const char* name : {"before", "plus8M", "plus60M"})
    EXPECT_TRUE(fs::exists(config.shots / fmt::format("selftest-driven-{}.png", name))) << name;
}

}  // namespace
}  // namespace emu
