/*
 * Runs desktop helper programs as child processes, in two ways. choose_file() waits for a dialog
 * and reads the path from its captured output, while open_url() starts the browser helper with
 * silenced streams and returns at once. An empty optional from either launcher means that the
 * program did not start, which is kept apart from a program that ran and failed.
 */
#include "dialog.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <system_error>
#include <thread>
#include <utility>

#include "capture.h"
#include "text.h"

extern char** environ;

namespace velmora {

namespace {

constexpr const char* DEV_NULL = "/dev/null";

std::string join_patterns(const std::vector<std::string>& extensions, std::string_view separator) {
  std::string out;
  for (const std::string& ext : extensions) {
    if (!out.empty()) out += separator;
    out += "*." + ext;
  }
  return out;
}

// Starts `argv` with all three standard streams on /dev/null; none when it
// cannot start.
std::optional<pid_t> spawn_quiet(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  // The pointers borrow from `argv`, which must stay unchanged until the spawn call returns; the
  // cast only satisfies the C signature.
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  // The argument array must end with a null pointer.
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return std::nullopt;
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, DEV_NULL, O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, DEV_NULL, O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, DEV_NULL, O_WRONLY, 0);
  pid_t pid = 0;
  // Searches PATH for the program and returns the error number directly, so errno is not
  // consulted.
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::nullopt;
  return pid;
}

// Waits for a child to end; its status is of no interest.
void reap(pid_t pid) {
  // A signal can interrupt the wait, which is then repeated; another error means there is nothing
  // left to wait for.
  while (::waitpid(pid, nullptr, 0) < 0) {
    if (errno != EINTR) return;
  }
}

}  // namespace

std::optional<ChildResult> run_captured(const std::vector<std::string>& argv) {
  // A dialog's answer is never cut short.
  auto captured = update::run_captured(argv, std::numeric_limits<size_t>::max());
  if (!captured) return std::nullopt;
  return ChildResult{captured->exited ? captured->status : -1, std::move(captured->output)};
}

std::string dialog_patterns(const std::vector<std::string>& extensions) { return join_patterns(extensions, ";"); }

// The label comes before the patterns here: "Title | *.img *.bin".
std::vector<std::string> zenity_args(std::string_view title, const std::vector<std::string>& extensions) {
  return {"zenity",
          "--file-selection",
          "--title=" + std::string(title),
          "--file-filter=" + std::string(title) + " | " + join_patterns(extensions, " "),
          "--file-filter=All files | *"};
}

// The order is the reverse of zenity's, patterns before label, with filters separated by a
// newline: "*.img *.bin|Title". The "." is the starting directory.
std::vector<std::string> kdialog_args(std::string_view title, const std::vector<std::string>& extensions) {
  return {"kdialog", "--title", std::string(title), "--getopenfilename", ".",
          join_patterns(extensions, " ") + "|" + std::string(title) + "\n*|All files"};
}

std::optional<std::string> chosen_path(const ChildResult& result) {
  if (result.status != 0) return std::nullopt;
  // The dialog ends its output with a newline, which must not become part of the path.
  std::string path(text::trim(text::lossy_utf8(result.out)));
  if (path.empty()) return std::nullopt;
  return path;
}

Choice choose_file(std::string_view title, const std::vector<std::string>& extensions) {
  std::optional<ChildResult> result = run_captured(zenity_args(title, extensions));
  // A cancelled zenity still yields a result, so the user is not shown a second dialog.
  if (!result) result = run_captured(kdialog_args(title, extensions));
  if (!result) return {std::nullopt, true};
  return {chosen_path(*result), false};
}

bool open_url(const std::string& url) {
  const std::optional<pid_t> pid = spawn_quiet({"xdg-open", url});
  if (!pid) return false;
  // Reaped on a thread of its own: some desktops keep xdg-open running until
  // the browser ends.
  try {
    // The thread copies the process id because it outlives this call. Without the wait, a finished
    // child would remain a zombie while this process runs.
    std::thread([child = *pid] { reap(child); }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the child is left for the process's end.
  }
  return true;
}

}  // namespace velmora
