// The window-less measurements as state machines over hand-set machines:
// the headless fingerprint, the self-test and the probes, their stages, the
// input they push, the samples they write and their reports' exact text.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "build.h"
#include "digest.h"
#include "headless.h"
#include "measurement.h"
#include "probe.h"
#include "selftest.h"

namespace emu {
namespace {

namespace fs = std::filesystem;
using dravenna::Machine;
using dravenna::Stop;
using dravenna::WHEEL_MENU;
using dravenna::WHEEL_SELECT;
using dravenna::WheelEvent;

// Expected digest of an all-black panel, pinned as a literal. The one-white-pixel digest is
// computed through panel_digest() itself and would follow a change in that function; this constant
// would not, so such a change shows up as a failing report text.
constexpr const char* BLACK = "326e0739b4ae7325";

// Fixture whose machine executes nothing: each test writes the instruction count, clock and device
// counters by hand and then calls the code under test, so a tick at 65,000,000 instructions costs
// nothing. googletest builds a new fixture per test, so machine, link and stream start fresh.
struct Measured : ::testing::Test {
  std::unique_ptr<Machine> m = std::make_unique<Machine>(placeholder_app(), RAM_BASE, RAM_SIZE);
  std::shared_ptr<Link> link = Link::create();
  fs::path shots;
  std::ostringstream out;

