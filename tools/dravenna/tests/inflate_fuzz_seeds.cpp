// Writes the seed corpus of the inflate fuzzer: zlib streams of every block
// kind and flush, and a few hand-made edge cases, one file each.
#include "inflate_zlib.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace {

using zlib_reference::Bytes;
using zlib_reference::Settings;

Bytes sample(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes out;
  while (out.size() < size) {
    if (random() % 3 == 0 && out.size() > 8) {
      const size_t from = random() % (out.size() - 4);
      out.insert(out.end(), out.begin() + long(from), out.begin() + long(from) + 4);
    } else {
      out.push_back(uint8_t("abcdefgh\0\xFF"[random() % 10]));
    }
  }
  out.resize(size);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CORPUS-FOLDER\n", argv[0]);
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::filesystem::create_directories(folder);
  int count = 0;
  const auto save = [&](const Bytes& bytes) {
    std::ofstream out(folder / ("seed-" + std::to_string(count++)), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  };
  const Settings kinds[] = {
      {9, Z_DEFAULT_STRATEGY, 0, Z_NO_FLUSH}, {6, Z_FIXED, 0, Z_NO_FLUSH},       {6, Z_HUFFMAN_ONLY, 0, Z_NO_FLUSH},
      {6, Z_RLE, 0, Z_NO_FLUSH},             {0, Z_DEFAULT_STRATEGY, 0, Z_NO_FLUSH}, {6, Z_DEFAULT_STRATEGY, 100, Z_SYNC_FLUSH},
  };
  uint32_t seed = 1;
  for (const Settings& kind : kinds)
    for (size_t size : {0, 1, 40, 600, 3000}) save(zlib_reference::deflate_raw(sample(size, seed++), kind));
  // A stored block with a wrong complement, a reserved block type, a
  // dynamic header that repeats before any length.
  save({0x01, 0x01, 0x00, 0x00, 0x00, 'a'});
  save({0x07});
  save({0x05, 0x00, 0x00, 0x02});
  return 0;
}
