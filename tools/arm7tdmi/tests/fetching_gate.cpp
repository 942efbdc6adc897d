#include "batch_gates.h"

namespace arm7tdmi {
template uint64_t Cpu::run(testing::FlatBus&, testing::FetchingGate&, uint64_t);
}  // namespace arm7tdmi
