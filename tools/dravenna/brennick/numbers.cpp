#include "numbers.h"

#include <limits>
#include <string>

namespace brennick {

std::expected<uint64_t, std::string> parse_u64(std::string_view text) {
  if (text.empty()) return std::unexpected(std::string(NUMBER_EMPTY));
  if (text.front() == '+') text.remove_prefix(1);
  // A sign alone is a digit short, not an empty number.
  if (text.empty()) return std::unexpected(std::string(NUMBER_INVALID_DIGIT));
  // Read from the left, the first fault met is the one reported.
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::unexpected(std::string(NUMBER_INVALID_DIGIT));
    const uint64_t digit = uint64_t(c - '0');
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10)
      return std::unexpected(std::string(NUMBER_TOO_LARGE));
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace brennick
