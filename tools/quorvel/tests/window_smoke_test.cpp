// The real window under a virtual X server: velmora opens on a usable pair
// of images, draws the device, takes D and S from the keyboard and writes
// its screenshot pair. Skips itself when no X server can be started.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dialog.h"
#include "window_images.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_files::ScratchDir;

// Readiness waits, generous for a loaded machine; nothing measures them.
constexpr auto SERVER_WAIT = 20s;
constexpr auto WINDOW_WAIT = 60s;
constexpr int DISPLAY_FD = 3;
constexpr const char* SCREEN = "1000x820x24";

// A child process of the test, ended and reaped with the test.
class Child {
 public:
  Child() = default;
  explicit Child(pid_t pid) : pid_(pid) {}
  Child(Child&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}
  Child& operator=(Child&& other) noexcept {
    stop();
    pid_ = std::exchange(other.pid_, -1);
    return *this;
  }
  ~Child() { stop(); }
  bool running() const {
    if (pid_ < 0) return false;
    return ::waitpid(pid_, nullptr, WNOHANG) == 0;
  }
  void stop() {
    if (pid_ < 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

std::vector<char*> c_args(std::vector<std::string>& args) {
  std::vector<char*> out;
  for (std::string& a : args) out.push_back(a.data());
  out.push_back(nullptr);
  return out;
}

// Starts Xvfb on a display of its choosing, dumping its screen into `fbdir`;
// none when it cannot.
std::optional<std::pair<Child, std::string>> start_server(const fs::path& fbdir) {
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  std::vector<std::string> args = {"Xvfb", "-displayfd", std::to_string(DISPLAY_FD), "-screen", "0", SCREEN,
                                   "-fbdir", fbdir.string(), "-nolisten", "tcp"};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], DISPLAY_FD);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, "Xvfb", &actions, nullptr, c_args(args).data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return std::nullopt;
  }
  Child server(pid);
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + SERVER_WAIT;
  while (std::chrono::steady_clock::now() < deadline && number.find('\n') == std::string::npos) {
    if (::poll(&p, 1, 100) <= 0) continue;
    char c;
    if (::read(fds[0], &c, 1) != 1) break;
    number += c;
  }
  ::close(fds[0]);
  if (number.find('\n') == std::string::npos) return std::nullopt;
  number.pop_back();
  return std::pair{std::move(server), ":" + number};
}

Child start_velmora(const fs::path& program, const fs::path& cwd, const std::vector<std::string>& env_extra,
                    std::vector<std::string> args) {
  std::vector<std::string> env(env_extra);
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "DISPLAY=", 8) != 0 && std::strncmp(*e, "VELMORA_DATA=", 13) != 0) env.emplace_back(*e);
  }
  args.insert(args.begin(), program.string());
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, c_args(args).data(), c_args(env).data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? Child(pid) : Child();
}

std::string xdotool(const std::string& display, std::vector<std::string> args) {
  args.insert(args.begin(), {"env", "DISPLAY=" + display, "xdotool"});
  const auto result = velmora::run_captured(args);
  return result && result->status == 0 ? result->out : std::string();
}

template <class Ready>
bool wait_for(std::chrono::seconds limit, Ready ready) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ready()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

std::vector<uint8_t> read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

uint32_t be32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// Pixels of one colour in Xvfb's screen dump (XWD, 32 bits a pixel, BGRX).
size_t count_colour(const fs::path& xwd, uint8_t r, uint8_t g, uint8_t b) {
  const std::vector<uint8_t> d = read_all(xwd);
  if (d.size() < 100) return 0;
  const uint64_t header = be32(d, 0), width = be32(d, 16), height = be32(d, 20);
  const uint64_t bits = be32(d, 44), stride = be32(d, 48), colours = be32(d, 76);
  if (bits != 32) return 0;
  const uint64_t start = header + colours * 12;
  if (start + stride * height > d.size() || width * 4 > stride) return 0;
  size_t n = 0;
  for (uint64_t y = 0; y < height; ++y) {
    for (uint64_t x = 0; x < width; ++x) {
      const size_t at = size_t(start + y * stride + x * 4);
      n += d[at] == b && d[at + 1] == g && d[at + 2] == r;
    }
  }
  return n;
}

std::optional<fs::path> find_shot(const fs::path& dir, const std::string& suffix) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(dir, error)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("ipod-") && name.ends_with(suffix)) return entry.path();
  }
  return std::nullopt;
}

TEST(WindowSmoke, OpensDrawsAndTakesKeys) {
  ScratchDir scratch;
  const fs::path fbdir = scratch / "fb";
  fs::create_directories(fbdir);
  auto server = start_server(fbdir);
  if (!server) GTEST_SKIP() << "no X server could be started (Xvfb missing or failing): the window is not tried";
  const std::string display = server->second;
  if (xdotool(display, {"getmouselocation"}).empty()) GTEST_SKIP() << "xdotool is missing: the window is not tried";

  // A repository of its own, so that screenshots land in it; the program is
  // copied in, since the root is found beside the executable first.
  const fs::path root = scratch / "repo";
  fs::create_directories(root / "tools" / "brennick");
  fs::create_directories(root / "bin");
  fs::copy_file(VELMORA_PROGRAM, root / "bin" / "velmora");
  ASSERT_TRUE(window_images::write_pair(scratch / "rom.bin", scratch / "drive.img"));
  const fs::path data = scratch / "data";

  Child velmora = start_velmora(root / "bin" / "velmora", root, {"DISPLAY=" + display, "VELMORA_DATA=" + data.string()},
                                {"--user", "--flash=" + (scratch / "rom.bin").string(),
                                 "--disk=" + (scratch / "drive.img").string()});
  std::string window;
  ASSERT_TRUE(wait_for(WINDOW_WAIT, [&] {
    window = xdotool(display, {"search", "--onlyvisible", "--name", "^velmora$"});
    return !window.empty();
  })) << "the window never appeared";
  window = window.substr(0, window.find('\n'));
  EXPECT_TRUE(velmora.running());

  // Both files pass, so the machine starts at once: the white case is drawn.
  const fs::path screen = fbdir / "Xvfb_screen0";
  EXPECT_TRUE(wait_for(WINDOW_WAIT, [&] { return count_colour(screen, 243, 243, 241) > 20'000; }))
      << "no device drawn";
  EXPECT_TRUE(fs::exists(data / "settings.txt"));

  // D switches to debug mode, where S saves the panel.
  xdotool(display, {"windowfocus", "--sync", window});
  xdotool(display, {"key", "--delay", "100", "d", "s"});
  const fs::path out = root / "_out";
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

}  // namespace
