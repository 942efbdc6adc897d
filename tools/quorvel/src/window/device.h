// The drawn iPod: its dimensions, its colours, where it lands in the window
// at a whole number of screen pixels per LCD pixel, and the pointer gesture
// on its hold switch and click wheel.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "geometry.h"

namespace velmora {

struct DeviceModel {
  std::string_view name;
  uint32_t lcd_w;
  uint32_t lcd_h;
  float body_w;      // case, mm
  float body_h;
  float screen_w;    // visible screen, mm
  float screen_h;
  float screen_top;  // below the case's top edge, mm
  float wheel_d;
  float wheel_y;     // wheel centre below the case's top edge, mm
};

inline constexpr DeviceModel DEVICE = {"iPod Video (5G / 5.5G)", 320, 240, 61.8f, 103.5f, 50.8f, 38.1f,
                                       9.5f, 28.0f, 75.5f};

// The hold switch's strip stands this far above the case.
inline constexpr float HOLD_STRIP_MM = 2.0f;
inline constexpr float DEVICE_W_MM = DEVICE.body_w;
inline constexpr float DEVICE_H_MM = DEVICE.body_h + HOLD_STRIP_MM;  // case plus the strip
// The device in LCD pixels at scale 1: the screen's width holds the LCD's.
inline constexpr float DEVICE_W_PX = DEVICE_W_MM * float(DEVICE.lcd_w) / DEVICE.screen_w;
inline constexpr float DEVICE_H_PX = DEVICE_H_MM * float(DEVICE.lcd_w) / DEVICE.screen_w;
// Points of the area kept free around the device.
inline constexpr float DEVICE_MARGIN = 16.0f;
// The screen is centred across the case.
inline constexpr float SCREEN_LEFT_MM = (DEVICE.body_w - DEVICE.screen_w) / 2;
inline constexpr float SCREEN_TOP_MM = DEVICE.screen_top + HOLD_STRIP_MM;
inline constexpr Vec2 WHEEL_CENTRE_MM = {DEVICE.body_w / 2, DEVICE.wheel_y + HOLD_STRIP_MM};
inline constexpr float WHEEL_RADIUS_MM = DEVICE.wheel_d / 2;
// Fractions of the wheel radius: the centre button, the dead ring around it,
// and the circle the labels and the finger dot sit on.
inline constexpr float CENTRE_BUTTON = 0.465f;
inline constexpr float RING_INNER = 0.52f;
inline constexpr float RING_MIDDLE = 0.76f;
inline constexpr uint32_t NOTCHES = 96;
// The hold switch's hit area is grown by this many points on every side.
inline constexpr float HOLD_SLOP = 6.0f;
// The key legend shows when this many points are free left of the device.
inline constexpr float LEGEND_ROOM = 190.0f;

// The whole number nearest to v, halves away from zero.
float nearest(float v);

// Where the device lands in an area of the window.
struct DeviceLayout {
  uint32_t scale = 1;  // screen pixels per LCD pixel
  float ppp = 1;       // physical pixels per point
  float k = 0;         // physical pixels per mm
  float x0 = 0;        // device origin, physical pixels
  float y0 = 0;

  // A position in mm from the device's top-left corner, in points.
  Vec2 at(float x_mm, float y_mm) const { return {(x0 + x_mm * k) / ppp, (y0 + y_mm * k) / ppp}; }
  // A length in mm, in points.
  float len(float mm) const { return mm * k / ppp; }
  Vec2 wheel_centre() const { return at(WHEEL_CENTRE_MM.x, WHEEL_CENTRE_MM.y); }
  float wheel_radius() const { return len(WHEEL_RADIUS_MM); }
  // The hold strip's hit area.
  Rect hold_rect() const;
  // The panel on whole physical pixels, in points.
  Rect screen_rect() const;
};

DeviceLayout layout_device(const Rect& area, float ppp);

// The notch under a point, 0 at 12 o'clock, increasing clockwise.
uint8_t notch_at(Vec2 p, Vec2 centre);

// The shortest signed way from one notch to another, -48..47.
int notch_delta(uint8_t from, uint8_t to);

// The button whose label zone holds a notch: within 8 notches of 0 (MENU),
// 24 (next), 72 (previous) or 48 (play/pause).
std::optional<uint8_t> label_zone(uint8_t notch);

// Where a press lands on the wheel.
enum class WheelPart { Centre, DeadRing, Ring, Outside };
WheelPart wheel_part(float distance, float radius);

}  // namespace velmora
