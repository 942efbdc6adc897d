// Exclusive advisory locks (flock) on files that one process at a time may
// write, such as a machine's working drive: the lock lives as long as its
// object, and ends with the process however it ends.
#pragma once

#include <utility>

#include "descriptor.h"

namespace platform {

class FileLock {
 public:
  enum class Outcome { Held, Busy, Failed };

  FileLock() = default;
  FileLock(FileLock&&) noexcept = default;
  FileLock& operator=(FileLock&&) noexcept = default;

  struct Attempt;

  // Takes the lock on an already open file without waiting: `Busy` when
  // another open of the file holds it, `Failed` with the errno when the
  // system refuses.
  static Attempt try_exclusive(Descriptor fd);

  bool held() const { return fd_.valid(); }

 private:
  explicit FileLock(Descriptor fd) : fd_(std::move(fd)) {}
  Descriptor fd_;
};

struct FileLock::Attempt {
  Outcome outcome;
  FileLock lock;  // held when the outcome is Held
  int error = 0;  // Failed: why
};

}  // namespace platform
