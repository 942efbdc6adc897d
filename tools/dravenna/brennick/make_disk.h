// `brennick make-disk IPSW OUT.img [SECTORS]`: a bootable drive image from
// an update bundle, with the updater marked applied unless "--with-aupd".
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "console.h"

namespace brennick {

inline constexpr std::string_view WITH_AUPD = "--with-aupd";

// The arguments by position, "--with-aupd" anywhere. Progress goes to the
// console's output; the error text says what went wrong.
[[nodiscard]] std::expected<void, std::string> make_disk(const std::vector<std::string>& args, Console& console);

}  // namespace brennick
