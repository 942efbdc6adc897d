// A log with a fixed capacity that still counts every row offered to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace dravenna {

// Keeps the first `cap` rows pushed and counts all of them. There is no size
// operation on purpose: callers print either the census (`seen`) or the sample
// (`sample`) and say which, so a full log's length is never shown as a count.
template <class Row>
class Capped {
 public:
  explicit Capped(size_t cap) : cap_(cap) {}

  void push(const Row& row) {
    ++seen_;
    if (kept_.size() < cap_) kept_.push_back(row);
  }
  uint64_t seen() const { return seen_; }
  std::span<const Row> sample() const { return kept_; }
  size_t cap() const { return cap_; }

 private:
  size_t cap_;
  std::vector<Row> kept_;
  uint64_t seen_ = 0;
};

}  // namespace dravenna
