#include "shell_quote.h"

#include <fmt/format.h>

namespace brennick {
namespace {

bool is_safe(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         SHELL_SAFE_PUNCTUATION.find(c) != std::string_view::npos;
}

// A C0 control, DEL, or the lead byte of a C1 control (C2 80 to C2 9F).
bool starts_control(std::string_view text, size_t at) {
  const auto c = uint8_t(text[at]);
  if (c < 0x20 || c == 0x7F) return true;
  return c == 0xC2 && at + 1 < text.size() && uint8_t(text[at + 1]) >= 0x80 && uint8_t(text[at + 1]) <= 0x9F;
}

// $'…', which keeps a printed line one line of valid shell and a control
// byte visible: controls as \xHH (both bytes of a C1 control), backslashes
// and single quotes escaped.
std::string ansi_c_quoted(std::string_view text) {
  std::string out = "$'";
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (starts_control(text, i)) {
      out += fmt::format("\\x{:02x}", uint8_t(c));
      if (uint8_t(c) == 0xC2) out += fmt::format("\\x{:02x}", uint8_t(text[++i]));
    } else if (c == '\\' || c == '\'') {
      out.push_back('\\');
      out.push_back(c);
    } else {
      out.push_back(c);
    }
  }
  out.push_back('\'');
  return out;
}

}  // namespace

std::string quote_one(std::string_view text) {
  bool plain = !text.empty();
  bool control = false;
  for (size_t i = 0; i < text.size(); ++i) {
    plain = plain && is_safe(text[i]);
    control = control || starts_control(text, i);
  }
  if (plain) return std::string(text);
  if (control) return ansi_c_quoted(text);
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
