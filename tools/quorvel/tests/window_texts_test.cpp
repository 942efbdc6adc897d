/*
 * Checks the exact wording and number formats of the window's footer, its grids of statistics and
 * its release note. The functions under test turn plain values, such as emu::Stats, a phase or an
 * update result, into strings or rows of name and value, so no window or machine is needed. Each
 * test sets the counters by hand and compares the text. Several grids are compared whole, so
 * renaming, reordering or adding a row there breaks the test.
 */
#include "texts.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

// Finds a row by name, so the caller does not depend on the order of rows. A missing name is
// recorded as a failure without ending the test, and the empty value returned lets the remaining
// checks run.
std::string value_of(const std::vector<Row>& rows, const std::string& name) {
  for (const Row& row : rows) {
    if (row.name == name) return row.value;
  }
  ADD_FAILURE() << "no row " << name;
  return {};
}

TEST(WindowTexts, TheFooterSaysHowFastTheMachineRuns) {
  emu::Stats s;
  // Nothing has been measured with fresh counters, so the figure is an estimate and carries the ≈
  // sign.
  EXPECT_EQ(footer_speed_text(emu::Phase::running(), s), "≈30 % of real-time — emulated");
  // 21.6 million instructions in one second against 72 million a second is 30 %.
  s.executed_here = 21'600'000;
  s.wall_secs = 1.0;
  EXPECT_EQ(footer_speed_text(emu::Phase::running(), s), "30 % of real-time — emulated");
  EXPECT_DOUBLE_EQ(speed_percent(s), 30.0);
  s.wall_secs = 0;  // before the clock moves the figure still divides
  EXPECT_GT(speed_percent(s), 1e6);
}

TEST(WindowTexts, TheFooterGivesNoRateForAMachineThatIsNotRunning) {
  emu::Stats s;  // the counters of the last slice stay published
  s.executed_here = 21'600'000;
  s.wall_secs = 1.0;
  // The counters would still give 30 %, but the phase decides: a stopped machine shows its reason
  // and no rate.
  EXPECT_EQ(footer_speed_text(emu::Phase::stopped("/x/nor.bin: No such file or directory"), s),
            "stopped: /x/nor.bin: No such file or directory");
  EXPECT_EQ(footer_speed_text(emu::Phase::off(), s), "powered off");
}

TEST(WindowTexts, TheFooterEstimatesTheRestOfAColdBoot) {
  emu::Stats s;
  s.executed = 400;
  s.wall_secs = 20;
  // 400 of 1600 is 25 % after 20 s, so the remaining 75 % takes three times as long, 60 s.
  EXPECT_EQ(footer_speed_text(emu::Phase::booting(1600), s), "cold boot — 25 %, about 60 s left");
  s.executed = 0;
  // With nothing executed and a total of zero the estimate stays finite, at 1000 times the 20 s
  // elapsed.
  EXPECT_EQ(footer_speed_text(emu::Phase::booting(0), s), "cold boot — 0 %, about 20000 s left");
  s.executed = 5000;
  // More instructions than the boot was expected to take count as a full 1.0, so the time left
  // never turns negative.
  EXPECT_FLOAT_EQ(boot_fraction(s, 1600), 1.0f);
  EXPECT_EQ(footer_speed_text(emu::Phase::booting(1600), s), "cold boot — 100 %, about 0 s left");
}

TEST(WindowTexts, NamesThePhase) {
  EXPECT_EQ(phase_heading(emu::Phase::booting(7)), "cold boot");
  EXPECT_EQ(phase_heading(emu::Phase::running()), "running");
  EXPECT_EQ(phase_heading(emu::Phase::off()), "powered off");
  EXPECT_EQ(phase_heading(emu::Phase::stopped("Lost(1234) at 987654 instructions")),
            "stopped: Lost(1234) at 987654 instructions");
}

TEST(WindowTexts, TheSpeedGrid) {
  emu::Stats s;
  s.executed = 1'600'000'000;
  s.executed_here = 36'000'000;
  s.wall_secs = 2;
  s.sim_usec = 2'500'000;
  s.sim_usec_here = 30'000'000;
  // The rate is 36 million over 2 s, or 18.0 M/s, and 18 of 72 is 25 %. The last row divides this
  // session's 30 simulated seconds by 2 s of wall clock, giving 15, while the simulated clock row
  // shows the separate total of 2.5 s.
  EXPECT_EQ(speed_rows(s), (std::vector<Row>{
                               {"instructions", "1 600 000 000"},
                               {"this session", "36 000 000"},
                               {"rate", "18.0 M/s"},
                               {"vs 72 MIPS hardware", "25 % of real work rate"},
                               {"wall clock", "2.0 s"},
                               {"simulated clock", "2.5 s"},
                               {"sim vs wall", "15.00x"},
                           }));
}

