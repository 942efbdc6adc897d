// Free painting on an ImGui draw list: rectangles with a radius per corner,
// outlines drawn inside their edge, text anchored at a corner or its centre,
// and the click wheel's transport glyphs.
#pragma once

#include <imgui.h>

#include <string_view>

namespace velmora {

struct Corners {
  float nw = 0, ne = 0, sw = 0, se = 0;
  static Corners all(float r) { return {r, r, r, r}; }
};

// A filled rectangle, each corner rounded by its own radius (clamped to half
// the shorter side).
void fill_rect(ImDrawList* dl, ImVec2 min, ImVec2 max, Corners radius, ImU32 colour);
// The outline of that rectangle, `thickness` wide, inside its edge.
void stroke_rect_inside(ImDrawList* dl, ImVec2 min, ImVec2 max, Corners radius, float thickness, ImU32 colour);

// The outline of a circle, inside its edge.
void stroke_circle_inside(ImDrawList* dl, ImVec2 centre, float radius, float thickness, ImU32 colour);

enum class Anchor { TopLeft, Centre, CentreTop };
// Text of a font at any size, its anchor at `at`.
void text_at(ImDrawList* dl, ImFont* font, float size, ImVec2 at, Anchor anchor, ImU32 colour, std::string_view text);

// One transport glyph of size `s` centred at (x, y): kind 1 next, 2
// previous, any other play/pause.
void transport(ImDrawList* dl, int kind, float x, float y, float s, ImU32 colour);

}  // namespace velmora
