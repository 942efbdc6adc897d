// The window's dark theme and its text styles: Heading 22, Body 14.5,
// Button 14 and Small 12.5 points in the proportional font, Monospace 13,
// with bold faces for strong text and step headings.
#pragma once

#include <imgui.h>

namespace velmora {

inline constexpr float HEADING_PT = 22.0f;
inline constexpr float BODY_PT = 14.5f;
inline constexpr float BUTTON_PT = 14.0f;
inline constexpr float SMALL_PT = 12.5f;
inline constexpr float MONO_PT = 13.0f;
inline constexpr float STEP_HEADING_PT = 17.0f;
// The device drawing's key legend and debug caption.
inline constexpr float CAPTION_PT = 11.0f;

// Debian's DejaVu faces; ImGui's own font, scaled, when they are missing.
inline constexpr const char* FONT_REGULAR = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
inline constexpr const char* FONT_BOLD = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
inline constexpr const char* FONT_MONO = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

struct Fonts {
  ImFont* heading = nullptr;
  ImFont* body = nullptr;
  ImFont* button = nullptr;
  ImFont* small = nullptr;
  ImFont* mono = nullptr;
  ImFont* strong = nullptr;
  ImFont* step_heading = nullptr;
  ImFont* legend = nullptr;   // proportional, CAPTION_PT
  ImFont* caption = nullptr;  // monospace, CAPTION_PT
};

// Bakes the faces into the context's atlas, replacing what it held, at `ppp`
// pixels a point; sizes stay in points (`io.FontGlobalScale` is 1 / ppp).
// `body` becomes the default.
Fonts load_fonts(ImGuiIO& io, float ppp);

// The dark visuals with the window's own text, widget and panel colours.
void apply_theme(ImGuiStyle& style);

inline ImVec4 rgb4(int r, int g, int b) { return ImGui::ColorConvertU32ToFloat4(IM_COL32(r, g, b, 255)); }

}  // namespace velmora
