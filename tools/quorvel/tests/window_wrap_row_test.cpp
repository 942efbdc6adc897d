/*
 * Checks how WrapRow places items of given widths from left to right and when it starts a new
 * line. Each call to next depends on the items placed before it, so a case is a whole sequence of
 * widths.
 */
#include "wrap_row.h"

#include <gtest/gtest.h>

#include <vector>

namespace velmora {
namespace {

using Place = WrapRow::Place;
constexpr Place FIRST{false, false, false};
constexpr Place BESIDE{true, true, false};
// Equal in value to FIRST; the two names only make the cases easier to read.
constexpr Place NEW_LINE{false, false, false};
constexpr Place OWN_LINE{false, false, true};

// The footer's row: items with a separator 4 wide between them, 8 of spacing,
// on a row from 10 to 110.
std::vector<Place> lay_out(const std::vector<float>& widths) {
  // From 10 to 110 leaves 100 for the items.
  WrapRow row(10, 110, 8);
  std::vector<Place> places;
  for (float w : widths) places.push_back(row.next(w, 4));
  return places;
}

TEST(WindowWrapRow, WrapsLikeText) {
  struct Case {
    const char* what;
    std::vector<float> widths;
    std::vector<Place> places;
  };
  const Case cases[] = {
      {"all fit on one line", {30, 20, 10}, {FIRST, BESIDE, BESIDE}},
      // 30 + 8 + 4 + 8 + 50 = 100 is exactly the row.
      {"an item ending on the edge stays", {30, 50}, {FIRST, BESIDE}},
      {"one point more wraps, without its separator", {30, 51}, {FIRST, NEW_LINE}},
      {"the wrapped item starts the next line's count", {30, 51, 29, 30}, {FIRST, NEW_LINE, BESIDE, NEW_LINE}},
      {"an item wider than the row has a line of its own", {30, 120, 10}, {FIRST, OWN_LINE, NEW_LINE}},
      {"also when it comes first", {120, 10}, {OWN_LINE, NEW_LINE}},
  };
  // In the fourth case 51 + 8 + 4 + 8 + 29 = 100 fills the second line, so the last item wraps
  // again.
  for (const Case& c : cases) EXPECT_EQ(lay_out(c.widths), c.places) << c.what;
}

TEST(WindowWrapRow, ItemsWithoutASeparatorNeedOnlyTheSpacing) {
  WrapRow row(0, 50, 8);
  EXPECT_EQ(row.next(20), FIRST);
  EXPECT_EQ(row.next(22), (Place{true, false, false}));  // 20 + 8 + 22 = 50
  EXPECT_EQ(row.next(1), NEW_LINE);
}

}  // namespace
}  // namespace velmora
