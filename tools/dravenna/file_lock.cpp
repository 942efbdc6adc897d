/*
 * Makes one non-waiting flock attempt, repeated only when a signal interrupts it.
 */
#include "file_lock.h"

#include <sys/file.h>

#include <cerrno>

namespace platform {

FileLock::Attempt FileLock::try_exclusive(Descriptor fd) {
  for (;;) {
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return {Outcome::Held, FileLock(std::move(fd))};
    if (errno == EINTR) continue;
    // Here and below, `fd` closes as the call returns.
    if (errno == EWOULDBLOCK) return {Outcome::Busy, FileLock()};
    return {Outcome::Failed, FileLock(), errno};
  }
}

}  // namespace platform
