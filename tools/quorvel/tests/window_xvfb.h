// The real window under a virtual X server: starting Xvfb and velmora,
// driving them with xdotool, and reading Xvfb's screen dump. Shared by the
// window tests that need a display; each skips itself when none can be had.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "dialog.h"
#include "ipsw_test_files.h"

extern char** environ;

namespace window_xvfb {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Readiness waits, generous for a loaded machine; nothing measures them.
inline constexpr auto SERVER_WAIT = 20s;
inline constexpr auto WINDOW_WAIT = 60s;
inline constexpr int DISPLAY_FD = 3;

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

inline std::vector<char*> c_args(std::vector<std::string>& args) {
  std::vector<char*> out;
  for (std::string& a : args) out.push_back(a.data());
  out.push_back(nullptr);
  return out;
}

// A running Xvfb and the display it answers on.
struct Server {
  Child process;
  std::string display;
};

// Starts Xvfb at 96 dots an inch on a display of its choosing, with one
// screen of `screen` ("WxHxD") dumped into `fbdir`; none when it cannot. It
// does not reset when its last client leaves, so that what a test sets on the
// root window stays for the next.
inline std::optional<Server> start_server(const fs::path& fbdir, const std::string& screen) {
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  std::vector<std::string> args = {"Xvfb", "-displayfd", std::to_string(DISPLAY_FD), "-screen", "0", screen,
                                   "-dpi", "96", "-noreset", "-fbdir", fbdir.string(), "-nolisten", "tcp"};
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
  return Server{std::move(server), ":" + number};
}

// Starts `program` in `cwd` with the environment, less DISPLAY and
// VELMORA_DATA, plus `env_extra`, whose entries replace inherited ones of
// the same name.
inline Child start_velmora(const fs::path& program, const fs::path& cwd, const std::vector<std::string>& env_extra,
                           std::vector<std::string> args) {
  std::vector<std::string> env(env_extra);
  const auto dropped = [&](std::string_view entry) {
    const std::string_view name = entry.substr(0, entry.find('=') + 1);
    if (name == "DISPLAY=" || name == "VELMORA_DATA=") return true;
    for (const std::string& e : env_extra) {
      if (e.starts_with(name)) return true;
    }
    return false;
  };
  for (char** e = environ; *e; ++e) {
    if (!dropped(*e)) env.emplace_back(*e);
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

inline std::string xdotool(const std::string& display, std::vector<std::string> args) {
  args.insert(args.begin(), {"env", "DISPLAY=" + display, "xdotool"});
  const auto result = velmora::run_captured(args);
  return result && result->status == 0 ? result->out : std::string();
}

// A window's size in pixels, as "WxH".
inline std::string window_size(const std::string& display, const std::string& window) {
  const std::string geometry = xdotool(display, {"getwindowgeometry", window});
  const size_t at = geometry.find("Geometry: ");
  if (at == std::string::npos) return {};
  const size_t from = at + std::strlen("Geometry: ");
  return geometry.substr(from, geometry.find('\n', from) - from);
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

// The id of velmora's window once it is shown, or empty.
inline std::string wait_for_window(const std::string& display) {
  std::string window;
  wait_for(WINDOW_WAIT, [&] {
    window = xdotool(display, {"search", "--onlyvisible", "--name", "^velmora$"});
    return !window.empty();
  });
  return window.substr(0, window.find('\n'));
}

inline std::vector<uint8_t> read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline uint32_t be32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// Calls `f(x, y, r, g, b)` for each pixel of Xvfb's screen dump (XWD, 32 bits
// a pixel, BGRX) within its top-left `within_w` x `within_h`.
template <class F>
void each_pixel(const fs::path& xwd, uint64_t within_w, uint64_t within_h, F f) {
  const std::vector<uint8_t> d = read_all(xwd);
  if (d.size() < 100) return;
  const uint64_t header = be32(d, 0), width = be32(d, 16), height = be32(d, 20);
  const uint64_t bits = be32(d, 44), stride = be32(d, 48), colours = be32(d, 76);
  if (bits != 32) return;
  const uint64_t start = header + colours * 12;
  if (start + stride * height > d.size() || width * 4 > stride) return;
  for (uint64_t y = 0; y < std::min(height, within_h); ++y) {
    for (uint64_t x = 0; x < std::min(width, within_w); ++x) {
      const size_t at = size_t(start + y * stride + x * 4);
      f(x, y, d[at + 2], d[at + 1], d[at]);
    }
  }
}

// Where the pixels of one colour lie: how many there are and their bounding
// box.
struct ColourArea {
  size_t count = 0;
  uint64_t min_x = UINT64_MAX, min_y = UINT64_MAX, max_x = 0, max_y = 0;
  uint64_t width() const { return count ? max_x - min_x + 1 : 0; }
  uint64_t height() const { return count ? max_y - min_y + 1 : 0; }
};

inline ColourArea find_colour(const fs::path& xwd, uint8_t r, uint8_t g, uint8_t b, uint64_t within_w = UINT64_MAX,
                              uint64_t within_h = UINT64_MAX) {
  ColourArea area;
  each_pixel(xwd, within_w, within_h, [&](uint64_t x, uint64_t y, uint8_t pr, uint8_t pg, uint8_t pb) {
    if (pr != r || pg != g || pb != b) return;
    ++area.count;
    area.min_x = std::min(area.min_x, x), area.max_x = std::max(area.max_x, x);
    area.min_y = std::min(area.min_y, y), area.max_y = std::max(area.max_y, y);
  });
  return area;
}

inline size_t count_colour(const fs::path& xwd, uint8_t r, uint8_t g, uint8_t b) {
  return find_colour(xwd, r, g, b).count;
}

// Pixels of a clearly red hue, such as small red text blended into a dark
// background.
inline size_t count_red(const fs::path& xwd) {
  size_t n = 0;
  each_pixel(xwd, UINT64_MAX, UINT64_MAX, [&](uint64_t, uint64_t, uint8_t r, uint8_t g, uint8_t b) {
    n += r >= 96 && r >= 2 * g && r >= 2 * b;
  });
  return n;
}

// One virtual desktop for a test: a scratch folder, an Xvfb screen dumped
// into it, and a repository of its own with velmora copied in (the root is
// found beside the executable first, so screenshots land in root/_out).
class Desktop {
 public:
  Desktop(const fs::path& velmora, const std::string& screen) {
    fs::create_directories(fbdir);
    server_ = start_server(fbdir, screen);
    if (!server_) {
      skip_reason = "no X server could be started (Xvfb missing or failing): the window is not tried";
      return;
    }
    if (xdotool(display(), {"getmouselocation"}).empty()) {
      skip_reason = "xdotool is missing: the window is not tried";
      return;
    }
    fs::create_directories(root / "tools" / "brennick");
    fs::create_directories(root / "bin");
    fs::copy_file(velmora, program);
  }

  bool usable() const { return skip_reason.empty(); }
  const std::string& display() const { return server_->display; }
  fs::path screen() const { return fbdir / "Xvfb_screen0"; }

  // velmora on this desktop with its own data folder and `env_extra`.
  Child start(std::vector<std::string> args, std::vector<std::string> env_extra = {}) const {
    env_extra.push_back("DISPLAY=" + display());
    env_extra.push_back("VELMORA_DATA=" + data.string());
    return start_velmora(program, root, env_extra, std::move(args));
  }

  test_files::ScratchDir scratch;
  const fs::path fbdir = scratch / "fb";
  const fs::path root = scratch / "repo";
  const fs::path program = root / "bin" / "velmora";
  const fs::path data = scratch / "data";
  std::string skip_reason;

 private:
  std::optional<Server> server_;
};

}  // namespace window_xvfb
