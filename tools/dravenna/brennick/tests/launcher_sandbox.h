// A private folder in which the tests run a copy of the real `brennick`
// with an environment of their own: its home, data folder and temporary
// folder inside the sandbox, which also holds the repository marker, so
// that the copy takes the sandbox for the repository root and finds the
// stand-in `trace` beside itself. Nothing reaches the build tree or a real
// home. The test target defines BRENNICK_PROGRAM, the built program's path.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "program_run.h"
#include "sandbox.h"

namespace launcher {

namespace fs = std::filesystem;

using sandbox::contents;
using sandbox::put;

inline std::vector<std::string> lines(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    out.emplace_back(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return out;
}

inline constexpr std::string_view RETAIL_COPY = "ipod-retail-boot-";

// The process id in the names of `retail`'s per-run copies, as "PID".
inline std::string without_copy_pids(std::string text) {
  for (size_t at = 0; (at = text.find(RETAIL_COPY, at)) != std::string::npos;) {
    at += RETAIL_COPY.size();
    size_t end = at;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    text.replace(at, end - at, "PID");
  }
  return text;
}

using Outcome = programs::Outcome;
using Environment = programs::Environment;

// Runs a program with exactly the given environment, in `folder`, with
// `input` on its standard input, and collects both output streams apart.
inline Outcome run_program(const std::vector<std::string>& argv, const Environment& env, const fs::path& folder,
                           std::string_view input = {}) {
  return programs::run(argv, env, folder, input);
}

// The stand-in for the emulator: appends its arguments, one a line and then
// a line "----", to $STANDIN_LOG; copies the drive it is given to
// $STANDIN_SEEN_DISK; writes a snapshot file where "--snapshot=N:PATH" says
// unless $STANDIN_NO_SNAPSHOT is set; prints $STANDIN_SAY; ends by the
// signal $STANDIN_SIGNAL or with the status $STANDIN_STATUS.
inline std::string standin_script(std::string_view variant = {}) {
  return std::string(
             "#!/bin/sh\n"
             "for a in \"$@\"; do printf '%s\\n' \"$a\" >>\"$STANDIN_LOG\"; done\n"
             "printf -- '----\\n' >>\"$STANDIN_LOG\"\n"
             "for a in \"$@\"; do\n"
             "  case $a in\n"
             "    --snapshot=*) p=${a#--snapshot=}; p=${p#*:}; [ -n \"$STANDIN_NO_SNAPSHOT\" ] || "
             "printf 'IPODSNP4' >\"$p\" ;;\n"
             "    --disk=*) [ -z \"$STANDIN_SEEN_DISK\" ] || cp \"${a#--disk=}\" \"$STANDIN_SEEN_DISK\" ;;\n"
             "  esac\n"
             "done\n"
             "[ -z \"$STANDIN_SAY\" ] || printf '%s\\n' \"$STANDIN_SAY\"\n"
             "[ -z \"$STANDIN_SIGNAL\" ] || kill -s \"$STANDIN_SIGNAL\" $$\n"
             "exit \"${STANDIN_STATUS:-0}\"\n"
             "# ") +
         std::string(variant) + "\n";
}

class LauncherSandbox : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "brennick-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = fs::canonical(pattern);
    for (const char* dir : {"bin", "home", "tmp", "data", "work", "files", "tools/brennick"})
      fs::create_directories(root_ / dir);
    fs::copy_file(BRENNICK_PROGRAM, brennick());
    write_trace();
    env_ = {
        {"PATH", "/usr/bin:/bin"},
        {"HOME", (root_ / "home").string()},
        {"TMPDIR", (root_ / "tmp").string()},
        {"VELMORA_DATA", (root_ / "data").string()},
        {"XDG_DATA_HOME", (root_ / "home/share").string()},
        {"XDG_CONFIG_HOME", (root_ / "home/config").string()},
        {"STANDIN_LOG", log().string()},
    };
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
      if (const char* value = ::getenv(name)) env_[name] = value;
  }

  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  const fs::path& root() const { return root_; }
  fs::path brennick() const { return root_ / "bin/brennick"; }
  fs::path trace() const { return root_ / "bin/trace"; }
  fs::path log() const { return root_ / "trace.log"; }
  fs::path temp() const { return root_ / "tmp"; }
  fs::path work() const { return root_ / "work"; }
  fs::path resources() const { return root_ / "resources"; }

  // (Re)writes the stand-in; a different variant is a different program.
  void write_trace(std::string_view variant = {}) {
    put(trace(), standin_script(variant));
    fs::permissions(trace(), fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  }

  // Sets or, given none, removes a variable of the launcher's environment.
  void set(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
      env_[name] = *value;
    } else {
      env_.erase(name);
    }
  }

  // An input file of the given bytes under files/.
  fs::path input(const std::string& name, std::string_view bytes = "input") {
    const fs::path file = root_ / "files" / name;
    put(file, bytes);
    return file;
  }

  Outcome brennick_run(const std::vector<std::string>& args, std::string_view stdin_text = {}) const {
    std::vector<std::string> argv = {brennick().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, env_, root_ / "work", stdin_text);
  }

  // The argument lists `trace` was started with, in order.
  std::vector<std::vector<std::string>> trace_runs() const {
    std::vector<std::vector<std::string>> runs(1);
    for (const std::string& line : lines(contents(log()))) {
      if (line == "----") {
        runs.emplace_back();
      } else {
        runs.back().push_back(line);
      }
    }
    runs.pop_back();
    return runs;
  }

  // Every path below the sandbox with its size, to tell what a run created.
  std::set<std::string> listing() const {
    std::set<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root_)) {
      std::string item = fs::relative(entry.path(), root_).string();
      if (entry.is_regular_file()) item += " " + std::to_string(entry.file_size());
      out.insert(item);
    }
    return out;
  }

  const Environment& environment() const { return env_; }

 private:
  fs::path root_;
  Environment env_;
};

}  // namespace launcher
