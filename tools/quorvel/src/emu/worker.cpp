#include "worker.h"

#include <cstring>
#include <string>
#include <utility>

#include "session.h"
#include "text.h"

namespace emu {

namespace {

// What the new thread owns: its copy of the configuration and its hold on
// the link.
struct Start {
  Config config;
  std::shared_ptr<Link> link;
};

void* worker_main(void* arg) {
  std::unique_ptr<Start> start(static_cast<Start*>(arg));
  run(start->config, *start->link);
  return nullptr;
}

std::unexpected<std::string> refused(int err) {
  return std::unexpected("cannot start the emulator thread: " + text::system_error_text(err));
}

}  // namespace

Worker::Worker(Worker&& other) noexcept : thread_(other.thread_), joinable_(std::exchange(other.joinable_, false)) {}

Worker& Worker::operator=(Worker&& other) noexcept {
  if (this != &other) {
    detach();
    thread_ = other.thread_;
    joinable_ = std::exchange(other.joinable_, false);
  }
  return *this;
}

Worker::~Worker() { detach(); }

void Worker::join() {
  if (!joinable_) return;
  pthread_join(thread_, nullptr);
  joinable_ = false;
}

void Worker::detach() {
  if (!joinable_) return;
  pthread_detach(thread_);
  joinable_ = false;
}

std::expected<Worker, std::string> spawn_worker(const Config& config, std::shared_ptr<Link> link) {
  pthread_attr_t attr;
  if (int err = pthread_attr_init(&attr)) return refused(err);
  int err = pthread_attr_setstacksize(&attr, WORKER_STACK_BYTES);
  auto start = std::make_unique<Start>(Start{config, std::move(link)});
  pthread_t thread{};
  if (!err) err = pthread_create(&thread, &attr, worker_main, start.get());
  pthread_attr_destroy(&attr);
  if (err) return refused(err);
  start.release();  // the thread owns it now
  pthread_setname_np(thread, WORKER_NAME);  // a name is only a label: its failure changes nothing
  return Worker(thread);
}

}  // namespace emu
