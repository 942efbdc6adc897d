#include "paged_bus.h"

namespace arm7tdmi {
template uint64_t Cpu::run(testing::PagedBus&, testing::TellingGate&, uint64_t);
}  // namespace arm7tdmi
