#include "icon.h"

#include <gtest/gtest.h>

#include <array>

namespace velmora {
namespace {

struct Pixel {
  uint8_t r, g, b, a;
};

Pixel at(const std::vector<uint8_t>& icon, int x, int y) {
  const size_t i = (size_t(y) * ICON_SIZE + size_t(x)) * 4;
  return {icon[i], icon[i + 1], icon[i + 2], icon[i + 3]};
}

TEST(WindowIcon, IsAnIPodOnADarkRoundedSquare) {
  const std::vector<uint8_t> icon = window_icon();
  ASSERT_EQ(icon.size(), 1'048'576u);
  // Transparent around the square, in its rounded corners too.
  for (auto [x, y] : std::array<std::pair<int, int>, 4>{{{0, 0}, {511, 0}, {0, 511}, {511, 511}}}) {
    EXPECT_EQ(at(icon, x, y).a, 0) << x << "," << y;
  }
  EXPECT_EQ(at(icon, 24, 24).a, 0);
  // The square: opaque and dark.
  const Pixel square = at(icon, 40, 256);
  EXPECT_EQ(square.a, 255);
  EXPECT_LT(square.r, 60);
  // The white case beside the screen, and the centre of the wheel.
  const Pixel body = at(icon, 256, 150 - 100);
  EXPECT_EQ(body.a, 255);
  EXPECT_GT(body.r, 230);
  const Pixel wheel = at(icon, 256, 357);
  EXPECT_GT(wheel.r, 230);
  EXPECT_GT(wheel.g, 230);
}

TEST(WindowIcon, ItsPanelShowsBricks) {
  const std::vector<uint8_t> icon = window_icon();
  // Count strongly coloured pixels on the screen, where the bricks are.
  int coloured = 0;
  for (int y = 60; y < 250; ++y) {
    for (int x = 160; x < 352; ++x) {
      const Pixel p = at(icon, x, y);
      const int spread = std::max({p.r, p.g, p.b}) - std::min({p.r, p.g, p.b});
      coloured += spread > 120;
    }
  }
  EXPECT_GT(coloured, 3000);
}

}  // namespace
}  // namespace velmora