  void SetUp() override {
    // Process id and test name keep parallel runs apart. The folder is only named and cleared
    // here, not created, so a test can take its absence as proof that no sample was written.
    shots = fs::temp_directory_path() / fmt::format("emu-reports-{}-{}", ::getpid(),
                                                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(shots);
    // Both devices are optional members. They are filled in here because most reports read them; a
    // test that needs a machine without them resets one or builds its own Machine.
    m->mem.bcm.emplace(BCM_BASE);
    m->mem.clickwheel.emplace(WHEEL_BASE);
  }
  void TearDown() override { fs::remove_all(shots); }

  // Flips the wheel's flag directly and leaves set_commands and last_set alone, so a report that
  // prints those still shows what the test itself put there.
  void gate(bool open) { m->mem.clickwheel->reporting = open; }
  std::vector<WheelEvent> inbox() {
    // Copies the events and leaves them queued. Nothing in these tests drains the link, so pushes
    // accumulate, and a later call sees the earlier events as well as the new ones.
    return link->inbox.with([](const Inbox& in) { return std::vector<WheelEvent>(in.events.begin(), in.events.end()); });
  }
  // Empties the stream after reading it, so the next expectation covers only what was printed
  // since the last call. An empty result therefore means that the ticks in between were silent.
  std::string printed() {
    std::string s = out.str();
    out.str("");
    return s;
  }
  // Expected digest after a test stores 0xFFFF in the first halfword of a surface: that 16-bit
  // pixel must expand to the bytes 255, 255, 255, with the rest of the panel zero.
  static std::string digest_with_white_pixel() {
    std::vector<uint8_t> rgb(FB_BYTES, 0);
    rgb[0] = rgb[1] = rgb[2] = 255;
    return fmt::format("{:016x}", panel_digest(rgb));
  }
};

TEST_F(Measured, HeadlessFingerprint) {
  m->executed = 12'345'678;
  // Each pair is reads, then writes, for one page. The report adds them over the pages: 3 + 1 = 4
  // reads and 4 + 0 = 4 writes.
  m->mem.unmapped[0x1000] = {3, 4};
  m->mem.unmapped[0x5000] = {1, 0};
  // The report counts the map's entries, not the hits in them: three keys give 3 buckets, although
  // the values add up to 12.
  m->novelty.emplace();
  (*m->novelty)[0x100] = 1;
  (*m->novelty)[0x110] = 2;
  (*m->novelty)[0x200] = 9;
  m->mem.bcm->commands = {1, 2};
  m->mem.bcm->frames = 7;
  m->mem.bcm->mem.set(FB_FRONT + 20, 0x1234);
  auto& w = *m->mem.clickwheel;
  w.set_commands = 2;
  w.last_set = std::pair<uint64_t, uint8_t>{1234, 1};
  w.frames_posted = 5;
  w.frames_suppressed = 6;
  // The rate is instructions over wall time: 12,345,678 / 2.0 s is 6.17 million per second. The
  // single halfword set above, 20 bytes into the front surface, is the 1 non-black pixel.
  EXPECT_EQ(headless_report(*m, Stop::idle(), 2.0),
            "headless: Idle after 12345678 instructions\n"
            "  ata commands: 0\n"
            "  unmapped: 4 reads, 4 writes across 2 pages\n"
            "  3 code buckets executed\n"
            "  bcm: 2 kicked, 7 frame updates\n"
            "  framebuffer 0x000e0000: 1 non-black pixels of 76800\n"
            "  wheel: reporting OFF, 2 `0x052a` commands, last Some((1234, 1)), 5 frames posted, 6 suppressed\n"
            "  2.0 s wall, 6.17 M instructions/s\n");

  // Without the novelty map or the devices their lines are left out.
  auto bare = std::make_unique<Machine>(placeholder_app(), RAM_BASE, RAM_SIZE);
  // These numbers test the rounding: 300 / 0.25 s is 1,200 per second, which prints as 0.00 M, and
  // 0.25 is an exact tie that one decimal rounds to the even digit, 0.2.
  bare->executed = 300;
  EXPECT_EQ(headless_report(*bare, Stop::lost(1234), 0.25),
            "headless: Lost(1234) after 300 instructions\n"
            "  ata commands: 0\n"
            "  unmapped: 0 reads, 0 writes across 0 pages\n"
            "  0.2 s wall, 0.00 M instructions/s\n");
  EXPECT_EQ(last_set_text(std::nullopt), "None");
}

TEST_F(Measured, HeadlessIsDueAtItsCountOrAtAnyStop) {
  struct Case {
    uint64_t executed;
    Stop stop;
    bool due;
  };
  // An exhausted budget is just the end of a slice, so it alone is weighed against the count, and
  // reaching the count is enough: 999 is not due, 1000 is. The other stops are due at once, here
  // after 10 instructions, because the machine will not get any further.
  const Case cases[] = {{999, Stop::budget_exhausted(), false}, {1000, Stop::budget_exhausted(), true},
                        {10, Stop::idle(), true},                {10, Stop::returned(), true},
                        {10, Stop::exited(), true},              {10, Stop::lost(4), true}};
  for (const Case& c : cases) {
    m->executed = c.executed;
    EXPECT_EQ(headless_due(*m, c.stop, 1000), c.due) << c.executed << " " << c.stop.fmt();
  }
}

TEST_F(Measured, SelfTestAbandonsAGateThatNeverOpens) {
  SelfTest test(shots);
  m->executed = 1'000;
  EXPECT_FALSE(test.tick(*m, *link, false, out));
  // The wait is measured from the first tick, which was at 1,000 instructions, and not from zero.
  // The comparison is strict, so it takes one instruction more than the bound to give up.
  m->executed = 1'000 + GATE_BOUND;
  EXPECT_FALSE(test.tick(*m, *link, false, out)) << "the bound itself still waits";
  EXPECT_EQ(printed(), "");
  m->executed += 1;
  EXPECT_TRUE(test.tick(*m, *link, false, out));
  EXPECT_EQ(printed(),
            "selftest: ABANDONED — the wheel's `0x052a` reporting gate never opened in 400 M instructions, so no input "
            "could have been delivered. A snapshot does not carry the click wheel, and on this machine nothing re-arms "
            "it.\n");
  EXPECT_TRUE(inbox().empty());
  EXPECT_FALSE(fs::exists(shots)) << "no sample";
}

TEST_F(Measured, SelfTestDrivenArm) {
  SelfTest test(shots);
  m->executed = 5'000'000;
  gate(true);
  // With the gate already open, a single tick announces itself, takes the sample named before and
  // queues the whole gesture of 40 events. The later sample points count from this tick's
  // 5,000,000 instructions.
  EXPECT_FALSE(test.tick(*m, *link, false, out));
  EXPECT_EQ(printed(), "selftest [driving the wheel]: reporting enabled by the firmware at 5000000 instructions\n");
  std::vector<WheelEvent> gesture{WheelEvent::touch()};
  for (int i = 0; i < 36; ++i) gesture.push_back(WheelEvent::step(+1));
  gesture.push_back(WheelEvent::release());
  gesture.push_back(WheelEvent::button(WHEEL_SELECT, true));
  gesture.push_back(WheelEvent::button(WHEEL_SELECT, false));
  EXPECT_EQ(inbox(), gesture);
  EXPECT_TRUE(fs::exists(shots / "selftest-driven-before.png"));

  // One instruction short of 5,000,000 + 8,000,000. The panel still holds only its first sample,
  // which shows that the point is not taken early; 64,999,999 below does the same for the 60 M
  // point.
  m->executed = 12'999'999;
  EXPECT_FALSE(test.tick(*m, *link, false, out));
  EXPECT_EQ(test.panel.size(), 1u);
  m->executed = 13'000'000;
  EXPECT_FALSE(test.tick(*m, *link, false, out));
  EXPECT_TRUE(fs::exists(shots / "selftest-driven-plus8M.png"));
  m->executed = 64'999'999;
  EXPECT_FALSE(test.tick(*m, *link, false, out));
  EXPECT_EQ(printed(), "");

  // What the machine did meanwhile, as the report should show it.
  m->mem.bcm->mem.set(FB_FRONT, 0xFFFF);
  auto& w = *m->mem.clickwheel;
  w.position = 7, w.frames_posted = 3, w.frames_dropped = 1, w.frames_suppressed = 2;
  w.data_reads = 4, w.data_reads_ready = 3, w.irqs = 2;
  // The key is a pair and the report looks its rows up by the first half, so the 0x10 does not
  // appear in the text. Addresses without an entry are still listed, with a count of 0.
  m->enter_callers[{PC_DECODER, 0x10}] = 2;
  m->enter_callers[{PC_BUTTON_EVENT, 0x10}] = 1;
  // The 40 gesture events are still queued, since no loop drains them here. With a limit of 96
  // that leaves room for 56 of these 60, which gives the report's 96 left and 4 dropped.
  for (int i = 0; i < 60; ++i) link->push(WheelEvent::step(-1));  // 56 fit, 4 are refused
  m->executed = 65'000'000;
  EXPECT_TRUE(test.tick(*m, *link, false, out));
  // Elapsed time is 65,000,000 - 5,000,000. The 8 M row has the same digest as the first and bears
  // no mark; the last row differs by the one pixel set above and is marked CHANGED.
  EXPECT_EQ(printed(), fmt::format("selftest: 60000000 instructions after the gate opened\n"
                                   "  wheel: position 7, 3 frames posted, 1 dropped, 2 suppressed\n"
                                   "  DATA reads 4 (3 with a frame waiting), IRQ 40 asserted 2 times\n"
                                   "  queue drained: 96 left, 4 dropped\n"
                                   "  arrivals in RetailOS:\n"
                                   "    0x00281350  decoder 0x00281350       2\n"
                                   "    0x000c953c  edge 0x000c953c          0\n"
                                   "    0x000dd018  scroll 0x000dd018        0\n"
                                   "    0x000ada4c  button event 0x000ada4c  1\n"
                                   "    0x000cd6a0  wheel event 0x000cd6a0   0\n"
                                   "  the panel at 0x000e0000:\n"
                                   "    before the gesture   @5000000      0 non-black, digest {0}\n"
                                   "    8 M after            @13000000     0 non-black, digest {0}\n"
                                   "    60 M after           @65000000     1 non-black, digest {1}  CHANGED\n",
                                   BLACK, digest_with_white_pixel()));
  EXPECT_TRUE(fs::exists(shots / "selftest-driven-plus60M.png"));
}

TEST_F(Measured, SelfTestControlArmPushesNothing) {
  SelfTest test(shots);
  gate(true);
  m->executed = 100;
  // The third argument selects the control arm. It is passed on every tick rather than stored at
  // construction, so a caller has to give the same value throughout one self-test.
  EXPECT_FALSE(test.tick(*m, *link, true, out));
  EXPECT_EQ(printed(), "selftest [CONTROL — no input]: reporting enabled by the firmware at 100 instructions\n");
  EXPECT_TRUE(inbox().empty());
  // The control keeps the driven arm's schedule, counted from its own opening at 100 instructions:
  // samples at 8,000,100 and 60,000,100. Its file names carry a different word, so the two arms
  // can share a folder.
  m->executed = 8'000'100;
  EXPECT_FALSE(test.tick(*m, *link, true, out));
  m->executed = 60'000'100;
  EXPECT_TRUE(test.tick(*m, *link, true, out));
  for (const char* name : {"before", "plus8M", "plus60M"})
    EXPECT_TRUE(fs::exists(shots / fmt::format("selftest-control-{}.png", name))) << name;
}

TEST_F(Measured, SelfTestWithoutACoProcessorSamplesNothing) {
  m->mem.bcm.reset();
  SelfTest test(shots);
  // The pair is the non-black count and the digest. A missing device yields a digest of 0, which
  // differs from the digest of a black panel, so the two cases can be told apart.
  EXPECT_EQ(test.sample(*m, "x y"), (std::pair<uint32_t, uint64_t>{0, 0}));
  EXPECT_FALSE(fs::exists(shots));
  m->mem.bcm.emplace(BCM_BASE);
  // Spaces in a tag become dashes in the file name; the tag is otherwise used as it stands.
  test.sample(*m, "a tag with spaces");
  EXPECT_TRUE(fs::exists(shots / "selftest-a-tag-with-spaces.png"));
}

// Ticks once per slice from `from` until the probe finishes; the labels of
// its samples in the order taken.
std::vector<std::string> run_probe(Machine& m, Link& link, Probing& probe, const Config& config, std::ostream& out,
                                   uint64_t from, uint64_t limit) {
  // Advances the count by hand, so no instruction runs. A finishing tick leaves through break
  // before the increment, which keeps m.executed at the slice that printed the report; callers
  // rely on that. Reaching the limit instead returns the labels gathered so far.
  for (m.executed = from; m.executed < limit; m.executed += SLICE)
    if (probe.tick(m, link, config, out)) break;
  std::vector<std::string> labels;
  for (const auto& p : probe.panel) labels.push_back(p.label);
  return labels;
}

TEST_F(Measured, ComboProbesHoldTheirButtonsAndSampleOnSchedule) {
  struct Case {
    Probe probe;
    std::vector<WheelEvent> pushed;
  };
  const std::vector<WheelEvent> press = {WheelEvent::touch(), WheelEvent::button(WHEEL_SELECT, true),
                                         WheelEvent::button(WHEEL_SELECT, false), WheelEvent::release()};
  auto then = [&](std::vector<WheelEvent> more) {
    auto all = press;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  // The two probes differ by one event: the control leaves out the press of WHEEL_MENU but still
  // sends its release. Sample labels and times are the same, so a difference in the outcome can be
  // put down to that press.
  const Case cases[] = {
      {Probe::Combo,
       then({WheelEvent::button(WHEEL_MENU, true), WheelEvent::button(WHEEL_SELECT, true),
             WheelEvent::button(WHEEL_MENU, false), WheelEvent::button(WHEEL_SELECT, false)})},
      {Probe::ComboControl,
       then({WheelEvent::button(WHEEL_SELECT, true), WheelEvent::button(WHEEL_MENU, false),
             WheelEvent::button(WHEEL_SELECT, false)})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(probe_word(c.probe)));
    // A new link gives the second case an empty inbox. The machine is reused, which works because
    // run_probe() sets its count back to the starting slice.
    link = Link::create();
    Config config;
    config.shots = shots;
    config.probe = c.probe;
    // The anchor lies inside the first slice, and ticks come only at slice ends, so the probe acts
    // at 250,000 and not at 1,000. Its schedule counts from where it acted, not from the anchor.
    config.probe_at = 1'000;
    gate(true);
    Probing probe(config);
    const auto labels = run_probe(*m, *link, probe, config, out, SLICE, 2'000'000'000);
    EXPECT_EQ(labels, (std::vector<std::string>{"before", "plus8M", "combo-down", "plus40M", "plus100M", "plus200M",
                                                "plus400M", "combo-up", "plus800M"}));
    ASSERT_EQ(probe.panel.size(), 9u);
    EXPECT_EQ(probe.act_at, SLICE);
    // 40,000,000 is a whole number of slices, so the press and that sample fall due together, and
    // combo-down is recorded first. The release comes at 440,000,000 after acting, so the buttons
    // are held for 400,000,000 instructions.
    EXPECT_EQ(probe.panel[2].at, probe.panel[3].at) << "combo-down and plus40M in one slice";
    EXPECT_EQ(probe.panel[7].at, SLICE + 440'000'000) << "combo-up";
    // The last sample is at 800,250,000, so the report is printed at 800,500,000. Less the 250,000
    // at which the probe acted, that is the 800250000 in the text checked below.
    EXPECT_EQ(m->executed, probe.panel[8].at + SLICE) << "the report comes one slice after the last sample";
    EXPECT_EQ(inbox(), c.pushed);
    const std::string text = printed();
    // Cuts out the first line with its newline. If there is none, npos + 1 wraps to 0 and the
    // comparison fails on an empty string instead of reading out of range.
    EXPECT_EQ(text.substr(0, text.find('\n') + 1),
              fmt::format("probe [{}]: acting at 250000 instructions, 0 µs simulated (anchor 1000, gate open)\n",
                          probe_word(c.probe)));
    EXPECT_NE(text.find(fmt::format("probe [{}]: 800250000 instructions after acting\n", probe_word(c.probe))),
              std::string::npos);
    EXPECT_TRUE(fs::exists(shots / fmt::format("probe-{}-combo-up-back.png", probe_word(c.probe))));
  }
}

TEST_F(Measured, ProbeSamplePointsAreTakenInTheOrderGiven) {
  Config config;
  config.shots = shots;
  config.probe = Probe::Menu;
  config.probe_at = 0;
  // Deliberately unsorted. The list is worked through front to back with at most one point per
  // tick, so 8,000,000 and 12,000,000, long passed when 16,000,000 is reached, each wait for a
  // further slice.
  config.samples = {16'000'000, 8'000'000, 12'000'000};
  gate(true);
  Probing probe(config);
  EXPECT_EQ(run_probe(*m, *link, probe, config, out, 0, 100'000'000),
            (std::vector<std::string>{"before", "plus16M", "plus8M", "plus12M"}));
  EXPECT_EQ(probe.panel[1].at, 16'000'000u);
  EXPECT_EQ(probe.panel[2].at, 16'250'000u) << "a smaller point at the slice after";
  EXPECT_EQ(probe.panel[3].at, 16'500'000u);
}

TEST_F(Measured, ProbeReportText) {
  Config config;
  config.shots = shots;
  config.probe = Probe::Menu;
  config.probe_at = 500;
  config.samples = {1'000'000};
  gate(true);
  Probing probe(config);
  m->executed = 500;
  // The simulated clock is captured with each sample: 1,234,567 µs appears as 1.235 s in the first
  // row, although the clock has moved on to 12,345,678 by the time the report is printed.
  m->mem.usec = 1'234'567;
  EXPECT_FALSE(probe.tick(*m, *link, config, out));
  EXPECT_EQ(printed(), "probe [menu]: acting at 500 instructions, 1234567 µs simulated (anchor 500, gate open)\n");
  // Written after the first sample and to the back surface only, so the second row must flag the
  // back and leave the front unmarked.
  m->mem.bcm->mem.set(FB_BACK, 0xFFFF);
  m->mem.bcm->halfwords_written = 9;
  m->mem.bcm->halfwords_read = 2;
  m->mem.bcm->commands = {7};
  m->mem.clickwheel->buttons = WHEEL_SELECT | WHEEL_MENU;
  m->mem.clickwheel->frames_posted = 4;
  m->enter_callers[{PC_EDGE, 0}] = 3;
  m->executed = 1'000'500;
  m->mem.usec = 12'345'678;
  EXPECT_FALSE(probe.tick(*m, *link, config, out));
  // The 1 M sample was taken at 500 + 1,000,000; the report needs one more tick. Its 4 queued
  // events are those pushed when the probe acted, which nothing has drained.
  m->executed = 1'250'500;
  EXPECT_TRUE(probe.tick(*m, *link, config, out));
  EXPECT_EQ(printed(),
            fmt::format("probe [menu]: 1250000 instructions after acting\n"
                        "  wheel: buttons 0b10001, 4 frames posted, 0 dropped, 0 suppressed\n"
                        "  queue: 4 left, 0 dropped\n"
                        "  co-processor this session: 1 commands kicked, 0 frame updates\n"
                        "  co-processor halfwords written this session: 9 (2 read)\n"
                        "  arrivals in RetailOS:\n"
                        "    0x00281350  decoder 0x00281350       0\n"
                        "    0x000c953c  edge 0x000c953c          3\n"
                        "    0x000dd018  scroll 0x000dd018        0\n"
                        "    0x000ada4c  button event 0x000ada4c  0\n"
                        "    0x000cd6a0  wheel event 0x000cd6a0   0\n"
                        "  the panel at 0x000e0000 (front) and 0x00106000 (back), and the clock at each:\n"
                        "    before       @500               1.235 s  front      0 {0}  back      0 {0}\n"
                        "    plus1M       @1000500          12.346 s  front      0 {0}  back      1 {1}  BACK CHANGED\n",
                        BLACK, digest_with_white_pixel()));
}

TEST_F(Measured, ProbeAbandonsAShutGateButItsControlActs) {
  Config config;
  config.shots = shots;
  config.probe = Probe::Menu;
  config.probe_at = 1'000;
  m->mem.clickwheel->set_commands = 1;
  m->mem.clickwheel->last_set = std::pair<uint64_t, uint8_t>{77, 0};
  Probing probe(config);
  // Unlike the self-test, the probe measures its patience from the anchor: this is its very first
  // tick, yet one more instruction is enough to make it give up.
  m->executed = 1'000 + GATE_BOUND;
  EXPECT_FALSE(probe.tick(*m, *link, config, out));
  EXPECT_EQ(printed(), "");
  m->executed += 1;
  EXPECT_TRUE(probe.tick(*m, *link, config, out));
  const std::string text = printed();
  EXPECT_EQ(text.substr(0, text.find('\n') + 1),
            "probe [menu]: ABANDONED at 400001001 — the wheel's `0x052a` reporting gate never opened within 400 M "
            "instructions of the anchor 1000. 1 `0x052a` commands seen, last Some((77, 0)). Every event would have "
            "been suppressed, so no input was pushed.\n");
  // The probe never acted, so the elapsed figure is simply the machine's whole instruction count.
  // The report still follows in the same tick, with the one gate-shut sample of both surfaces.
  EXPECT_NE(text.find("probe [menu]: 400001001 instructions after acting\n"), std::string::npos) << text;
  EXPECT_NE(text.find("    gate-shut    @400001001 "), std::string::npos) << text;
  EXPECT_EQ(probe.panel.size(), 1u);
  EXPECT_TRUE(fs::exists(shots / "probe-menu-gate-shut.png"));
  EXPECT_TRUE(fs::exists(shots / "probe-menu-gate-shut-back.png"));
  EXPECT_TRUE(inbox().empty());

  // The gate is still shut. The control does not wait for it and acts as soon as its anchor is
  // reached; 999 and 1,000 mark that boundary. Setting the count back is harmless on a machine
  // that executes nothing.
  config.probe = Probe::MenuControl;
  Probing control(config);
  m->executed = 999;
  EXPECT_FALSE(control.tick(*m, *link, config, out));
  EXPECT_EQ(control.stage, 0) << "before the anchor";
  m->executed = 1'000;
  EXPECT_FALSE(control.tick(*m, *link, config, out));
  EXPECT_EQ(printed(), "probe [menu-control]: acting at 1000 instructions, 0 µs simulated (anchor 1000, gate shut)\n");
  EXPECT_TRUE(inbox().empty()) << "the control presses nothing";
}

TEST_F(Measured, AblatedPmuIsReplacedWhenTheProbeActs) {
  Config config;
  config.shots = shots;
  config.probe = Probe::Combo;
  config.probe_at = 0;
  config.ablate_pmu = true;
  gate(true);
  m->mem.pmu.emplace();
  // A marker to follow through the swap: the message must quote 42, so the count is read before
  // the device is replaced, and the new device must start again from 0.
  m->mem.pmu->reads = 42;
  Probing probe(config);
  m->executed = 250'000;
  EXPECT_FALSE(probe.tick(*m, *link, config, out));
  const std::string text = printed();
  EXPECT_NE(text.find("probe [combo]: --ablate=pmu — the PCF50605 has been replaced with a factory-fresh one at "
                      "250000, discarding the state 42 reads' worth of traffic had put in it. This is the state a "
                      "RESTORED machine runs with.\n"),
            std::string::npos)
      << text;
  ASSERT_TRUE(m->mem.pmu);
  EXPECT_EQ(m->mem.pmu->reads, 0u);
}

TEST_F(Measured, WithoutAProbeTheTickDoesNothing) {
  Config config;
  Probing probe(config);
  gate(true);
  // Open gate and a very high count rule out the other reasons for waiting, so only the absent
  // probe can explain the silence.
  m->executed = 2'000'000'000;
  EXPECT_FALSE(probe.tick(*m, *link, config, out));
  EXPECT_EQ(printed(), "");
  EXPECT_TRUE(inbox().empty());
}

}  // namespace
}  // namespace emu
