// What a run with no window says when the NOR dump or the drive image it was
// pointed at is not there.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "config.h"

namespace velmora {

inline constexpr std::string_view MISSING_EXPLANATION =
    "This emulator needs two files it does not ship: a 1 MB dump of your iPod's NOR flash, and an image of its "
    "drive. Both are Apple's and neither is in this repository. Run the window with no arguments for a setup "
    "screen, `--check-images` to test a pair you already have, or see the README's \"What you have to supply\".";

// A line "no {what} at {path}" for each of the two files that cannot be
// examined (a folder counts as there), then an empty line and the
// explanation; none when both are there.
std::optional<std::string> missing_images(const emu::Config& config);

}  // namespace velmora
