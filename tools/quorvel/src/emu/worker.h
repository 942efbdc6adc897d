// The emulator thread: named "ipod", with an 8 MiB stack, running emu::run
// with its own copy of the configuration and its own hold on the link.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <expected>
#include <memory>
#include <string>

#include "config.h"
#include "link.h"

namespace emu {

inline constexpr size_t WORKER_STACK_BYTES = 0x800000;
inline constexpr const char* WORKER_NAME = "ipod";

// The handle of a started emulator thread. Dropping it without `join` lets
// the thread run on detached (the window never waits for it).
class Worker {
 public:
  explicit Worker(pthread_t thread) : thread_(thread), joinable_(true) {}
  Worker(Worker&& other) noexcept;
  Worker& operator=(Worker&& other) noexcept;
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;
  ~Worker();

  // Waits for the thread to end.
  void join();
  bool joinable() const { return joinable_; }
  pthread_t native_handle() const { return thread_; }

 private:
  void detach();

  pthread_t thread_{};
  bool joinable_ = false;
};

// Starts the emulator thread. When the system refuses, the error reads
// "cannot start the emulator thread: " and the system's error.
[[nodiscard]] std::expected<Worker, std::string> spawn_worker(const Config& config, std::shared_ptr<Link> link);

}  // namespace emu
