/*
 * Runs small compute kernels that each reduce their work to one 32-bit result, picked by number
 * through workload_run. The parameter n sets the number of rounds, and in some kernels the
 * starting value too. Kernels that need data fill the static buffers from next_random before
 * reading them, so no run depends on what an earlier one left there. The buffers are shared, so
 * two kernels that use them must not run at once. A change to a constant, or to the order of the
 * random draws, changes the results.
 */
#include "workloads.h"

#include <stddef.h>

/* On the ARM core some functions are forced into the other instruction set,
 * so that calls between them go through the linker's interworking veneers. */
#if defined(__arm__)
#define IN_ARM __attribute__((target("arm"), noinline))
/* Without noinline a step could be merged into its caller, and the change of instruction set would
   vanish with the call. */
#define IN_THUMB __attribute__((target("thumb"), noinline))
#else
#define IN_ARM __attribute__((noinline))
#define IN_THUMB __attribute__((noinline))
#endif

#define BUFFER_WORDS 1024

static uint32_t source_words[BUFFER_WORDS];
static uint32_t target_words[BUFFER_WORDS];
static int16_t halves[200];

/* Arithmetic wraps modulo 2^32. Multiplier and increment are both odd, so the lowest bit just
   alternates from call to call; the high bits vary far more. */
static uint32_t next_random(uint32_t* state) {
  *state = *state * 1664525u + 1013904223u;
  return *state;
}

/* The result depends on the order in which values are mixed in. For h = 0 and v = 1 the product is
   0x01000193, and folding in its top bits gives 0x01000393. */
static uint32_t mix(uint32_t h, uint32_t v) {
  h ^= v;
  h *= 0x01000193u;
  return h ^ (h >> 15);
}

uint32_t workload_integer_loop(uint32_t n) {
  uint32_t a = 1, b = 0, h = 0x811C9DC5u;
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t t = a + b;
    b = a;
    a = t ^ (i << 3);
    if (a & 1)
      h = mix(h, a >> (i & 7));
    else
      h += (b << (i & 15)) | (a >> 3);
    h = (h >> 5) | (h << 27);
  }
  return h ^ a ^ b;
}

/* Byte copy until the target is word-aligned, then words when the source is
 * aligned too, bytes otherwise. */
static void copy_bytes(uint8_t* dst, const uint8_t* src, size_t count) {
  while (count && ((uintptr_t)dst & 3)) {
    *dst++ = *src++;
    --count;
  }
  /* Here dst is aligned or count is 0. From offset 7 to offset 3 with count 300, one byte aligns
     both pointers, then 74 words and 3 single bytes follow. */
  if (((uintptr_t)src & 3) == 0) {
    uint32_t* dw = (uint32_t*)dst;
    const uint32_t* sw = (const uint32_t*)src;
    for (; count >= 4; count -= 4) *dw++ = *sw++;
    dst = (uint8_t*)dw;
    src = (const uint8_t*)sw;
  }
  while (count--) *dst++ = *src++;
}

static void fill_bytes(uint8_t* dst, uint8_t value, size_t count) {
  while (count && ((uintptr_t)dst & 3)) {
    *dst++ = value;
    --count;
  }
  /* Repeats the byte in all four lanes: 0x2A becomes 0x2A2A2A2A. */
  uint32_t word = value * 0x01010101u;
  uint32_t* dw = (uint32_t*)dst;
  for (; count >= 4; count -= 4) *dw++ = word;
  dst = (uint8_t*)dw;
  while (count--) *dst++ = value;
}

static uint32_t checksum_bytes(const uint8_t* p, size_t count) {
  uint32_t h = 0x811C9DC5u;
  for (size_t i = 0; i < count; ++i) h = (h ^ p[i]) * 0x01000193u;
  return h;
}

uint32_t workload_copy_fill(uint32_t n) {
  uint8_t* src = (uint8_t*)source_words;
  uint8_t* dst = (uint8_t*)target_words;
  const size_t bytes = sizeof source_words;
  uint32_t state = 12345;
  for (size_t i = 0; i < BUFFER_WORDS; ++i) source_words[i] = next_random(&state);
  fill_bytes(dst, 0, bytes);
  uint32_t h = 0;
  for (uint32_t i = 0; i < n; ++i) {
    size_t from = next_random(&state) % 64, to = next_random(&state) % 64;
    /* count is 256 to 2303 and the offsets at most 63, so a copy ends by byte 2366 of the 4096. */
    size_t count = 256 + next_random(&state) % 2048;
    copy_bytes(dst + to, src + from, count);
    fill_bytes(dst + to + count / 2, (uint8_t)i, (count / 4) + (i & 3));
    h = mix(h, checksum_bytes(dst + (i & 7), 64));
  }
  return h ^ checksum_bytes(dst, bytes);
}

/* Recurses into the smaller part and loops on the larger, which keeps the depth near log2 of the
   length, about 10 for 1024 words. The indices are signed because j can end at lo - 1. */
