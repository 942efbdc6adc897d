// Unsigned decimal numbers as the launcher reads them from the environment
// and the command line: an optional "+" and digits, nothing else.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace brennick {

inline constexpr std::string_view NUMBER_EMPTY = "cannot parse integer from empty string";
inline constexpr std::string_view NUMBER_INVALID_DIGIT = "invalid digit found in string";
inline constexpr std::string_view NUMBER_TOO_LARGE = "number too large to fit in target type";

// An optional single "+" followed by one or more decimal digits whose value
// fits in 64 bits; anything else fails with one of the three texts above.
[[nodiscard]] std::expected<uint64_t, std::string> parse_u64(std::string_view text);

}  // namespace brennick
