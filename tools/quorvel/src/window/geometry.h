// Points, rectangles and colours as the window's drawing code takes them,
// without the GUI toolkit.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

namespace velmora {

struct Vec2 {
  float x = 0;
  float y = 0;
  bool operator==(const Vec2&) const = default;
};

struct Rect {
  Vec2 min{std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity()};
  Vec2 max{-std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};

  float width() const { return max.x - min.x; }
  float height() const { return max.y - min.y; }
  Vec2 center() const { return {(min.x + max.x) / 2, (min.y + max.y) / 2}; }
  bool contains(Vec2 p) const { return p.x >= min.x && p.x <= max.x && p.y >= min.y && p.y <= max.y; }
  Rect grown(float by) const { return {{min.x - by, min.y - by}, {max.x + by, max.y + by}}; }
  bool operator==(const Rect&) const = default;
};

// RGBA bytes, the alpha premultiplied into the colour bytes.
struct Rgba {
  uint8_t r = 0;
  uint8_t g = 0;
  uint8_t b = 0;
  uint8_t a = 255;
  bool operator==(const Rgba&) const = default;
};

// Each colour byte times `factor`, plus 0.5, clamped to 0..255 and truncated;
// the alpha byte as given.
inline Rgba scaled(Rgba base, float factor, uint8_t alpha) {
  auto channel = [factor](uint8_t c) {
    return uint8_t(std::clamp(float(c) * factor + 0.5f, 0.0f, 255.0f));
  };
  return {channel(base.r), channel(base.g), channel(base.b), alpha};
}

// A corner radius in points as the painter takes it: clamped to 0..255 and
// truncated to a whole number.
inline float corner_radius(float points) { return float(int(std::clamp(points, 0.0f, 255.0f))); }

}  // namespace velmora
