// Bytes written as lower-case hexadecimal digits.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace skellan {

inline std::string hex_string(std::span<const uint8_t> bytes) {
  constexpr char DIGITS[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * bytes.size());
  for (uint8_t byte : bytes) {
    out += DIGITS[byte >> 4];
    out += DIGITS[byte & 0x0F];
  }
  return out;
}

}  // namespace skellan
