/*
 * Fits the device into a window area and maps points on its wheel to notches, parts and buttons.
 * layout_device() fixes the scale and origin first; the rectangles, wheel centre and radius used
 * for hit tests derive from them.
 */
#include "device.h"

#include <cmath>
#include <numbers>

#include "buttons.h"

namespace velmora {

namespace {
constexpr float HOLD_X0_MM = 44.8f;
constexpr float HOLD_X1_MM = 56.8f;
constexpr float HOLD_HIT_H_MM = 2.4f;
// Inclusive on both sides, so a zone spans 17 notches and 7 free ones lie between neighbouring
// zones.
constexpr int LABEL_ZONE_HALF_WIDTH = 8;

struct Zone {
  uint8_t notch;
  uint8_t button;
};
constexpr Zone ZONES[] = {
    {0, BUTTON_MENU}, {24, BUTTON_NEXT}, {72, BUTTON_PREVIOUS}, {48, BUTTON_PLAY}};
}  // namespace

float nearest(float v) { return std::round(v); }

DeviceLayout layout_device(const Rect& area, float ppp) {
  DeviceLayout l;
  l.ppp = ppp;
  const float sx = std::max((area.width() - DEVICE_MARGIN) * ppp, 1.0f) / DEVICE_W_PX;
  const float sy = std::max((area.height() - DEVICE_MARGIN) * ppp, 1.0f) / DEVICE_H_PX;
  // Rounding down keeps LCD pixels whole: a fit of 2.7 gives scale 2. Below 1 the scale stays 1
  // and the device may exceed the area.
  const float fitted = std::floor(std::min(sx, sy));
  l.scale = fitted >= 1 ? uint32_t(std::min(fitted, 4096.0f)) : 1;
  l.k = float(DEVICE.lcd_w * l.scale) / DEVICE.screen_w;
  const Vec2 c = area.center();
  l.x0 = nearest(c.x * ppp - DEVICE_W_MM * l.k / 2);
  l.y0 = nearest(c.y * ppp - DEVICE_H_MM * l.k / 2);
  return l;
}

Rect DeviceLayout::hold_rect() const { return {at(HOLD_X0_MM, 0), at(HOLD_X1_MM, HOLD_HIT_H_MM)}; }

Rect DeviceLayout::screen_rect() const {
  // Origin and offset are rounded separately, so the panel starts on a whole pixel and spans
  // exactly lcd_w * scale pixels.
  const float xs = x0 + nearest(SCREEN_LEFT_MM * k);
  const float ys = y0 + nearest(SCREEN_TOP_MM * k);
  return {{xs / ppp, ys / ppp},
          {(xs + float(DEVICE.lcd_w * scale)) / ppp, (ys + float(DEVICE.lcd_h * scale)) / ppp}};
}

uint8_t notch_at(Vec2 p, Vec2 centre) {
  // Passing x first and negated y puts zero at the top and makes angles grow clockwise, as y
  // points down.
  const double angle = std::atan2(double(p.x - centre.x), -double(p.y - centre.y));
  const long n = std::lround(angle / (2 * std::numbers::pi) * NOTCHES);
  // The second modulo wraps negatives: -1 becomes 95.
  return uint8_t(((n % long(NOTCHES)) + long(NOTCHES)) % long(NOTCHES));
}

int notch_delta(uint8_t from, uint8_t to) {
  const int n = int(NOTCHES);
  // From 90 to 6 gives +12, across the top; exactly half a turn gives -48.
  return ((int(to) - int(from) + n / 2) % n + n) % n - n / 2;
}

std::optional<uint8_t> label_zone(uint8_t notch) {
  for (const Zone& zone : ZONES) {
    if (std::abs(notch_delta(zone.notch, notch)) <= LABEL_ZONE_HALF_WIDTH) return zone.button;
  }
  return std::nullopt;
}

WheelPart wheel_part(float distance, float radius) {
  if (distance <= CENTRE_BUTTON * radius) return WheelPart::Centre;
  if (distance < RING_INNER * radius) return WheelPart::DeadRing;
  if (distance > radius) return WheelPart::Outside;
  return WheelPart::Ring;
}

}  // namespace velmora
