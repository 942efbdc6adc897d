// The window's icon, drawn in code: a white iPod Video with its click wheel
// in front of a dark rounded square, its panel showing a brick-breaker game.
#pragma once

#include <cstdint>
#include <vector>

namespace velmora {

inline constexpr int ICON_SIZE = 512;

// 512x512 RGBA, rows top to bottom, straight (not premultiplied) alpha,
// transparent around the square.
std::vector<uint8_t> window_icon();

}  // namespace velmora
