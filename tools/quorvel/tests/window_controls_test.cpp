/*
 * Feeds frames of key and pointer input to Controls and compares the wheel events that come out.
 * Each fixture helper passes in one frame and then drains the queue with take_events, so an
 * expectation covers that frame alone. The touch, the held buttons, the scroll remainder and the
 * current gesture carry over from one frame to the next, so the order of calls within a test
 * matters. Keys and pointer share one finger on the wheel: a key's touch is lifted by a timer, a
 * pointer's touch by its release.
 */
#include "controls.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "buttons.h"

namespace velmora {
namespace {

using dravenna::WheelEvent;
using Events = std::vector<WheelEvent>;
using namespace std::chrono_literals;

const WheelEvent CW = WheelEvent::step(1);
const WheelEvent ACW = WheelEvent::step(-1);
const WheelEvent TOUCH = WheelEvent::touch();
const WheelEvent LIFT = WheelEvent::release();

WheelEvent down(uint8_t mask) { return WheelEvent::button(mask, true); }
WheelEvent up(uint8_t mask) { return WheelEvent::button(mask, false); }

// Parentheses pick the constructor that takes a count and a value, giving n copies of the event.
Events repeat(WheelEvent e, int n) { return Events(size_t(n), e); }

Events cat(std::initializer_list<Events> parts) {
  Events out;
  for (const Events& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

class Keys : public ::testing::Test {
 protected:
  // The time is an offset from a fixed t0, so the tests step through the linger without sleeping.
  // Frames without an offset all happen at the same instant.
  Events frame(KeyFrame f, Clock::duration at = 0ms) {
    controls.keys(f, t0 + at);
    return controls.take_events();
  }
  KeyFrame turn(int dir) {
    KeyFrame f;
    f.dir = dir;
    return f;
  }
  KeyFrame scroll(float dy) {
    KeyFrame f;
    f.scroll_dy = dy;
    return f;
  }
  Controls controls;
  Clock::time_point t0 = Clock::now();
};

// The step at 0 ms sets a lift deadline of 300 ms. The lift comes only strictly after it, in the
// first frame that sees a later time, and clears the deadline.
TEST_F(Keys, ATapTouchesStepsAndLiftsAfterTheLinger) {
  EXPECT_EQ(frame(turn(1)), (Events{TOUCH, CW}));
  EXPECT_EQ(frame({}, 150ms), Events{});
  EXPECT_EQ(frame({}, 300ms), Events{});  // not yet later than the deadline
  EXPECT_EQ(frame({}, 301ms), Events{LIFT});
  EXPECT_FALSE(controls.touching);
  EXPECT_FALSE(controls.release_at);
}

TEST_F(Keys, AHeldArrowStepsEveryFrameWithOneTouch) {
  EXPECT_EQ(frame(turn(-1)), (Events{TOUCH, ACW}));
  EXPECT_EQ(frame(turn(-1), 250ms), Events{ACW});
  EXPECT_EQ(frame(turn(-1), 500ms), Events{ACW});  // each step moves the deadline on
  // The last step was at 500 ms, so the deadline is 800 ms and this frame is the first past it.
  // With the deadline of the first step the finger would have lifted long before.
  EXPECT_EQ(frame({}, 801ms), Events{LIFT});
}

TEST_F(Keys, OpposingInputsCancel) {
  EXPECT_EQ(frame(turn(0)), Events{});
  KeyFrame both = turn(1);
  both.scroll_dy = 40;  // one anticlockwise step against the clockwise key
  EXPECT_EQ(frame(both), Events{});
  EXPECT_FALSE(controls.touching);
  // The 40 points were used up as a step although the sum of both inputs is zero. If they stayed
  // in the remainder they would turn the wheel in a later frame.
  EXPECT_FLOAT_EQ(controls.scroll_accum, 0);
}

// The remainder carries over: 100 points give two steps and leave 20, and 20 more make the third.
// Then -39 is too little for a step, and with -81 it makes -120, three steps the other way. Only
// the first frame has a touch, because the finger stays down.
TEST_F(Keys, ScrollingTurnsOneStepPerFortyPoints) {
  EXPECT_EQ(frame(scroll(100)), cat({{TOUCH}, repeat(ACW, 2)}));
  EXPECT_FLOAT_EQ(controls.scroll_accum, 20);
  EXPECT_EQ(frame(scroll(20)), Events{ACW});
  EXPECT_FLOAT_EQ(controls.scroll_accum, 0);
  EXPECT_EQ(frame(scroll(-39)), Events{});
  EXPECT_EQ(frame(scroll(-81)), repeat(CW, 3));
  EXPECT_FLOAT_EQ(controls.scroll_accum, 0);
}

TEST_F(Keys, ANonsenseScrollDeltaTurnsNothing) {
  EXPECT_EQ(frame(scroll(std::nanf(""))), Events{});
  EXPECT_EQ(frame(scroll(std::numeric_limits<float>::infinity())), Events{});
  // A bad delta is dropped, not kept: the wheel still turns afterwards.
  EXPECT_EQ(frame(scroll(40)), (Events{TOUCH, ACW}));
  // The delta asks for 25,000,000,000 steps and is cut to 65,536. The count holds no extra touch,
  // as the frame before already put the finger down.
  EXPECT_EQ(frame(scroll(-1e12f)).size(), 65'536u);  // the frame's bound of steps
}

TEST_F(Keys, ButtonKeysPressOnceAndReleaseOnKeyUp) {
  KeyFrame enter;
  enter.presses = {BUTTON_SELECT};
  EXPECT_EQ(frame(enter), Events{down(dravenna::WHEEL_SELECT)});
  // Space while Enter is held, and auto-repeats, find select held.
  EXPECT_EQ(frame(enter), Events{});
  KeyFrame release;
  release.releases = {BUTTON_SELECT};
  EXPECT_EQ(frame(release), Events{up(dravenna::WHEEL_SELECT)});
  // A release of a button that is no longer held queues nothing.
  EXPECT_EQ(frame(release), Events{});
  // Only the press is logged; the second press frame and the releases add no message.
  ASSERT_EQ(controls.log.size(), 1u);
  EXPECT_EQ(controls.log.front(), "select pressed");
}

// Presses are handled before releases within a frame. The other way round the release would find
// nothing held, and the button would stay down afterwards.
TEST_F(Keys, APressAndReleaseInOneFrameReachTheMachineInOrder) {
  KeyFrame f;
  f.presses = {BUTTON_MENU};
  f.releases = {BUTTON_MENU};
  EXPECT_EQ(frame(f), (Events{down(dravenna::WHEEL_MENU), up(dravenna::WHEEL_MENU)}));
  EXPECT_TRUE(controls.held.empty());
}

TEST_F(Keys, HoldFlipsEveryTimeItIsPressed) {
  KeyFrame h;
  h.hold_key = true;
  EXPECT_EQ(frame(h), Events{WheelEvent::hold(true)});
  EXPECT_EQ(controls.log.front(), HOLD_ON_MESSAGE);
  EXPECT_EQ(frame(h), Events{WheelEvent::hold(false)});
  EXPECT_EQ(controls.log.front(), "hold released");
}

// New messages go in at the front. Of the nine said here, 0 to 8, the oldest falls off the back
// and leaves 8 down to 1.
TEST(Controls, KeepsTheEightNewestMessages) {
  Controls c;
  for (int i = 0; i < 9; ++i) c.say(std::to_string(i));
  ASSERT_EQ(c.log.size(), 8u);
  EXPECT_EQ(c.log.front(), "8");
  EXPECT_EQ(c.log.back(), "1");
}

TEST(Controls, HoldsEachButtonOnceInPressOrder) {
  Controls c;
  c.press(BUTTON_PLAY);
  c.press(BUTTON_MENU);
  c.press(BUTTON_PLAY);
  EXPECT_EQ(c.held, (std::vector<uint8_t>{BUTTON_PLAY, BUTTON_MENU}));
  // This button was never pressed, so its release must add no event to the list below.
  c.release(BUTTON_NEXT);
  c.release(BUTTON_PLAY);
  EXPECT_EQ(c.take_events(),
            (Events{down(dravenna::WHEEL_PLAY), down(dravenna::WHEEL_MENU), up(dravenna::WHEEL_PLAY)}));
  EXPECT_EQ(c.log, (std::deque<std::string>{"MENU pressed", "play/pause pressed"}));
}

// The toggle releases both buttons only if both are held; otherwise it presses those still
// missing. Both presses go through the log one by one and the combined message follows, while the
// release logs only the combined one. The expected log reads from newest to oldest.
TEST(Controls, TheComboButtonsPressAndReleaseTogether) {
  Controls c;
  c.toggle_menu_select();
  c.toggle_menu_select();
  EXPECT_EQ(c.take_events(), (Events{down(dravenna::WHEEL_MENU), down(dravenna::WHEEL_SELECT),
                                     up(dravenna::WHEEL_MENU), up(dravenna::WHEEL_SELECT)}));
  EXPECT_EQ(c.log, (std::deque<std::string>{"MENU+SELECT released", "MENU+SELECT held", "select pressed",
                                            "MENU pressed"}));
  c.press(BUTTON_MENU);
  c.take_events();
  c.toggle_menu_select();  // only select is still to press
  EXPECT_EQ(c.take_events(), Events{down(dravenna::WHEEL_SELECT)});
  EXPECT_EQ(c.log.front(), "MENU+SELECT held");
  c.toggle_play();
  c.toggle_play();
  EXPECT_EQ(c.take_events(), (Events{down(dravenna::WHEEL_PLAY), up(dravenna::WHEEL_PLAY)}));
}

// The device of a 600x700 area at one pixel per point.
class Pointer : public ::testing::Test {
 protected:
  // Turns a wheel position into a point: 96 notches to a turn, notch 0 at the top, counted
  // clockwise. The cosine is subtracted because y grows downwards. Notch 24 is a quarter turn, so
  // it lies straight to the right. The default fraction of the radius lies on the ring that turns.
  Vec2 at_notch(double notch, float fraction = 0.76f) {
    const double a = notch / 96.0 * 2 * std::numbers::pi;
    const Vec2 c = layout.wheel_centre();
    const float r = fraction * layout.wheel_radius();
    return {c.x + float(r * std::sin(a)), c.y - float(r * std::cos(a))};
  }
  // A press is the same call as a move: the pointer is down at a point, and the controls tell the
  // two apart by whether a gesture is already under way.
  Events press(Vec2 p) { return move(p); }
  Events move(Vec2 p) {
    controls.pointer({true, p}, layout);
    return controls.take_events();
  }
  Events lift() {
    controls.pointer({false, std::nullopt}, layout);
    return controls.take_events();
  }
  DeviceLayout layout = layout_device({{0, 0}, {600, 700}}, 1);
  Controls controls;
};

TEST_F(Pointer, ThrowsTheHoldSwitchNearItsStrip) {
  const Rect hold = layout.hold_rect();
  EXPECT_EQ(press({hold.center().x, hold.min.y - 5}), Events{WheelEvent::hold(true)});
  EXPECT_EQ(move({hold.center().x, hold.min.y - 5}), Events{});  // inert until released
  EXPECT_EQ(lift(), Events{});
  EXPECT_EQ(press({hold.center().x, hold.max.y + 5.5f}), Events{WheelEvent::hold(false)});
  lift();
  // Together with the presses above this places the edge of the slop between 5.5 and 7 points from
  // the strip.
  EXPECT_EQ(press({hold.center().x, hold.max.y + 7}), Events{});  // on the case, past the slop
}

// The zones wrap around the top: notch 88 lies 8 before notch 0 and still belongs to MENU, while 9
// is already outside it.
TEST_F(Pointer, PressesTheButtonOfALabelZone) {
  const struct {
    double notch;
    Events events;
  } cases[] = {
      {0, {down(dravenna::WHEEL_MENU)}},
      {88, {down(dravenna::WHEEL_MENU)}},
      {24, {down(dravenna::WHEEL_RIGHT)}},
      {72, {down(dravenna::WHEEL_LEFT)}},
      {48, {down(dravenna::WHEEL_PLAY)}},
      {9, {TOUCH}},  // between zones: a rotation begins, with no step yet
  };
  for (const auto& c : cases) {
    EXPECT_EQ(press(at_notch(c.notch)), c.events) << c.notch;
    const Events released = lift();
    // Either kind of gesture ends with exactly one event, the button's release or the lift of the
    // finger.
    EXPECT_EQ(released.size(), 1u) << c.notch;
    EXPECT_TRUE(controls.held.empty());
    EXPECT_FALSE(controls.touching);
    EXPECT_EQ(controls.drag.state, DragState::Idle);
    EXPECT_FALSE(controls.drag.button);
  }
}

// A move takes the shorter way round. From 10 to 90 is 80 forwards but only 16 back, so it gives
// 16 anticlockwise steps; from 90 to 2 it is 8 forwards across the top. The position is rounded to
// a whole notch, so 90.2 adds nothing.
TEST_F(Pointer, TurnsTheShortWayAndLiftsOnRelease) {
  EXPECT_EQ(press(at_notch(10)), Events{TOUCH});
  EXPECT_EQ(move(at_notch(90)), repeat(ACW, 16));
  EXPECT_EQ(move(at_notch(90.2)), Events{});
  EXPECT_EQ(move(at_notch(2)), repeat(CW, 8));
  EXPECT_EQ(lift(), Events{LIFT});
}

TEST_F(Pointer, LeavingTheRingKeepsTheNotch) {
  EXPECT_EQ(press(at_notch(10)), Events{TOUCH});
  EXPECT_EQ(move(at_notch(20, 0.5f)), Events{});  // dead ring
  EXPECT_EQ(move(at_notch(40, 1.2f)), Events{});  // outside
  EXPECT_EQ(move(at_notch(30, 0.0f)), Events{});  // centre
  // Steps are counted from notch 10, the last one on the ring, and not from the points visited off
  // it: 13 - 10 = 3.
  EXPECT_EQ(move(at_notch(13)), repeat(CW, 3));
}

TEST_F(Pointer, AZonePressBecomesARotationWhenTheFingerMoves) {
  EXPECT_EQ(press(at_notch(24)), Events{down(dravenna::WHEEL_RIGHT)});
  // The button is let go before the finger touches, and the turn counts from the pressed notch 24,
  // which gives two steps.
  EXPECT_EQ(move(at_notch(26)), cat({{up(dravenna::WHEEL_RIGHT), TOUCH}, repeat(CW, 2)}));
  EXPECT_EQ(lift(), Events{LIFT});
}

TEST_F(Pointer, TheCentreButtonSlidingOntoTheRingTurnsFromNotchZero) {
  EXPECT_EQ(press(layout.wheel_centre()), Events{down(dravenna::WHEEL_SELECT)});
  // The centre has no notch, so the count starts at 0. Notch 50 is then 46 steps away going
  // backwards.
  EXPECT_EQ(move(at_notch(50)), cat({{up(dravenna::WHEEL_SELECT), TOUCH}, repeat(ACW, 46)}));
}

TEST_F(Pointer, PressesOutsideTheWheelAreInert) {
  EXPECT_EQ(press(at_notch(30, 0.5f)), Events{});
  // The point is on the ring, but a gesture that began off the wheel stays inert until it is
  // released.
  EXPECT_EQ(move(at_notch(35)), Events{});
  EXPECT_EQ(controls.drag.state, DragState::Inert);
  lift();
  EXPECT_EQ(press({5, 690}), Events{});
  EXPECT_EQ(controls.drag.state, DragState::Inert);
}

// Without a position there is nothing to hit, so no gesture starts, not even an inert one.
TEST_F(Pointer, AHeldPointerWithoutAPositionDoesNothing) {
  controls.pointer({true, std::nullopt}, layout);
  EXPECT_EQ(controls.drag.state, DragState::Idle);
  EXPECT_TRUE(controls.take_events().empty());
}

TEST_F(Pointer, TheKeysTouchTimerWaitsForAGesture) {
  const Clock::time_point t0 = Clock::now();
  KeyFrame f;
  f.dir = 1;
  controls.keys(f, t0);
  EXPECT_EQ(controls.take_events(), (Events{TOUCH, CW}));
  EXPECT_EQ(press(at_notch(10)), Events{});  // the finger is already down
  // The deadline of the key's touch, 300 ms, has passed, but a gesture is using the finger.
  // Lifting it here would cut the rotation short.
  controls.keys({}, t0 + 400ms);
  EXPECT_TRUE(controls.touching);
  EXPECT_TRUE(controls.take_events().empty());
  EXPECT_EQ(lift(), Events{LIFT});  // the gesture's own end lifts the finger
  // After the gesture has ended, the old deadline must be gone and must not cause a second lift.
  controls.keys({}, t0 + 500ms);
  EXPECT_FALSE(controls.release_at);
  EXPECT_TRUE(controls.take_events().empty());
}

}  // namespace
}  // namespace velmora
