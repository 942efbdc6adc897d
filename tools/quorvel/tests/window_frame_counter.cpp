// Watches a window's frame loop. Preloaded into velmora by the window tests,
// it stands in front of GLFW's buffer swap and its three ways of waiting for
// events, and appends a line for each call to the file named by
// WINDOW_FRAME_LOG, times in nanoseconds of the monotonic clock:
//   "s <after the swap>" for every frame shown, and
//   "w <called> <timeout> <returned>" for every wait, the timeout asked for
//   (0 for a poll, -1 for a wait without one).
#include <dlfcn.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

struct GLFWwindow;

namespace {

int64_t now_ns() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

void log_line(const char* line, int length) {
  static const int log = [] {
    const char* path = std::getenv("WINDOW_FRAME_LOG");
    return path ? ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644) : -1;
  }();
  if (log < 0 || length <= 0) return;
  if (::write(log, line, size_t(length)) != length) return;  // a lost line shows as a missing frame
}

template <class Fn>
Fn real(const char* name) {
  return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

void log_wait(int64_t called, int64_t timeout) {
  char line[80];
  log_line(line, std::snprintf(line, sizeof line, "w %lld %lld %lld\n", static_cast<long long>(called),
                               static_cast<long long>(timeout), static_cast<long long>(now_ns())));
}

}  // namespace

extern "C" void glfwSwapBuffers(GLFWwindow* window) {
  static const auto swap = real<void (*)(GLFWwindow*)>("glfwSwapBuffers");
  if (swap) swap(window);
  char line[40];
  log_line(line, std::snprintf(line, sizeof line, "s %lld\n", static_cast<long long>(now_ns())));
}

extern "C" void glfwPollEvents() {
  static const auto poll = real<void (*)()>("glfwPollEvents");
  const int64_t called = now_ns();
  if (poll) poll();
  log_wait(called, 0);
}

extern "C" void glfwWaitEvents() {
  static const auto wait = real<void (*)()>("glfwWaitEvents");
  const int64_t called = now_ns();
  if (wait) wait();
  log_wait(called, -1);
}

extern "C" void glfwWaitEventsTimeout(double timeout) {
  static const auto wait = real<void (*)(double)>("glfwWaitEventsTimeout");
  const int64_t called = now_ns();
  if (wait) wait(timeout);
  log_wait(called, int64_t(timeout * 1e9));
}