TEST(WindowTexts, TheClickWheelGrid) {
  emu::Stats s;
  s.position = 95;
  // 0x11 sets bits 0 and 4, shown as five binary digits; zero keeps all five as well.
  s.buttons = 0x11;
  s.data_reads = 12;
  s.data_reads_ready = 3;
  s.queued = 4;
  s.input_dropped = 2;
  s.frames_posted = 12345;
  auto rows = wheel_rows(s);
  EXPECT_EQ(value_of(rows, "position"), "95 / 96");
  EXPECT_EQ(value_of(rows, "touched"), "no");
  EXPECT_EQ(value_of(rows, "hold"), "off");
  EXPECT_EQ(value_of(rows, "buttons"), "0b10001");
  EXPECT_EQ(value_of(rows, "reporting (0x052a)"), "OFF — gated");
  EXPECT_EQ(value_of(rows, "frames posted"), "12 345");
  EXPECT_EQ(value_of(rows, "DATA reads"), "12 (3 with a frame)");
  EXPECT_EQ(value_of(rows, "queued / dropped"), "4 / 2");
  s.buttons = 0;
  s.hold = s.touched = s.reporting = true;
  rows = wheel_rows(s);
  EXPECT_EQ(value_of(rows, "buttons"), "0b00000");
  EXPECT_EQ(value_of(rows, "touched"), "yes");
  EXPECT_EQ(value_of(rows, "hold"), "ENGAGED");
  EXPECT_EQ(value_of(rows, "reporting (0x052a)"), "on");
}

TEST(WindowTexts, TheEntersGridFollowsTheWatchedAddresses) {
  emu::Stats s;
  // The counts are matched to the addresses by position, so the two orders must change together.
  s.enters = {1, 2, 3, 4, 5000};
  EXPECT_EQ(enters_rows(s), (std::vector<Row>{{"decoder 0x00281350", "1"},
                                              {"edge 0x000c953c", "2"},
                                              {"scroll 0x000dd018", "3"},
                                              {"button event 0x000ada4c", "4"},
                                              {"wheel event 0x000cd6a0", "5 000"}}));
}

TEST(WindowTexts, TheDisplayGridNamesBothSurfaces) {
  emu::Out out;
  // 76800 is 320 * 240, every pixel of the panel. Pixel and command counts are printed without
  // grouping, unlike the frame count.
  out.fb_nonzero = 76800;
  out.fb_other_nonzero = 12;
  out.stats.bcm_frames = 1000;
  out.stats.bcm_commands = 1000;
  EXPECT_EQ(display_rows(out, 2), (std::vector<Row>{{"surface", "0x000e0000"},
                                                    {"non-black pixels", "76800 / 76800"},
                                                    {"the other, 0x00106000", "12 / 76800"},
                                                    {"bcm frames (session)", "1 000"},
                                                    {"bcm commands (session)", "1000"},
                                                    {"panel scale", "2x nearest"}}));
  // Showing the back surface swaps the two addresses, in the value of the first row and in the
  // name of the third.
  out.fb_addr = emu::FB_BACK;
  const auto rows = display_rows(out, 1);
  EXPECT_EQ(rows[0].value, "0x00106000");
  EXPECT_EQ(rows[2].name, "the other, 0x000e0000");
  // An address that is neither surface gets the front one as its other.
  EXPECT_EQ(other_surface(0x1234), emu::FB_FRONT);
}

TEST(WindowTexts, TheReleaseNoteFollowsTheCheck) {
  // The flag tells a check that was asked for from the one at launch. It matters only when the
  // release is current: a newer one is announced either way, and a failed check gives no note even
  // when asked for.
  const update::Delivery newer{update::Found{update::Newer{"v0.5.0", "https://example.org/r"}}};
  const update::Delivery current{update::Found{update::Current{"v0.4.0"}}};
  const update::Delivery failed{std::nullopt};
  EXPECT_EQ(update_note(newer, false), "A newer release is out: v0.5.0 — https://example.org/r");
  EXPECT_EQ(update_note(newer, true), "A newer release is out: v0.5.0 — https://example.org/r");
  EXPECT_EQ(update_note(current, false), std::nullopt);  // a check at launch that finds nothing new says nothing
  EXPECT_EQ(update_note(current, true), "Up to date — this is 0.4.0, latest release is v0.4.0.");
  EXPECT_EQ(update_note(failed, true), std::nullopt);
}

}  // namespace
}  // namespace velmora
