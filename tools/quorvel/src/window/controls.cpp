/*
 * Turns a frame of keyboard, mouse-wheel and pointer input into an ordered queue of wheel events.
 * keys() and pointer() share `held`, `touching` and `drag`, and append to `events` until
 * take_events() empties it. press() and release() check `held`, while touch() and lift() check
 * `touching`, so repeated input queues no duplicate event. Rotation goes through touch() first,
 * which puts finger-down ahead of the steps.
 */
#include "controls.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "buttons.h"

namespace velmora {

using dravenna::WheelEvent;

namespace {

// acc / 40 truncated toward zero, saturating to 32 bits; not-a-number gives 0.
int32_t whole_steps(float acc) {
  const float n = std::trunc(acc / SCROLL_POINTS_PER_STEP);
  if (std::isnan(n)) return 0;
  // float(INT32_MAX) rounds up to 2^31, which int32_t cannot hold, so the comparison must include
  // equality.
  if (n >= float(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  if (n <= float(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  return int32_t(n);
}

float distance(Vec2 a, Vec2 b) { return std::hypot(a.x - b.x, a.y - b.y); }

// No frame brings more rotation than this; the link refuses all but 96 queued
// steps anyway, and counts the refusals.
constexpr int64_t MAX_STEPS_PER_FRAME = 65'536;

}  // namespace

void Controls::say(std::string text) {
  log.push_front(std::move(text));
  while (log.size() > LOG_CAPACITY) log.pop_back();
}

bool Controls::is_held(uint8_t index) const {
  return std::find(held.begin(), held.end(), index) != held.end();
}

void Controls::press(uint8_t index) {
  // The range test protects the BUTTONS lookups below; the is_held() test absorbs key auto-repeat.
  if (index >= BUTTON_COUNT || is_held(index)) return;
  held.push_back(index);
  events.push_back(WheelEvent::button(BUTTONS[index].mask, true));
  say(fmt::format("{} pressed", BUTTONS[index].name));
}

void Controls::release(uint8_t index) {
  // Finding the index in `held` also serves as the range check, since press() adds only indices
  // below BUTTON_COUNT.
  const auto it = std::find(held.begin(), held.end(), index);
  if (it == held.end()) return;
  held.erase(it);
  events.push_back(WheelEvent::button(BUTTONS[index].mask, false));
}

void Controls::toggle_hold() {
  hold = !hold;
  events.push_back(WheelEvent::hold(hold));
  say(hold ? HOLD_ON_MESSAGE : HOLD_OFF_MESSAGE);
}

void Controls::touch() {
  if (touching) return;
  touching = true;
  events.push_back(WheelEvent::touch());
}

void Controls::lift() {
  if (!touching) return;
  touching = false;
  events.push_back(WheelEvent::release());
}

// Queues one event per notch: -3 gives three steps of -1, and 0 gives none.
void Controls::steps(int count) {
  const WheelEvent step = WheelEvent::step(count > 0 ? 1 : -1);
  for (int i = 0, n = std::abs(count); i < n; ++i) events.push_back(step);
}

void Controls::keys(const KeyFrame& frame, Clock::time_point now) {
  // A delta that is no number would stay in the sum for good and stop the
  // mouse wheel; it is dropped.
  float acc = scroll_accum;
  if (frame.scroll_dy != 0 && std::isfinite(frame.scroll_dy)) acc += frame.scroll_dy;
  // Truncation leaves the unused points with their sign: 30 stored plus 25 new is 55, giving one
  // step and keeping 15.
  const int32_t n = whole_steps(acc);
  if (n != 0) acc -= SCROLL_POINTS_PER_STEP * float(n);
  scroll_accum = acc;
  // Scrolling up turns the wheel anticlockwise.
  const int64_t c = int64_t(frame.dir) - int64_t(n);
  // The difference is 64-bit because 1 minus the saturated minimum does not fit in 32 bits. When
  // key and scroll cancel out, the touch timer is not renewed.
  if (c != 0) {
    touch();
    release_at = now + TOUCH_LINGER;
    steps(int(std::clamp(c, -MAX_STEPS_PER_FRAME, MAX_STEPS_PER_FRAME)));
  }

  // During a pointer gesture an expired timer stays set, because the finger then belongs to the
  // gesture.
  if (release_at && now > *release_at && drag.state == DragState::Idle) {
    release_at.reset();
    lift();
  }

  // Presses go first so that a key tapped within one frame gives press then release; the other way
  // round the release would find nothing and the button would stay held.
  for (uint8_t index : frame.presses) press(index);
  for (uint8_t index : frame.releases) release(index);

  if (frame.hold_key) toggle_hold();
}

void Controls::press_on_device(Vec2 p, const DeviceLayout& layout) {
  if (layout.hold_rect().grown(HOLD_SLOP).contains(p)) {
    toggle_hold();
    // Inert makes pointer() ignore the rest of this gesture; left Idle, the switch would toggle
    // again on the next frame.
    drag = {DragState::Inert, std::nullopt, 0};
    return;
  }
  const Vec2 c = layout.wheel_centre();
  switch (wheel_part(distance(p, c), layout.wheel_radius())) {
    case WheelPart::Centre:
      press(BUTTON_SELECT);
      drag = {DragState::Wheel, BUTTON_SELECT, 0};
      return;
    case WheelPart::DeadRing:
    case WheelPart::Outside:
      drag = {DragState::Inert, std::nullopt, 0};
      return;
    case WheelPart::Ring:
      break;
  }
  const uint8_t n = notch_at(p, c);
  // A label press puts no finger down; that waits until the pointer reaches another notch.
  if (const auto zone = label_zone(n)) {
    press(*zone);
    drag = {DragState::Wheel, *zone, n};
    return;
  }
  touch();
  drag = {DragState::Wheel, std::nullopt, n};
}

void Controls::pointer(const PointerFrame& frame, const DeviceLayout& layout) {
  if (!frame.held) {
    // Without a gesture nothing is lifted, so a touch started by keys() keeps its own timer.
    if (drag.state == DragState::Idle) return;
    drag.state = DragState::Idle;
    if (drag.button) release(*drag.button);
    drag.button.reset();
    lift();
    return;
  }
  if (!frame.pos) return;
  const Vec2 p = *frame.pos;
  switch (drag.state) {
    case DragState::Idle:
      press_on_device(p, layout);
      return;
    case DragState::Inert:
      return;
    case DragState::Wheel:
      break;
  }
  const Vec2 c = layout.wheel_centre();
  // Off the ring the last notch is kept, so coming back counts the shortest way from there.
  if (wheel_part(distance(p, c), layout.wheel_radius()) != WheelPart::Ring) return;
  const uint8_t n = notch_at(p, c);
  const int delta = notch_delta(drag.notch, n);
  if (delta == 0) return;
  // Moving to another notch turns a button press into rotation: the button comes up before the
  // finger goes down. Clearing drag.button keeps the end of the gesture from releasing it again.
  const std::optional<uint8_t> button = drag.button;
  drag.button.reset();
  drag.notch = n;
  if (button) release(*button);
  touch();
  steps(delta);
}

// A gesture still under way then ends without events, since release() and lift() find nothing to
// undo unless new input came in between.
void Controls::forget_input() {
  held.clear();
  touching = false;
}

void Controls::toggle_menu_select() {
  if (is_held(BUTTON_MENU) && is_held(BUTTON_SELECT)) {
    release(BUTTON_MENU);
    release(BUTTON_SELECT);
    say("MENU+SELECT released");
    return;
  }
  // If just one of the two is held, press() skips that one and adds the other.
  press(BUTTON_MENU);
  press(BUTTON_SELECT);
  say("MENU+SELECT held");
}

void Controls::toggle_play() {
  if (is_held(BUTTON_PLAY)) {
    release(BUTTON_PLAY);
  } else {
    press(BUTTON_PLAY);
  }
}

std::vector<WheelEvent> Controls::take_events() { return std::exchange(events, {}); }

}  // namespace velmora
