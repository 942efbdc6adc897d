// libFuzzer target: our inflate against zlib's raw inflate. Wherever zlib
// decodes a stream to L bytes, ours with declared size L gives the same
// bytes; on any input and any declared size ours ends in an orderly way.
#include "inflate.h"
#include "inflate_zlib.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> input(data, size);
  const auto reference = zlib_reference::inflate_raw(data, size, size_t(1) << 20);
  if (reference) {
    auto ours = ipsw::inflate(input, reference->size());
    if (!ours) {
      std::fprintf(stderr, "zlib decoded %zu bytes; ours failed: %s\n", reference->size(), ours.error().c_str());
      std::abort();
    }
    if (ours.value() != *reference) {
      std::fprintf(stderr, "zlib and ours decoded different bytes\n");
      std::abort();
    }
  }
  // A declared size taken from the input itself, up to far beyond what it can hold.
  const uint64_t declared = size ? uint64_t(data[0]) << (data[size - 1] % 48) : 0;
  auto any = ipsw::inflate(input, declared);
  // Huffman-coded output stops within one copy past the declared size; only
  // stored blocks, which cannot outgrow the input, may add more.
  if (any && any.value().size() > declared + 258 + size) {
    std::fprintf(stderr, "output of %zu bytes is beyond the declared size and the input\n", any.value().size());
    std::abort();
  }
  return 0;
}
