/*
 * Formats counts and byte sizes as text, with digit groups or decimal units.
 */
#include "format.h"

#include <fmt/format.h>

namespace velmora {

namespace {
constexpr double KB = 1e3;
constexpr double MB = 1e6;
constexpr double GB = 1e9;
}  // namespace

std::string fmt_u64(uint64_t n) {
  const std::string digits = std::to_string(n);
  std::string out;
  out.reserve(digits.size() + digits.size() / 3);
  for (size_t i = 0; i < digits.size(); ++i) {
    // A blank goes in where the digits left are a multiple of three: 1600000 gets one before index
    // 1 and index 4, giving "1 600 000".
    if (i != 0 && (digits.size() - i) % 3 == 0) out += ' ';
    out += digits[i];
  }
  return out;
}

std::string human(uint64_t bytes) {
  const double b = double(bytes);
  if (bytes == 0) return "nothing";
  if (b < MB) return fmt::format("{:.0f} kB", b / KB);
  if (b < GB) return fmt::format("{:.0f} MB", b / MB);
  return fmt::format("{:.1f} GB", b / GB);
}

}  // namespace velmora
