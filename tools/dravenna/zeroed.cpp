#include "zeroed.h"

#include <sys/mman.h>

#include <cstdlib>
#include <new>

namespace dravenna {

namespace {

// From here up a block is a mapping of its own; below, calloc's pages.
constexpr size_t MAPPED_FROM = 64 * 1024;

}  // namespace

void* allocate_zeroed(size_t bytes) {
  if (bytes >= MAPPED_FROM) {
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    return p;
  }
  void* p = std::calloc(bytes ? bytes : 1, 1);
  if (!p) throw std::bad_alloc();
  return p;
}

void free_zeroed(void* p, size_t bytes) noexcept {
  if (bytes >= MAPPED_FROM)
    ::munmap(p, bytes);
  else
    std::free(p);
}

}  // namespace dravenna
