/*
 * Checks the geometry of the drawn device against worked numbers. The layout tests hand
 * layout_device an area and a pixels-per-point factor, then check the scale and rectangles that
 * result. The wheel tests turn a point into a notch, and notches into a signed step or a labelled
 * button.
 */
#include "device.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace velmora {
namespace {

Rect area(float x, float y, float w, float h) { return {{x, y}, {x + w, y + h}}; }

TEST(WindowDevice, ScalesTheDeviceByWholeLcdPixels) {
  const struct {
    float w, h, ppp;
    // The height less 16 is divided by the device's height at scale 1, 105.5 * 320 / 50.8 =
    // 664.57. A height of 1400 gives 1384 / 664.57 = 2.08, so scale 2.
    uint32_t scale;
  } cases[] = {
      {600, 700, 1, 1},  // sy = 684 / 664.57
      {600, 700, 2, 2},
      {10, 10, 1, 1},    // never below 1
      {0, 0, 1, 1},
      {1200, 1400, 1, 2},
      {1200, 700, 1, 1},  // the height decides
  };
  for (const auto& c : cases) {
    EXPECT_EQ(layout_device(area(0, 0, c.w, c.h), c.ppp).scale, c.scale) << c.w << "x" << c.h << " @" << c.ppp;
  }
}

TEST(WindowDevice, PutsThePanelOnWholePhysicalPixels) {
  for (float ppp : {1.0f, 1.25f, 2.0f}) {
    // The fractional origin puts the panel between pixels unless the layout snaps it.
    const DeviceLayout l = layout_device(area(13.3f, 7.1f, 777, 901), ppp);
    const Rect s = l.screen_rect();
    const float x = s.min.x * ppp;
    const float y = s.min.y * ppp;
    EXPECT_NEAR(x, std::round(x), 1e-3) << ppp;
    EXPECT_NEAR(y, std::round(y), 1e-3) << ppp;
    EXPECT_NEAR(s.width() * ppp, 320.0f * float(l.scale), 1e-3) << ppp;
    EXPECT_NEAR(s.height() * ppp, 240.0f * float(l.scale), 1e-3) << ppp;
  }
}

TEST(WindowDevice, CentresTheDeviceInTheArea) {
  const DeviceLayout l = layout_device(area(100, 50, 600, 700), 1);
  // 320 px over 50.8 mm; the device's middle lands on the area's within a pixel.
  EXPECT_FLOAT_EQ(l.k, 320.0f / 50.8f);
  const Vec2 middle = l.at(61.8f / 2, 105.5f / 2);
  EXPECT_NEAR(middle.x, 400, 0.5);
  EXPECT_NEAR(middle.y, 400, 0.5);
  EXPECT_NEAR(l.wheel_radius(), 14 * l.k, 1e-3);
  const Rect hold = l.hold_rect();
  EXPECT_NEAR(hold.min.x, l.x0 + 44.8f * l.k, 1e-3);
  EXPECT_NEAR(hold.max.y - hold.min.y, 2.4f * l.k, 1e-3);
}

// Zero degrees points up and angles grow clockwise; y grows downwards, hence the minus.
Vec2 on_circle(Vec2 c, float radius, double degrees) {
  const double a = degrees / 180.0 * std::numbers::pi;
  return {c.x + float(radius * std::sin(a)), c.y - float(radius * std::cos(a))};
}

// A turn has 96 notches of 3.75 degrees, so 90 degrees is notch 24.
TEST(WindowDevice, NumbersNotchesClockwiseFromTwelve) {
  const Vec2 c{50, 50};
  EXPECT_EQ(notch_at(on_circle(c, 20, 0), c), 0);
  EXPECT_EQ(notch_at(on_circle(c, 20, 90), c), 24);
  EXPECT_EQ(notch_at(on_circle(c, 20, 180), c), 48);
  EXPECT_EQ(notch_at(on_circle(c, 20, 270), c), 72);
  EXPECT_EQ(notch_at(on_circle(c, 20, 359), c), 0);   // rounds up to 96, which is 0
  EXPECT_EQ(notch_at(on_circle(c, 20, 352.5), c), 94);
}

TEST(WindowDevice, TakesTheShortWayRoundTheWheel) {
  EXPECT_EQ(notch_delta(10, 90), -16);
  EXPECT_EQ(notch_delta(90, 10), 16);
  EXPECT_EQ(notch_delta(0, 50), -46);
  // Both ways round are 48 notches; the tie goes negative, so 48 becomes -48 while 47 stays
  // positive.
  EXPECT_EQ(notch_delta(0, 48), -48);
  EXPECT_EQ(notch_delta(0, 47), 47);
  EXPECT_EQ(notch_delta(5, 5), 0);
}

// Each label reaches 8 notches either side of 0, 24, 48 or 72, so the top zone wraps from 88 to 8.
TEST(WindowDevice, FindsTheLabelZones) {
  const struct {
    uint8_t notch;
    std::optional<uint8_t> button;
  } cases[] = {
      {0, 0}, {8, 0}, {88, 0}, {9, std::nullopt}, {87, std::nullopt},
      {16, 1}, {32, 1}, {15, std::nullopt}, {33, std::nullopt},
      {40, 3}, {56, 3}, {64, 2}, {80, 2}, {81, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(label_zone(c.notch), c.button) << int(c.notch);
}

TEST(WindowDevice, SplitsTheWheelIntoItsParts) {
  EXPECT_EQ(wheel_part(0, 100), WheelPart::Centre);
  EXPECT_EQ(wheel_part(46, 100), WheelPart::Centre);
  EXPECT_EQ(wheel_part(50, 100), WheelPart::DeadRing);
  EXPECT_EQ(wheel_part(52, 100), WheelPart::Ring);
  EXPECT_EQ(wheel_part(100, 100), WheelPart::Ring);
  EXPECT_EQ(wheel_part(100.5f, 100), WheelPart::Outside);
}

}  // namespace
}  // namespace velmora
