/*
 * Paints the window icon by layering shapes on a float canvas and converting the result to bytes.
 * Shapes are functions that return the coverage at a point, built from a signed distance, and
 * Canvas::fill() blends a colour through them. Layers go from back to front, so the order of the
 * fill() calls in window_icon() decides what stays visible. Positions derive from the device's
 * millimetre dimensions.
 */
#include "icon.h"

#include <algorithm>
#include <cmath>

#include "device.h"

namespace velmora {

namespace {

struct Colour {
  float r, g, b;
};

// A picture being composited in linear floats, straight alpha.
class Canvas {
 public:
  // Pixels start fully transparent, so what no shape covers stays see-through.
  Canvas() : px_(size_t(ICON_SIZE) * ICON_SIZE) {}

  // Paints `colour` over every pixel with the coverage the shape gives it.
  template <class Coverage>
  void fill(Colour colour, Coverage coverage) {
    for (int y = 0; y < ICON_SIZE; ++y) {
      for (int x = 0; x < ICON_SIZE; ++x) {
        // Coverage is sampled at the pixel's centre, hence the half-pixel offset.
        const float a = coverage(float(x) + 0.5f, float(y) + 0.5f);
        // Besides saving work, this keeps out_a above zero for the division below.
        if (a <= 0) continue;
        Pixel& p = px_[size_t(y) * ICON_SIZE + size_t(x)];
        // Source-over blending: coverage 0.5 over an opaque pixel stays opaque and averages the
        // colours; over an empty pixel it gives alpha 0.5 with the pure source colour. The
        // division by out_a keeps the colour free of alpha.
        const float out_a = a + p.a * (1 - a);
        const auto mix = [&](float src, float dst) { return (src * a + dst * p.a * (1 - a)) / out_a; };
        p = {mix(colour.r, p.r), mix(colour.g, p.g), mix(colour.b, p.b), out_a};
      }
    }
  }

  std::vector<uint8_t> rgba() const {
    std::vector<uint8_t> out;
    out.reserve(px_.size() * 4);
    // Adding 0.5 rounds to nearest before truncation: 0.5 becomes 128.
    const auto byte = [](float v) { return uint8_t(std::clamp(v * 255.0f + 0.5f, 0.0f, 255.0f)); };
    for (const Pixel& p : px_) {
      out.push_back(byte(p.r));
      out.push_back(byte(p.g));
      out.push_back(byte(p.b));
      out.push_back(byte(p.a));
    }
    return out;
  }

 private:
  struct Pixel {
    float r = 0, g = 0, b = 0, a = 0;
  };
  std::vector<Pixel> px_;
};

// One pixel of anti-aliasing from a signed distance (negative inside).
float coverage_of(float distance) { return std::clamp(0.5f - distance, 0.0f, 1.0f); }

// Measures the distance to a box shrunk by the radius, then subtracts the radius, which rounds the
// corners. For the box 16..496 with radius 96, the point (496, 256) has qx = 240 - 144 = 96 and a
// negative qy, so the distance is 0 and the coverage one half. The lambda captures by value
// because it outlives the parameters.
auto rounded_rect(float x0, float y0, float x1, float y1, float radius) {
  return [=](float x, float y) {
    const float cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
    const float qx = std::abs(x - cx) - ((x1 - x0) / 2 - radius);
    const float qy = std::abs(y - cy) - ((y1 - y0) / 2 - radius);
    const float outside = std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f));
    return coverage_of(outside + std::min(std::max(qx, qy), 0.0f) - radius);
  };
}

auto circle(float cx, float cy, float radius) {
  return [=](float x, float y) { return coverage_of(std::hypot(x - cx, y - cy) - radius); };
}

// The device, in icon pixels: the case's proportions of the drawn iPod.
constexpr float BODY_H = 440;
// About 4.25 icon pixels per millimetre. The scale covers the case alone, so vertical offsets use
// screen_top and wheel_y without HOLD_STRIP_MM.
constexpr float MM = BODY_H / DEVICE.body_h;
constexpr float BODY_W = DEVICE.body_w * MM;
constexpr float BODY_X = (ICON_SIZE - BODY_W) / 2;
constexpr float BODY_Y = (ICON_SIZE - BODY_H) / 2;

