/*
 * Hands the result of a background release check to whoever polls for it. The checking thread
 * stores into the slot and the reader empties it, both under the same mutex.
 */
#include "cell.h"

#include <pthread.h>

#include <system_error>
#include <thread>
#include <utility>

namespace update {

void Cell::deliver(std::optional<Found> found) {
  std::lock_guard<std::mutex> guard(mutex_);
  slot_ = Delivery{std::move(found)};
}

std::optional<Delivery> Cell::take() {
  std::lock_guard<std::mutex> guard(mutex_);
  return std::exchange(slot_, std::nullopt);
}

void spawn(std::shared_ptr<Cell> cell, std::function<std::optional<Found>()> check) {
  try {
    // The thread holds its own share of the cell, so a delivery stays valid even after the caller
    // has dropped its share.
    std::thread([cell = std::move(cell), check = std::move(check)] {
      pthread_setname_np(pthread_self(), CHECK_THREAD_NAME);
      cell->deliver(check());
    }).detach();
  } catch (const std::system_error&) {
    // The system refused a thread: the cell keeps what it had.
  }
}

void spawn(std::shared_ptr<Cell> cell) {
  spawn(std::move(cell), [] { return check(); });
}

}  // namespace update
