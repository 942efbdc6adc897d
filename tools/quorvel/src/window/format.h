// How the window writes large counts and byte sizes.
#pragma once

#include <cstdint>
#include <string>

namespace velmora {

// Decimal digits grouped by threes from the right with blanks: 1 600 000 000.
std::string fmt_u64(uint64_t n);

// A byte count in decimal units: "nothing", then whole kB and MB, then GB
// with one decimal.
std::string human(uint64_t bytes);

}  // namespace velmora
