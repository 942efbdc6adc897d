/* A function of ours run from SDRAM through the machine's memory. */
typedef unsigned int u32;

__attribute__((section(".text.start"))) u32 checksum(const u32* words, u32 n, u32 seed) {
  u32 h = seed;
  for (u32 i = 0; i < n; ++i) {
    h ^= words[i];
    h = (h << 5) | (h >> 27);
    h += i * 0x9E3779B9u;
  }
  return h;
}
