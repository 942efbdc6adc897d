// The real window under a virtual X server: velmora opens on a usable pair
// of images, draws the device, takes D and S from the keyboard and writes
// its screenshot pair, and says so when its machine stops. Skips itself when
// no X server can be started.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "window_images.h"
#include "window_xvfb.h"

namespace {

namespace fs = std::filesystem;
using test_files::ScratchDir;
using namespace window_xvfb;

constexpr const char* SCREEN = "1000x820x24";

std::optional<fs::path> find_shot(const fs::path& dir, const std::string& suffix) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(dir, error)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("ipod-") && name.ends_with(suffix)) return entry.path();
  }
  return std::nullopt;
}

TEST(WindowSmoke, OpensDrawsAndTakesKeys) {
  const Desktop desk(VELMORA_PROGRAM, SCREEN);
  if (!desk.usable()) GTEST_SKIP() << desk.skip_reason;
  const ScratchDir& scratch = desk.scratch;
  const std::string display = desk.display();
  ASSERT_TRUE(window_images::write_pair(scratch / "rom.bin", scratch / "drive.img"));
  const fs::path& data = desk.data;

  Child velmora =
      desk.start({"--user", "--flash=" + (scratch / "rom.bin").string(), "--disk=" + (scratch / "drive.img").string()});
  const std::string window = wait_for_window(display);
  ASSERT_FALSE(window.empty()) << "the window never appeared";
  EXPECT_TRUE(velmora.running());

  // Both files pass, so the machine starts at once: the white case is drawn.
  const fs::path screen = desk.screen();
  EXPECT_TRUE(wait_for(WINDOW_WAIT, [&] { return count_colour(screen, 243, 243, 241) > 20'000; }))
      << "no device drawn";
  EXPECT_TRUE(fs::exists(data / "settings.txt"));

  // D switches to debug mode, where S saves the panel.
  xdotool(display, {"windowfocus", "--sync", window});
  xdotool(display, {"key", "--delay", "100", "d", "s"});
  const fs::path out = desk.root / "_out";
  std::optional<fs::path> ppm;
  EXPECT_TRUE(wait_for(WINDOW_WAIT, [&] {
    ppm = find_shot(out, "-0e0000.ppm");
    return ppm && fs::file_size(*ppm) == 230'415;
  })) << "no screenshot in " << out;
  if (ppm) {
    const std::vector<uint8_t> bytes = read_all(*ppm);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 15), "P6\n320 240\n255\n");
    fs::path png = *ppm;
    png.replace_extension(".png");
    const std::vector<uint8_t> head = read_all(png);
    ASSERT_GE(head.size(), 8u);
    EXPECT_EQ(std::vector<uint8_t>(head.begin(), head.begin() + 8),
              (std::vector<uint8_t>{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}));
  }
  std::ifstream settings(data / "settings.txt");
  const std::string text{std::istreambuf_iterator<char>(settings), std::istreambuf_iterator<char>()};
  EXPECT_NE(text.find("mode = debug"), std::string::npos) << text;
  EXPECT_TRUE(velmora.running());
}

// A machine that stopped by itself is no running machine: in user mode too
// the footer says why in red, where a rate was shown before.
TEST(WindowSmoke, AStoppedMachineSaysSoInUserMode) {
  const Desktop desk(VELMORA_PROGRAM, SCREEN);
  if (!desk.usable()) GTEST_SKIP() << desk.skip_reason;
  ASSERT_TRUE(window_images::write_pair(desk.scratch / "rom.bin", desk.scratch / "drive.img",
                                        window_images::returning_nor_dump()));
  Child velmora = desk.start(
      {"--user", "--flash=" + (desk.scratch / "rom.bin").string(), "--disk=" + (desk.scratch / "drive.img").string()});
  ASSERT_FALSE(wait_for_window(desk.display()).empty()) << "the window never appeared";
  EXPECT_TRUE(wait_for(WINDOW_WAIT, [&] { return count_red(desk.screen()) > 20; })) << "no red stop in the footer";
  EXPECT_TRUE(velmora.running());
}

}  // namespace
