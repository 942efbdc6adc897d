/*
 * Takes a file name apart from its right end, where the fixed parts are, so that the leading name
 * may hold separators of its own.
 */
#include "file_name.h"

#include <array>

#include "text.h"

namespace skellan {

std::optional<std::string_view> file_extension(std::string_view file_name) {
  const size_t dot = file_name.rfind('.');
  // ".sinf" has no extension, while "a." has an empty one.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return file_name.substr(dot + 1);
}

std::optional<NameFields> parse_name_fields(std::string_view file_name) {
  if (!text::is_utf8(file_name)) return std::nullopt;
  while (file_name.ends_with(SINF_SUFFIX)) file_name.remove_suffix(SINF_SUFFIX.size());
  if (!file_name.ends_with(BIN_SUFFIX)) return std::nullopt;
  std::string_view rest = file_name.substr(0, file_name.size() - BIN_SUFFIX.size());
  // Split at the last three separators, rightmost first.
  std::array<std::string_view, 3> right;
  // "My_Game_1_2_3.bin" yields "3", "2", "1" and leaves "My_Game"; "a_b.bin" runs out of
  // separators and gives none.
  for (auto field = right.rbegin(); field != right.rend(); ++field) {
    const size_t cut = rest.rfind(NAME_FIELD_SEPARATOR);
    if (cut == std::string_view::npos) return std::nullopt;
    *field = rest.substr(cut + 1);
    rest = rest.substr(0, cut);
  }
  return NameFields{std::string(rest), std::string(right[0]), std::string(right[1]), std::string(right[2])};
}

}  // namespace skellan
