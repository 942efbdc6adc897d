// The text "-h" and "--help" print.
#pragma once

#include <cstddef>
#include <string>

namespace velmora {

// The options column's width; descriptions start two spaces further in.
inline constexpr size_t USAGE_OPTION_WIDTH = 24;

std::string usage_text();

}  // namespace velmora
