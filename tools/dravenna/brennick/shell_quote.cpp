#include "shell_quote.h"

namespace brennick {
namespace {

bool is_safe(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         SHELL_SAFE_PUNCTUATION.find(c) != std::string_view::npos;
}

}  // namespace

std::string quote_one(std::string_view text) {
  bool plain = !text.empty();
  for (char c : text) plain = plain && is_safe(c);
  if (plain) return std::string(text);
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  out.push_back('\'');
  return out;
}

}  // namespace brennick
