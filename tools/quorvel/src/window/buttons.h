// The five click-wheel buttons as the window names them: an index 0..4, the
// wheel's mask and the name its messages use.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "clickwheel.h"

namespace velmora {

inline constexpr uint8_t BUTTON_MENU = 0;
inline constexpr uint8_t BUTTON_NEXT = 1;
inline constexpr uint8_t BUTTON_PREVIOUS = 2;
inline constexpr uint8_t BUTTON_PLAY = 3;
inline constexpr uint8_t BUTTON_SELECT = 4;
inline constexpr size_t BUTTON_COUNT = 5;

struct ButtonInfo {
  uint8_t mask;
  std::string_view name;
};

inline constexpr std::array<ButtonInfo, BUTTON_COUNT> BUTTONS = {{
    {dravenna::WHEEL_MENU, "MENU"},
    {dravenna::WHEEL_RIGHT, "next"},
    {dravenna::WHEEL_LEFT, "previous"},
    {dravenna::WHEEL_PLAY, "play/pause"},
    {dravenna::WHEEL_SELECT, "select"},
}};

}  // namespace velmora
