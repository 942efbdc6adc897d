/* Workloads run both on the emulated core and natively, to compare results
 * and to measure speed. Each returns a checksum that depends only on n. */
#ifndef ARM7TDMI_WORKLOADS_H
#define ARM7TDMI_WORKLOADS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum workload_id {
  WORKLOAD_INTEGER_LOOP = 0,
  WORKLOAD_COPY_FILL = 1,
  WORKLOAD_SORT = 2,
  WORKLOAD_CRC = 3,
  WORKLOAD_DIVIDE = 4,
  WORKLOAD_CALLS = 5,
  WORKLOAD_COUNT = 6
};

uint32_t workload_integer_loop(uint32_t n);
uint32_t workload_copy_fill(uint32_t n);
uint32_t workload_sort(uint32_t n);
uint32_t workload_crc(uint32_t n);
uint32_t workload_divide(uint32_t n);
uint32_t workload_calls(uint32_t n);

/* Runs workload `id` with parameter n; 0xFFFFFFFF for an unknown id. */
uint32_t workload_run(uint32_t id, uint32_t n);

#ifdef __cplusplus
}
#endif

#endif
