/*
 * Emits the template instances that page_gate.h declares extern, for its includers to link
 * against.
 */
#include "page_gate.h"

// Signatures here must match the header's extern declarations, or callers may not link.
template uint64_t arm7tdmi::Cpu::run(dravenna::Memory&, dravenna::Machine::PageGate&, uint64_t);
template void arm7tdmi::detail::execute_arm(arm7tdmi::Cpu&, dravenna::Memory&, uint32_t);
template void arm7tdmi::detail::execute_thumb(arm7tdmi::Cpu&, dravenna::Memory&, uint32_t);
