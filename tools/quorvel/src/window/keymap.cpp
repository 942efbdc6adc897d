/*
 * Condenses one frame's key events, arrow state and scroll into a KeyFrame. Only whether a key
 * went down or came up is kept, so the order of events within the frame is lost.
 */
#include "keymap.h"

#include <algorithm>

#include "buttons.h"

namespace velmora {

namespace {

// The button keys, in the order their events are taken.
struct KeyButton {
  Key key;
  uint8_t button;
};
constexpr KeyButton KEY_BUTTONS[] = {
    {Key::Enter, BUTTON_SELECT}, {Key::Space, BUTTON_SELECT}, {Key::M, BUTTON_MENU},
    {Key::P, BUTTON_PLAY},       {Key::Period, BUTTON_NEXT},  {Key::Comma, BUTTON_PREVIOUS},
};

// Several matching events, such as auto-repeats, count as one.
bool has(const std::vector<KeyEvent>& events, Key key, bool press) {
  return std::any_of(events.begin(), events.end(), [&](const KeyEvent& e) { return e.key == key && e.press == press; });
}

}  // namespace

KeyFrame key_frame(const std::vector<KeyEvent>& events, Arrows arrows, float scroll_dy) {
  KeyFrame frame;
  // Both directions held cancel to 0.
  frame.dir = int(arrows.clockwise) - int(arrows.anticlockwise);
  for (const auto& [key, button] : KEY_BUTTONS) {
    // Press and release are tested separately, so a quick tap lands in both lists. Enter and Space
    // together list select twice, and Controls::press() ignores the second.
    if (has(events, key, true)) frame.presses.push_back(button);
    if (has(events, key, false)) frame.releases.push_back(button);
  }
  frame.scroll_dy = scroll_dy;
  frame.hold_key = has(events, Key::H, true);
  frame.mode_key = has(events, Key::D, true);
  frame.shot_key = has(events, Key::S, true);
  return frame;
}

}  // namespace velmora
