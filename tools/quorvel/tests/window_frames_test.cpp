// How often the real window draws, and at how many pixels per point, under a
// virtual X server. A preloaded stand-in for GLFW's buffer swap and waits logs
// the frame loop. Frames are counted, not timed: a loaded machine can only
// make the window draw fewer, so a running machine is judged by the frames
// its loop asks for (each frame asks for the next 16 ms after it began, or at
// once when its own work took longer), and by the frames it draws whenever
// the machine left it the time; the idle setup screen is judged only once it
// has fallen quiet.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "window_images.h"
#include "window_xvfb.h"

namespace {

namespace fs = std::filesystem;
using namespace window_xvfb;

constexpr const char* SCREEN = "1000x820x24";
// Room for a window of 1960 x 1600 pixels.
constexpr const char* SCALE_SCREEN = "2000x1700x24";
constexpr auto SPAN = 2s;
// A machine exists: about 60 frames a second, at least 100 drawn in two
// seconds. The loop asks for one every 16 ms, 125 in two seconds, less a
// little for the moments between the counter's clock and the loop's.
constexpr uint64_t RUNNING_FRAMES = 100;
constexpr uint64_t REQUESTED_FRAMES = 120;
constexpr int RUNNING_TRIES = 15;
constexpr int64_t REPAINT_NS = 16'000'000;
// The setup screen draws only on input: once quiet, a handful at most (a
// starved start can leave a frame or two of its opening for later).
constexpr uint64_t IDLE_FRAMES = 5;
constexpr auto QUIET = 2s;

int64_t monotonic_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// One wait of the loop: when it was called, the timeout it asked for (0 a
// poll, -1 none) and when it returned, the frame's beginning.
struct Wait {
  int64_t called = 0, timeout = 0, returned = 0;
};

// What the frame counter logged.
struct FrameLog {
  std::vector<int64_t> swaps;
  std::vector<Wait> waits;
};

FrameLog read_frame_log(const fs::path& path) {
  FrameLog log;
  std::ifstream in(path);
  std::string kind;
  while (in >> kind) {
    if (kind == "s") {
      int64_t at = 0;
      if (in >> at) log.swaps.push_back(at);
    } else if (kind == "w") {
      Wait w;
      if (in >> w.called >> w.timeout >> w.returned) log.waits.push_back(w);
    }
  }
  return log;
}

uint64_t frames_shown(const fs::path& log) { return read_frame_log(log).swaps.size(); }

// Two seconds of the loop of a running window.
struct Pace {
  uint64_t drawn = 0;      // frames shown
  uint64_t begun = 0;      // frames begun
  uint64_t behind = 0;     // of them, frames whose own work left no time to wait
  uint64_t requested = 0;  // frames the loop asks for in two seconds at its own pace
};

// The frames shown and begun between `from` and `to`. A frame asks for the
// next one its timeout after its work is done; one that asks for no delay
// is behind, and counts as asking on time.
Pace pace(const FrameLog& log, int64_t from, int64_t to) {
  Pace p;
  for (int64_t at : log.swaps) p.drawn += at >= from && at < to;
  int64_t asked = 0;
  for (size_t i = 1; i < log.waits.size(); ++i) {
    const Wait& began = log.waits[i - 1];
    const Wait& next = log.waits[i];
    if (began.returned < from || began.returned >= to || next.timeout < 0) continue;
    ++p.begun;
    if (next.timeout == 0) {
      ++p.behind;
      asked += REPAINT_NS;
    } else {
      asked += next.called - began.returned + next.timeout;
    }
  }
  const int64_t span = std::chrono::duration_cast<std::chrono::nanoseconds>(SPAN).count();
  if (asked > 0) p.requested = uint64_t(p.begun * span / asked);
  return p;
}

// velmora with the frame counter preloaded, writing to `log`.
std::vector<std::string> counted(const fs::path& log) {
  const char* asan = std::getenv("ASAN_OPTIONS");
  // The sanitizer runtime would insist on being loaded before the counter.
  return {"LD_PRELOAD=" FRAME_COUNTER, "WINDOW_FRAME_LOG=" + log.string(),
          "ASAN_OPTIONS=" + std::string(asan ? asan : "") + ":verify_asan_link_order=0"};
}

TEST(WindowFrames, ARunningMachineIsDrawnAboutSixtyTimesASecond) {
  const Desktop desk(VELMORA_PROGRAM, SCREEN);
  if (!desk.usable()) GTEST_SKIP() << desk.skip_reason;
  ASSERT_TRUE(window_images::write_pair(desk.scratch / "rom.bin", desk.scratch / "drive.img"));
  const fs::path log = desk.scratch / "frames";
  Child velmora = desk.start(
      {"--user", "--flash=" + (desk.scratch / "rom.bin").string(), "--disk=" + (desk.scratch / "drive.img").string()},
      counted(log));
  ASSERT_FALSE(wait_for_window(desk.display()).empty()) << "the window never appeared";
  ASSERT_TRUE(wait_for(WINDOW_WAIT, [&] { return count_colour(desk.screen(), 243, 243, 241) > 20'000; }))
      << "no device drawn";

  // Windows of two seconds until one draws the frames, or the tries are up.
  Pace best;
  uint64_t least_requested = UINT64_MAX;
  for (int i = 0; i < RUNNING_TRIES && best.drawn < RUNNING_FRAMES; ++i) {
    const int64_t from = monotonic_ns();
    std::this_thread::sleep_for(SPAN);
    const Pace p = pace(read_frame_log(log), from, monotonic_ns());
    least_requested = std::min(least_requested, p.requested);
    if (p.drawn >= best.drawn) best = p;
  }
  std::cout << fmt::format("frames in two seconds: {} drawn, {} requested, {} of {} begun behind\n", best.drawn,
                           least_requested, best.behind, best.begun);
  EXPECT_GE(least_requested, REQUESTED_FRAMES) << "the loop's own pace";
  // Unless the machine was too busy to leave the loop any time to wait on a
  // quarter of its frames, they were drawn too.
  if (best.behind * 4 < best.begun) {
    EXPECT_GE(best.drawn, RUNNING_FRAMES) << "frames drawn";
  }
  EXPECT_TRUE(velmora.running());
}

TEST(WindowFrames, TheIdleSetupScreenDrawsNothing) {
  const Desktop desk(VELMORA_PROGRAM, SCREEN);
  if (!desk.usable()) GTEST_SKIP() << desk.skip_reason;
  const fs::path log = desk.scratch / "frames";
  // Neither file exists: the setup screen shows.
  Child velmora = desk.start(
      {"--flash=" + (desk.scratch / "none.bin").string(), "--disk=" + (desk.scratch / "none.img").string()},
      counted(log));
  ASSERT_FALSE(wait_for_window(desk.display()).empty()) << "the window never appeared";

  // Opening brings a few frames; then it waits for input.
  uint64_t seen = frames_shown(log);
  auto quiet_since = std::chrono::steady_clock::now();
  ASSERT_TRUE(wait_for(WINDOW_WAIT, [&] {
    const uint64_t now = frames_shown(log);
    if (now != seen) {
      seen = now;
      quiet_since = std::chrono::steady_clock::now();
    }
    return now > 0 && std::chrono::steady_clock::now() - quiet_since >= QUIET;
  })) << "the setup screen never stopped drawing: " << frames_shown(log) << " frames";
  const uint64_t before = frames_shown(log);
  std::this_thread::sleep_for(SPAN);
  EXPECT_LE(frames_shown(log) - before, IDLE_FRAMES);
  EXPECT_TRUE(velmora.running());
}

// The desktop's pixels per point: the window opens at 980 x 800 points, and
// the panel is drawn at the whole scale that fits, on whole pixels.
TEST(WindowFrames, HonoursThePixelsPerPointOfTheDesktop) {
  struct Case {
    const char* dpi;
    uint64_t window_w, window_h;
    uint64_t panel_w, panel_h;
  };
  for (const Case& c : {Case{"96", 980, 800, 320, 240}, Case{"192", 1960, 1600, 640, 480}}) {
    SCOPED_TRACE(c.dpi);
    const Desktop desk(VELMORA_PROGRAM, SCALE_SCREEN);
    if (!desk.usable()) GTEST_SKIP() << desk.skip_reason;
    const auto set = velmora::run_captured({"env", "DISPLAY=" + desk.display(), "xprop", "-root", "-format",
                                            "RESOURCE_MANAGER", "8s", "-set", "RESOURCE_MANAGER",
                                            std::string("Xft.dpi:\t") + c.dpi + "\n"});
    if (!set || set->status != 0) GTEST_SKIP() << "xprop is missing: the desktop's scale cannot be set";
    ASSERT_TRUE(window_images::write_pair(desk.scratch / "rom.bin", desk.scratch / "drive.img"));
    Child velmora = desk.start(
        {"--user", "--flash=" + (desk.scratch / "rom.bin").string(), "--disk=" + (desk.scratch / "drive.img").string()});
    const std::string window = wait_for_window(desk.display());
    ASSERT_FALSE(window.empty()) << "the window never appeared";
    EXPECT_EQ(window_size(desk.display(), window), fmt::format("{}x{}", c.window_w, c.window_h));

    // The machine's panel is black: within the window (at the screen's
    // corner, with no window manager) its pixels are the only pure black ones
    // once the pointer, which Xvfb draws into its screen, is moved off it.
    xdotool(desk.display(), {"mousemove", "1999", "1699"});
    ColourArea panel;
    EXPECT_TRUE(wait_for(WINDOW_WAIT, [&] {
      panel = find_colour(desk.screen(), 0, 0, 0, c.window_w, c.window_h);
      return panel.width() == c.panel_w && panel.height() == c.panel_h;
    })) << "black area " << panel.width() << "x" << panel.height();
    EXPECT_EQ(panel.count, c.panel_w * c.panel_h);
    EXPECT_TRUE(velmora.running());
  }
}

}  // namespace