void draw_game(Canvas& c, float sx, float sy, float sw, float sh) {
  const Colour rows[] = {{0.91f, 0.30f, 0.24f}, {0.95f, 0.61f, 0.07f}, {0.95f, 0.85f, 0.20f},
                         {0.18f, 0.80f, 0.44f}, {0.20f, 0.60f, 0.86f}};
  constexpr int COLUMNS = 8;
  const float gap = sw * 0.012f;
  // Eight bricks and nine gaps fill the panel's width, with a gap at both ends.
  const float brick_w = (sw - gap * (COLUMNS + 1)) / COLUMNS;
  const float brick_h = sh * 0.065f;
  for (int row = 0; row < 5; ++row) {
    for (int col = 0; col < COLUMNS; ++col) {
      // A few bricks already knocked out.
      if ((row == 3 && (col == 2 || col == 3)) || (row == 4 && col >= 2 && col <= 4)) continue;
      const float x = sx + gap + float(col) * (brick_w + gap);
      const float y = sy + sh * 0.10f + float(row) * (brick_h + gap);
      c.fill(rows[row], rounded_rect(x, y, x + brick_w, y + brick_h, 1.5f));
    }
  }
  // Paddle and ball are placed by fractions of the panel, so they follow its size.
  const float paddle_w = sw * 0.24f;
  const float px = sx + sw * 0.42f;
  c.fill({0.92f, 0.92f, 0.94f}, rounded_rect(px, sy + sh * 0.86f, px + paddle_w, sy + sh * 0.91f, 3));
  c.fill({1, 1, 1}, circle(sx + sw * 0.38f, sy + sh * 0.62f, sh * 0.035f));
}

}  // namespace

std::vector<uint8_t> window_icon() {
  Canvas c;
  // The dark rounded square behind the device.
  c.fill({0.11f, 0.11f, 0.13f}, rounded_rect(16, 16, ICON_SIZE - 16, ICON_SIZE - 16, 96));
  // The white case and its edge.
  c.fill({0.80f, 0.80f, 0.79f}, rounded_rect(BODY_X - 3, BODY_Y - 3, BODY_X + BODY_W + 3, BODY_Y + BODY_H + 3, 5.5f * MM + 3));
  // Three pixels smaller per side than the shape before it, which leaves that one showing as the
  // edge.
  c.fill({0.96f, 0.96f, 0.95f}, rounded_rect(BODY_X, BODY_Y, BODY_X + BODY_W, BODY_Y + BODY_H, 5.5f * MM));
  // The screen: bezel, then the panel with its game.
  const float sx = BODY_X + SCREEN_LEFT_MM * MM, sy = BODY_Y + DEVICE.screen_top * MM;
  const float sw = DEVICE.screen_w * MM, sh = DEVICE.screen_h * MM;
  c.fill({0.08f, 0.08f, 0.09f}, rounded_rect(sx - 1.6f * MM, sy - 1.6f * MM, sx + sw + 1.6f * MM, sy + sh + 1.6f * MM, 1.0f * MM));
  // Radius 0 gives the panel square corners inside the rounded bezel.
  c.fill({0.02f, 0.03f, 0.08f}, rounded_rect(sx, sy, sx + sw, sy + sh, 0));
  draw_game(c, sx, sy, sw, sh);
  // The click wheel and its centre button.
  const float wx = BODY_X + BODY_W / 2, wy = BODY_Y + DEVICE.wheel_y * MM, wr = WHEEL_RADIUS_MM * MM;
  // The rims are slightly larger circles painted first; the wheel and button then cover all but
  // 1.5 pixels of them.
  c.fill({0.84f, 0.84f, 0.83f}, circle(wx, wy, wr + 1.5f));
  c.fill({0.87f, 0.87f, 0.86f}, circle(wx, wy, wr));
  c.fill({0.84f, 0.84f, 0.83f}, circle(wx, wy, CENTRE_BUTTON * wr + 1.5f));
  c.fill({0.96f, 0.96f, 0.95f}, circle(wx, wy, CENTRE_BUTTON * wr));
  return c.rgba();
}

}  // namespace velmora
