/*
 * One decoder that reads a single UTF-8 sequence at an offset drives the replacement, validation
 * and trimming here. Callers loop over it, moving on by the length it returns; for ill-formed
 * input, replacement moves on by `bad`, while the others stop. Terminal escaping works on already
 * replaced text, so it can rely on well-formed input.
 */
#include "text.h"

#include <system_error>

namespace text {
namespace {

// Length of the well-formed sequence at `at`, or 0 with `bad` set to the
// length of the maximal ill-formed subpart that starts there (at least 1).
size_t sequence_at(std::string_view s, size_t at, size_t& bad, char32_t* out = nullptr) {
  const auto b = [&](size_t i) { return uint8_t(s[i]); };
  const uint8_t lead = b(at);
  bad = 1;
  if (lead < 0x80) {
    if (out) *out = lead;
    return 1;
  }
  size_t len;
  // These bounds apply to the second byte alone. E0 and F0 raise `lo` to refuse overlong forms, ED
  // lowers `hi` to refuse surrogates, and F4 lowers it to stay within U+10FFFF.
  uint8_t lo = 0x80, hi = 0xBF;
  char32_t cp;
  if (lead >= 0xC2 && lead <= 0xDF) {
    len = 2, cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    len = 3, cp = lead & 0x0F;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    len = 4, cp = lead & 0x07;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (size_t i = 1; i < len; ++i) {
    // The bytes accepted so far form the bad part, and the offending byte is left for the next
    // call: E2 82 41 gives `bad` = 2, then 41 decodes as "A".
    if (at + i >= s.size()) return bad = i, 0;
    const uint8_t c = b(at + i);
    const uint8_t min = i == 1 ? lo : 0x80, max = i == 1 ? hi : 0xBF;
    if (c < min || c > max) return bad = i, 0;
    cp = (cp << 6) | (c & 0x3F);
  }
  if (out) *out = cp;
  return len;
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t at = 0;
  while (at < bytes.size()) {
    size_t bad;
    if (size_t n = sequence_at(bytes, at, bad)) {
      out.append(bytes.substr(at, n));
      at += n;
    } else {
      out.append(REPLACEMENT);
      at += bad;
    }
  }
  return out;
}

std::string for_terminal(std::string_view bytes) {
  static constexpr char HEX[] = "0123456789abcdef";
  const std::string text = lossy_utf8(bytes);
  std::string out;
  out.reserve(text.size());
  const auto escape = [&](uint8_t code) {
    out += "\\x";
    out += HEX[code >> 4];
    out += HEX[code & 0xF];
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const uint8_t c = uint8_t(text[i]);
    // In well-formed UTF-8 a C1 control is the lead byte C2 and a second byte 80 to 9F.
    if (c == 0xC2 && i + 1 < text.size() && uint8_t(text[i + 1]) <= 0x9F) {
      // The increment consumes both bytes, so C2 9B prints as \x9b.
      escape(uint8_t(text[++i]));
    } else if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F) {
      escape(c);
    } else {
      out.push_back(char(c));
    }
  }
  return out;
}

bool is_utf8(std::string_view bytes) {
  size_t at = 0, bad;
  while (at < bytes.size()) {
    size_t n = sequence_at(bytes, at, bad);
    if (!n) return false;
    at += n;
  }
  return true;
}

std::string latin1_to_utf8(uint8_t byte) {
  if (byte < 0x80) return std::string(1, char(byte));
  // The top two bits go into the lead byte and the low six into the second: E9 becomes C3 A9.
  return {char(0xC0 | (byte >> 6)), char(0x80 | (byte & 0x3F))};
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim(std::string_view s) {
  size_t start = 0, bad;
  while (start < s.size()) {
    char32_t cp;
    size_t n = sequence_at(s, start, bad, &cp);
    if (!n || !is_white_space(cp)) break;
    start += n;
  }
  size_t end = s.size();
  while (end > start) {
    // Step back to the lead byte of the last sequence (at most 4 bytes).
    size_t lead = end - 1;
    while (lead > start && end - lead < 4 && (uint8_t(s[lead]) & 0xC0) == 0x80) --lead;
    char32_t cp;
    size_t n = sequence_at(s, lead, bad, &cp);
    // A length mismatch also stops the trim at stray bytes: in 41 20 80 the step back lands on 20,
    // whose length 1 is not the 2 bytes spanned, so the space stays.
    if (n != end - lead || !is_white_space(cp)) break;
    end = lead;
  }
  return s.substr(start, end - start);
}

std::string system_error_text(int error_number) {
  return std::error_code(error_number, std::generic_category()).message();
}

}  // namespace text
