// How often the real window draws, and at how many pixels per point, under a
// virtual X server. Frames are counted by a preloaded stand-in for GLFW's
// buffer swap. The counts are of frames, not of time per frame: a loaded
// machine can only make the window draw less, so the running machine gets
// several two-second windows to show its rate, and the idle setup screen is
// judged only once it has fallen quiet.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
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
// A machine exists: about 60 frames a second, at least 100 in two seconds.
constexpr uint64_t RUNNING_FRAMES = 100;
constexpr int RUNNING_TRIES = 10;
// The setup screen draws only on input.
constexpr uint64_t IDLE_FRAMES = 3;
constexpr auto QUIET = 1s;

// Frames shown so far.
uint64_t frames(const fs::path& log) {
  std::error_code error;
  const uintmax_t n = fs::file_size(log, error);
  return error ? 0 : uint64_t(n);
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

  uint64_t best = 0;
  for (int i = 0; i < RUNNING_TRIES && best < RUNNING_FRAMES; ++i) {
    const uint64_t before = frames(log);
    std::this_thread::sleep_for(SPAN);
    best = std::max(best, frames(log) - before);
  }
  EXPECT_GE(best, RUNNING_FRAMES) << "frames in the best two seconds of " << RUNNING_TRIES;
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
  uint64_t seen = frames(log);
  auto quiet_since = std::chrono::steady_clock::now();
  ASSERT_TRUE(wait_for(WINDOW_WAIT, [&] {
    const uint64_t now = frames(log);
    if (now != seen) {
      seen = now;
      quiet_since = std::chrono::steady_clock::now();
    }
    return now > 0 && std::chrono::steady_clock::now() - quiet_since >= QUIET;
  })) << "the setup screen never stopped drawing: " << frames(log) << " frames";
  const uint64_t before = frames(log);
  std::this_thread::sleep_for(SPAN);
  EXPECT_LE(frames(log) - before, IDLE_FRAMES);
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
