// Where release checks running in the background leave their results for the
// window: one slot under a lock, the last result stored wins, and taking it
// empties the slot.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "update.h"

namespace update {

inline constexpr const char* CHECK_THREAD_NAME = "update-check";

// One finished check: `found` is none when the check had no usable answer.
struct Delivery {
  std::optional<Found> found;
  bool operator==(const Delivery&) const = default;
};

class Cell {
 public:
  // Replaces whatever the slot holds.
  void deliver(std::optional<Found> found);
  // The slot's content, leaving it empty; none when nothing was delivered
  // since the last take.
  std::optional<Delivery> take();

 private:
  std::mutex mutex_;
  std::optional<Delivery> slot_;
};

// Runs `check` on a detached thread named "update-check" that delivers its
// result into the cell. When no thread can be started nothing happens.
void spawn(std::shared_ptr<Cell> cell, std::function<std::optional<Found>()> check);
// The same with the real release check.
void spawn(std::shared_ptr<Cell> cell);

}  // namespace update
