// `brennick setup`: asks on standard input for the NOR dump and the drive
// image (or an IPSW to build one from), checks them, and remembers them in
// the settings file that the window program shares.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "console.h"

namespace brennick {

inline constexpr std::string_view NOR_QUESTION = "NOR dump (1 MB, e.g. internal_rom_000000-0FFFFF.bin)";
inline constexpr std::string_view DRIVE_QUESTION = "drive image, or an .ipsw to build one from";
// The answer that keeps the current path, besides the empty one.
inline constexpr std::string_view KEEP_ANSWER = "-";
inline constexpr std::string_view IPSW_EXTENSION = "ipsw";
inline constexpr std::string_view IMAGE_EXTENSION = "img";
// How the dialogue ends without an answer it can take.
inline constexpr std::string_view NOTHING_SAVED = "nothing saved";

// One question: the label and the current path, then one line of answer.
// Quotes around the answer are dropped and "~/" stands for HOME. Gives the
// new absolute path, or none to keep the current one; the end of input ends
// the dialogue with "nothing saved".
[[nodiscard]] std::expected<std::optional<std::filesystem::path>, std::string> ask(
    std::string_view label, const std::optional<std::filesystem::path>& current, Console& console);

// The whole dialogue; the settings file is written only at its end, and
// only when every step before went well.
[[nodiscard]] std::expected<void, std::string> setup(Console& console);

}  // namespace brennick
