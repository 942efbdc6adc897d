#include "keymap.h"

#include <algorithm>
#include <optional>

#include "buttons.h"

namespace velmora {

namespace {

std::optional<uint8_t> button_of(Key key) {
  switch (key) {
    case Key::Enter:
    case Key::Space:
      return BUTTON_SELECT;
    case Key::M:
      return BUTTON_MENU;
    case Key::P:
      return BUTTON_PLAY;
    case Key::Period:
      return BUTTON_NEXT;
    case Key::Comma:
      return BUTTON_PREVIOUS;
    default:
      return std::nullopt;
  }
}

bool has(const std::vector<KeyEvent>& events, Key key, bool press) {
  return std::any_of(events.begin(), events.end(), [&](const KeyEvent& e) { return e.key == key && e.press == press; });
}

}  // namespace

KeyFrame key_frame(const std::vector<KeyEvent>& events, Arrows arrows, float scroll_dy) {
  KeyFrame frame;
  frame.dir = int(arrows.clockwise) - int(arrows.anticlockwise);
  for (Key key : {Key::Enter, Key::Space, Key::M, Key::P, Key::Period, Key::Comma}) {
    const uint8_t button = *button_of(key);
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
