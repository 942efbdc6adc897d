// Runs one of the programs as a child process for a test: an environment of
// its own, a folder, bytes on its standard input, both output streams
// collected apart; with a deadline after which it is killed, and the peak
// of its resident memory. Also the check that what a program printed holds
// no raw control character.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace programs {

struct Outcome {
  int status = -1;  // the exit status, or minus the signal that ended the program
  std::string out;
  std::string err;
  long peak_rss_kb = 0;    // the child's largest resident set
  bool timed_out = false;  // killed at the deadline
};

using Environment = std::map<std::string, std::string>;

// Generous for a loaded machine and a sanitizer build; a program that needs
// it has hung.
inline constexpr std::chrono::seconds DEADLINE{60};

// Runs `argv` with exactly `env` (none: the test's own), in `folder`, with
// `input` on its standard input (a few kilobytes, which the pipe holds).
inline Outcome run(const std::vector<std::string>& argv, const std::optional<Environment>& env,
                   const std::filesystem::path& folder, std::string_view input = {},
                   std::chrono::seconds deadline = DEADLINE) {
  int in[2], out[2], err[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0 || ::pipe(err) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return {};
  }
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  ::posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  ::posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::posix_spawn_file_actions_addclose(&actions, fd);
  ::posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());

  std::vector<std::string> args(argv), vars;
  if (env)
    for (const auto& [name, value] : *env) vars.push_back(name + "=" + value);
  std::vector<char*> arg_pointers, var_pointers;
  for (std::string& a : args) arg_pointers.push_back(a.data());
  for (std::string& v : vars) var_pointers.push_back(v.data());
  arg_pointers.push_back(nullptr);
  var_pointers.push_back(nullptr);

  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, args[0].c_str(), &actions, nullptr, arg_pointers.data(),
                                    env ? var_pointers.data() : environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  Outcome outcome;
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << args[0] << ": " << std::strerror(spawned);
    for (int fd : {in[1], out[0], err[0]}) ::close(fd);
    return outcome;
  }
  if (!input.empty() && ::write(in[1], input.data(), input.size()) != ssize_t(input.size()))
    ADD_FAILURE() << "the input did not fit the pipe";
  ::close(in[1]);

  const auto end = std::chrono::steady_clock::now() + deadline;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&outcome.out, &outcome.err};
  int open_streams = 2;
  while (open_streams > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0 && !outcome.timed_out) {
      outcome.timed_out = true;
      ::kill(pid, SIGKILL);
    }
    if (::poll(fds, 2, outcome.timed_out ? -1 : int(left.count())) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, size_t(n));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_streams;
      }
    }
  }
  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  outcome.peak_rss_kb = usage.ru_maxrss;
  return outcome;
}

// Where the first C0 control other than line feed and tab, DEL or C1
// control (U+0080 to U+009F) stands in UTF-8 text; none when there is none.
inline std::optional<size_t> raw_control(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = uint8_t(text[i]);
    if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F) return i;
    if (c == 0xC2 && i + 1 < text.size() && uint8_t(text[i + 1]) >= 0x80 && uint8_t(text[i + 1]) <= 0x9F) return i;
  }
  return std::nullopt;
}

}  // namespace programs
