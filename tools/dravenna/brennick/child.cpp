/*
 * Runs one program to its end and turns the outcome into a single number or an error text. Two
 * scoped objects surround the spawn: one makes the parent ignore the terminal's signals, the other
 * has the child start with their default handling. Both last until the wait is over, whichever
 * return is taken.
 */
#include "child.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "text.h"

extern char** environ;

namespace brennick {
namespace {

// Ignores SIGINT and SIGQUIT for as long as it lives, as system() does while
// its child runs, and puts the old handling back afterwards.
class TerminalSignalsIgnored {
 public:
  TerminalSignalsIgnored() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGINT, &ignore, &old_interrupt_);
    ::sigaction(SIGQUIT, &ignore, &old_quit_);
  }
  TerminalSignalsIgnored(const TerminalSignalsIgnored&) = delete;
  TerminalSignalsIgnored& operator=(const TerminalSignalsIgnored&) = delete;
  ~TerminalSignalsIgnored() {
    ::sigaction(SIGINT, &old_interrupt_, nullptr);
    ::sigaction(SIGQUIT, &old_quit_, nullptr);
  }

 private:
  struct sigaction old_interrupt_ {};
  struct sigaction old_quit_ {};
};

// Ignored signals stay ignored across an exec, so without this set the child would inherit the
// parent's deafness to SIGINT and SIGQUIT.
class SpawnAttributes {
 public:
  SpawnAttributes() {
    ::posix_spawnattr_init(&attributes_);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGQUIT);
    ::posix_spawnattr_setsigdefault(&attributes_, &defaults);
    ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGDEF);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  ~SpawnAttributes() { ::posix_spawnattr_destroy(&attributes_); }
  const posix_spawnattr_t* get() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

}  // namespace

std::expected<int, std::string> run_child(const std::filesystem::path& program, const std::vector<std::string>& args) {
  // Holds pointers into name and copies, which must stay alive and unchanged until the spawn. The
  // two extra places are for the program's name and the closing null.
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  std::string name = program.native();
  argv.push_back(name.data());
  std::vector<std::string> copies(args);
  for (std::string& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);

  const SpawnAttributes attributes;
  // Must come before the spawn, or a key pressed in between could end the launcher and leave the
  // child behind.
  const TerminalSignalsIgnored ignored;
  pid_t pid = -1;
  // posix_spawn returns its error number rather than setting errno.
  if (const int err = ::posix_spawn(&pid, program.c_str(), nullptr, attributes.get(), argv.data(), environ))
    return std::unexpected(text::system_error_text(err));
  int status = 0;
  // A signal handled during the wait only interrupts it, so the wait is repeated.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(text::system_error_text(errno));
  }
  // A child killed by SIGKILL, signal 9, gives 137.
  if (WIFSIGNALED(status)) return SIGNAL_STATUS_BASE + WTERMSIG(status);
  return WEXITSTATUS(status);
}

}  // namespace brennick
