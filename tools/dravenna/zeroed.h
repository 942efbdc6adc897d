// Storage that reads as zero before anything is written to it. Large blocks
// are anonymous mappings: the system hands out each page, zeroed, when it is
// first touched, so a machine's 150 MiB of regions cost nothing until the
// firmware uses them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

namespace dravenna {

// `bytes` of zeroed storage (never nullptr; none for 0), and its release.
void* allocate_zeroed(size_t bytes);
void free_zeroed(void* p, size_t bytes) noexcept;

// A fixed-length array of trivial values that starts all zero. Copies from
// other storage skip the page-sized runs that are zero, so those pages stay
// untouched too.
template <class T>
class ZeroedArray {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_default_constructible_v<T>);

 public:
  ZeroedArray() = default;
  explicit ZeroedArray(size_t n) : n_(n), p_(n ? static_cast<T*>(allocate_zeroed(n * sizeof(T))) : nullptr) {}
  ZeroedArray(size_t n, T fill) : ZeroedArray(n) {
    for (T& x : *this) x = fill;
  }
  ZeroedArray(std::span<const T> from) : ZeroedArray(from.size()) { copy_nonzero(from); }
  ZeroedArray(const std::vector<T>& from) : ZeroedArray(std::span<const T>(from)) {}
  ZeroedArray(const ZeroedArray& other) : ZeroedArray(std::span<const T>(other.data(), other.size())) {}
  ZeroedArray& operator=(const ZeroedArray& other) {
    if (this != &other) *this = ZeroedArray(other);
    return *this;
  }
  ZeroedArray(ZeroedArray&& other) noexcept
      : n_(std::exchange(other.n_, 0)), p_(std::exchange(other.p_, nullptr)) {}
  ZeroedArray& operator=(ZeroedArray&& other) noexcept {
    std::swap(n_, other.n_);
    std::swap(p_, other.p_);
    return *this;
  }
  ~ZeroedArray() {
    if (p_) free_zeroed(p_, n_ * sizeof(T));
  }

  size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  T* data() { return p_; }
  const T* data() const { return p_; }
  T& operator[](size_t i) { return p_[i]; }
  const T& operator[](size_t i) const { return p_[i]; }
  T* begin() { return p_; }
  T* end() { return p_ + n_; }
  const T* begin() const { return p_; }
  const T* end() const { return p_ + n_; }

  friend bool operator==(const ZeroedArray& a, const ZeroedArray& b) {
    return a.n_ == b.n_ && (a.n_ == 0 || std::memcmp(a.p_, b.p_, a.n_ * sizeof(T)) == 0);
  }

 private:
  static constexpr size_t RUN = 4096 / sizeof(T) ? 4096 / sizeof(T) : 1;

  void copy_nonzero(std::span<const T> from) {
    for (size_t at = 0; at < from.size(); at += RUN) {
      const size_t n = std::min(RUN, from.size() - at);
      if (!all_zero(from.data() + at, n * sizeof(T))) std::memcpy(p_ + at, from.data() + at, n * sizeof(T));
    }
  }
  static bool all_zero(const void* p, size_t bytes) {
    const auto* b = static_cast<const uint8_t*>(p);
    uint8_t any = 0;
    for (size_t i = 0; i < bytes; ++i) any |= b[i];
    return any == 0;
  }

  size_t n_ = 0;
  T* p_ = nullptr;
};

// A region's bytes.
using Bytes = ZeroedArray<uint8_t>;

}  // namespace dravenna
