// The keys the running window reads, and how one frame's key events become
// click-wheel input.
#pragma once

#include <vector>

#include "controls.h"

namespace velmora {

enum class Key { Right, Down, Left, Up, Enter, Space, M, P, Period, Comma, H, D, S };

// A key going down (an auto-repeat included) or coming up.
struct KeyEvent {
  Key key;
  bool press;
};

// Which arrow keys are held down now.
struct Arrows {
  bool clockwise = false;      // Right or Down
  bool anticlockwise = false;  // Left or Up
};

// The frame's input as the controls take it: Enter and Space select, M
// MENU, P play/pause, "." next, "," previous; H, D and S are only noted.
KeyFrame key_frame(const std::vector<KeyEvent>& events, Arrows arrows, float scroll_dy);

}  // namespace velmora
