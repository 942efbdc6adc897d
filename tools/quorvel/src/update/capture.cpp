/*
 * Runs a child program and collects its standard output through a pipe, up to a limit. The child
 * is started with posix_spawnp, the pipe is read to its end, and only then is the child waited
 * for: waiting first could deadlock once the child fills the pipe.
 */
#include "capture.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace update {
namespace {

constexpr const char* NULL_DEVICE = "/dev/null";
constexpr size_t READ_CHUNK = 64 * 1024;

// Closes a descriptor once, however the function that owns it ends.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { reset(); }
  int get() const { return fd_; }
  void reset() {
    // A negative descriptor marks one already closed, so an early reset followed by the destructor
    // closes only once and never hits a number reused since.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Reads until the end of the pipe; false when more than `max_bytes` came.
bool read_all(int fd, std::string& out, size_t max_bytes) {
  char chunk[READ_CHUNK];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return true;
    // The output never exceeds max_bytes, so the subtraction cannot wrap. With a limit of 10 and 8
    // bytes held, a read of 3 fails since 3 > 2.
    if (size_t(n) > max_bytes - out.size()) return false;
    out.append(chunk, size_t(n));
  }
}

int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

}  // namespace

std::optional<Captured> run_captured(const std::vector<std::string>& argv, size_t max_bytes) {
  if (argv.empty()) return std::nullopt;
  int fds[2];
  // Close-on-exec keeps both pipe ends out of the child; the copy that dup2 makes on its standard
  // output lacks the flag and survives.
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  Descriptor reader(fds[0]);
  Descriptor writer(fds[1]);

  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return std::nullopt;
  const bool wired = posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, NULL_DEVICE, O_RDONLY, 0) == 0 &&
                     posix_spawn_file_actions_adddup2(&actions, writer.get(), STDOUT_FILENO) == 0 &&
                     posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, NULL_DEVICE, O_WRONLY, 0) == 0;

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  pid_t pid = 0;
  const int spawned = wired ? posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) : -1;
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end must be closed before reading, or the pipe would never report its end.
  writer.reset();
  if (spawned != 0) return std::nullopt;

  Captured captured;
  const bool whole = read_all(reader.get(), captured.output, max_bytes);
  // A child still writing after the cut gets a broken pipe instead of
  // blocking forever.
  reader.reset();
  // Waited for even after a cut, so that no zombie is left behind.
  const int status = wait_for(pid);
  if (!whole || status < 0) return std::nullopt;
  captured.exited = WIFEXITED(status);
  captured.status = captured.exited ? WEXITSTATUS(status) : 0;
  return captured;
}

}  // namespace update
