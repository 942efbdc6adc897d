// Text helpers shared by the file formats and the programs: bytes from files
// and paths become UTF-8 text the lossy way, and white space is Unicode's.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace text {

// U+FFFD REPLACEMENT CHARACTER in UTF-8.
inline constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// Bytes read from a file, seen as characters without a copy.
inline std::string_view as_chars(std::span<const uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Decodes bytes as UTF-8, replacing each maximal ill-formed subpart with one
// U+FFFD (the recommended practice of Unicode, chapter 3).
std::string lossy_utf8(std::string_view bytes);

// Whether bytes are well-formed UTF-8 in full.
bool is_utf8(std::string_view bytes);

// Text from files, file names and arguments made safe to print on a
// terminal: bytes that are not UTF-8 become U+FFFD, and every C0 control but
// line feed and tab, DEL and every C1 control (U+0080 to U+009F) becomes a
// visible escape such as \x1b, so that no escape sequence in a file can
// retitle, clear or reprogram the terminal.
std::string for_terminal(std::string_view bytes);

// One Latin-1 byte as UTF-8 (two bytes for 0x80 and above).
std::string latin1_to_utf8(uint8_t byte);

// Whether a code point has the Unicode White_Space property.
bool is_white_space(char32_t c);

// Removes Unicode white space at both ends of UTF-8 text. Ill-formed bytes
// are never white space, so they stop the trim.
std::string_view trim(std::string_view utf8);

// The system's text for an errno value.
std::string system_error_text(int error_number);

}  // namespace text
