/*
 * Checks how one frame's key events, held arrows and scroll distance are condensed by key_frame
 * into a KeyFrame, and how Controls turns such a frame into wheel events. Events and held state
 * are separate inputs, and the last test joins both stages.
 */
#include "keymap.h"

#include <gtest/gtest.h>

#include "buttons.h"

namespace velmora {
namespace {

using Presses = std::vector<uint8_t>;

TEST(WindowKeymap, ArrowsGiveTheDirection) {
  EXPECT_EQ(key_frame({}, {true, false}, 0).dir, 1);
  EXPECT_EQ(key_frame({}, {false, true}, 0).dir, -1);
  // Opposite arrows held together cancel out.
  EXPECT_EQ(key_frame({}, {true, true}, 0).dir, 0);
  EXPECT_EQ(key_frame({}, {}, 0).dir, 0);
  EXPECT_FLOAT_EQ(key_frame({}, {}, 12.5f).scroll_dy, 12.5f);
}

TEST(WindowKeymap, ButtonKeysInTheirOrder) {
  // The events come in a different order from the expected presses, so the result cannot simply
  // follow arrival. Repeats merge by key, not by button: Enter and Space each give a
  // BUTTON_SELECT.
  const KeyFrame f = key_frame({{Key::Comma, true},
                                {Key::Space, true},
                                {Key::Period, true},
                                {Key::Enter, true},
                                {Key::P, true},
                                {Key::M, true},
                                {Key::M, false},
                                {Key::M, true}},
                               {}, 0);
  // Enter, Space, M, P, "." and "," in that order; a key's repeats count once.
  EXPECT_EQ(f.presses, (Presses{BUTTON_SELECT, BUTTON_SELECT, BUTTON_MENU, BUTTON_PLAY, BUTTON_NEXT, BUTTON_PREVIOUS}));
  EXPECT_EQ(f.releases, Presses{BUTTON_MENU});
}

TEST(WindowKeymap, HoldModeAndShotAreOnlyNoted) {
  // Releases alone must not set the flags.
  const KeyFrame none = key_frame({{Key::H, false}, {Key::D, false}, {Key::S, false}}, {}, 0);
  EXPECT_FALSE(none.hold_key || none.mode_key || none.shot_key);
  const KeyFrame all = key_frame({{Key::H, true}, {Key::D, true}, {Key::S, true}, {Key::Right, true}}, {}, 0);
  EXPECT_TRUE(all.hold_key && all.mode_key && all.shot_key);
  EXPECT_TRUE(all.presses.empty());
  EXPECT_EQ(all.dir, 0);  // arrows count while held, not by their events
}

TEST(WindowKeymap, AKeyTappedWithinAFrameReachesTheWheelAsPressThenRelease) {
  Controls controls;
  // The frame lists presses and releases separately, so Controls has to emit the press first; a
  // tap shorter than a frame would otherwise be lost or reversed.
  controls.keys(key_frame({{Key::Enter, true}, {Key::Enter, false}}, {}, 0), Clock::now());
  EXPECT_EQ(controls.take_events(), (std::vector<dravenna::WheelEvent>{
                                        dravenna::WheelEvent::button(dravenna::WHEEL_SELECT, true),
                                        dravenna::WheelEvent::button(dravenna::WHEEL_SELECT, false)}));
}

}  // namespace
}  // namespace velmora
