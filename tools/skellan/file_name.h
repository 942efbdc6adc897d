// What a file's name says: its extension, and the four fields that an eApp's
// name codes as NAME_PLATFORM_HARDWARE_BUILD.bin (optionally with `.sinf`).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace skellan {

inline constexpr std::string_view BIN_SUFFIX = ".bin";
inline constexpr std::string_view SINF_SUFFIX = ".sinf";
inline constexpr char NAME_FIELD_SEPARATOR = '_';

struct NameFields {
  std::string name;  // may itself hold underscores
  std::string platform_id;
  std::string hardware_id;
  std::string build_id;

  bool operator==(const NameFields&) const = default;
};

// The text after the last dot; none when there is no dot or the only dot
// that counts would be the one that begins the name.
std::optional<std::string_view> file_extension(std::string_view file_name);

// The fields of a well-formed UTF-8 name; none for any other name.
std::optional<NameFields> parse_name_fields(std::string_view file_name);

}  // namespace skellan