static void quick_sort(uint32_t* v, int lo, int hi) {
  while (lo < hi) {
    uint32_t pivot = v[lo + (hi - lo) / 2];
    int i = lo, j = hi;
    while (i <= j) {
      while (v[i] < pivot) ++i;
      while (v[j] > pivot) --j;
      if (i <= j) {
        uint32_t t = v[i];
        v[i++] = v[j];
        v[j--] = t;
      }
    }
    if (j - lo < hi - i) {
      quick_sort(v, lo, j);
      lo = i;
    } else {
      quick_sort(v, i, hi);
      hi = j;
    }
  }
}

static void insertion_sort(int16_t* v, int count) {
  for (int i = 1; i < count; ++i) {
    int16_t x = v[i];
    int j = i - 1;
    while (j >= 0 && v[j] > x) {
      v[j + 1] = v[j];
      --j;
    }
    v[j + 1] = x;
  }
}

uint32_t workload_sort(uint32_t n) {
  uint32_t state = n;
  uint32_t h = 0;
  for (uint32_t round = 0; round < n; ++round) {
    for (size_t i = 0; i < BUFFER_WORDS; ++i) source_words[i] = next_random(&state);
    quick_sort(source_words, 0, BUFFER_WORDS - 1);
    /* An unsorted pair ends the run with 0xBAD instead of a checksum. */
    for (size_t i = 1; i < BUFFER_WORDS; ++i)
      if (source_words[i - 1] > source_words[i]) return 0xBAD;
    for (int i = 0; i < 200; ++i) halves[i] = (int16_t)(next_random(&state) >> 16);
    insertion_sort(halves, 200);
    h = mix(h, source_words[round % BUFFER_WORDS]);
    h = mix(h, (uint32_t)(int32_t)halves[round % 200]);
  }
  return h;
}

uint32_t workload_crc(uint32_t n) {
  uint8_t* data = (uint8_t*)source_words;
  uint32_t state = 99;
  for (size_t i = 0; i < BUFFER_WORDS; ++i) source_words[i] = next_random(&state);
  uint32_t crc = 0xFFFFFFFFu;
  for (uint32_t round = 0; round < n; ++round) {
    for (size_t i = 0; i < sizeof source_words; ++i) {
      crc ^= data[i];
      /* The mask is all ones when the low bit is set and 0 otherwise, so the polynomial is applied
         without a branch. */
      for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
  }
  return ~crc;
}

uint32_t workload_divide(uint32_t n) {
  uint32_t state = 7;
  uint64_t acc = 0;
  for (uint32_t i = 0; i < n; ++i) {
    uint64_t a = ((uint64_t)next_random(&state) << 32) | next_random(&state);
    uint64_t b = (next_random(&state) >> (i & 31)) | 1;
    int64_t sa = (int64_t)(a ^ ((uint64_t)i << 40));
    int64_t sb = (int64_t)(int32_t)next_random(&state) | 1; /* odd, so never 0 */
    /* Dividing the lowest int64_t by -1 would overflow. */
    if (sb == -1) sb = 3;
    /* The range is 2 to 0x1000001, so neither d32 nor -d32 is ever 0 or -1. */
    int32_t d32 = (int32_t)(next_random(&state) >> 8) + 2;
    acc += a / b + a % b;
    acc ^= (uint64_t)(sa / sb) + (uint64_t)(sa % sb);
    acc += (uint32_t)a / ((uint32_t)b | 1u) + (uint32_t)((int32_t)(uint32_t)a % d32) + (uint32_t)((int32_t)(uint32_t)a / -d32);
  }
  return (uint32_t)acc ^ (uint32_t)(acc >> 32);
}

IN_ARM static uint32_t arm_step(uint32_t x, uint32_t i) { return (x << 3) ^ (x >> 2) ^ i; }

IN_THUMB static uint32_t thumb_step(uint32_t x, uint32_t i) { return x * 2654435761u + i; }

IN_ARM static uint32_t arm_calls_thumb(uint32_t x, uint32_t i) { return thumb_step(x, i) ^ 0x5A5A5A5Au; }

IN_THUMB static uint32_t thumb_calls_arm(uint32_t x, uint32_t i) { return arm_step(x, i) + 0x1234u; }

typedef uint32_t (*step_fn)(uint32_t, uint32_t);

/* Each round makes one call through a pointer, which cycles through the four steps, and two direct
   calls that each nest a call into the other instruction set. With n = 0 the result is 0. */
uint32_t workload_calls(uint32_t n) {
  static const step_fn steps[4] = {arm_step, thumb_step, arm_calls_thumb, thumb_calls_arm};
  uint32_t x = n;
  for (uint32_t i = 0; i < n; ++i) {
    x = steps[i & 3](x, i);
    x = arm_calls_thumb(x, i);
    x = thumb_calls_arm(x, i);
  }
  return x;
}

uint32_t workload_run(uint32_t id, uint32_t n) {
  switch (id) {
    case WORKLOAD_INTEGER_LOOP: return workload_integer_loop(n);
    case WORKLOAD_COPY_FILL: return workload_copy_fill(n);
    case WORKLOAD_SORT: return workload_sort(n);
    case WORKLOAD_CRC: return workload_crc(n);
    case WORKLOAD_DIVIDE: return workload_divide(n);
    case WORKLOAD_CALLS: return workload_calls(n);
    /* An unknown id runs nothing and returns all ones. */
    default: return 0xFFFFFFFFu;
  }
}
