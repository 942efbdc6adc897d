/* Entry of the workload image, always in ARM state: r0 = workload id,
 * r1 = its parameter; returns the checksum in r0 to the caller's lr. */
#include "workloads.h"

__attribute__((section(".text.start"), target("arm"))) uint32_t _start(uint32_t id, uint32_t n) {
  return workload_run(id, n);
}
