/*
 * Draws shapes, text and glyphs straight into an ImGui draw list. The two rectangle functions
 * share rect_path, which leaves a path pending on the list; each finishes it at once with a fill
 * or a stroke, and that call clears it. Outlines are inset by half their thickness because ImGui
 * centres a stroke on its path.
 */
#include "paint.h"

#include <algorithm>
#include <numbers>

namespace velmora {

namespace {

constexpr int ARC_SEGMENTS = 8;

void rect_path(ImDrawList* dl, ImVec2 min, ImVec2 max, Corners r) {
  // Half the shorter side, so 10 x 4 gives 2 and two radii never overrun a side. The floor of 0
  // keeps std::clamp's bounds in order.
  const float limit = std::max(0.0f, std::min(max.x - min.x, max.y - min.y) / 2);
  const auto clamp = [limit](float v) { return std::clamp(v, 0.0f, limit); };
  const float pi = std::numbers::pi_v<float>;
  const auto corner = [&](float radius, ImVec2 centre, float from) {
    // With radius 0 the centre is the corner itself, so one point is enough.
    if (radius <= 0) {
      dl->PathLineTo(centre);
    } else {
      dl->PathArcTo(centre, radius, from, from + pi / 2, ARC_SEGMENTS);
    }
  };
  const float nw = clamp(r.nw), ne = clamp(r.ne), se = clamp(r.se), sw = clamp(r.sw);
  // With y pointing down, angles grow clockwise: pi is left, 1.5 pi is up. Each arc ends where the
  // next edge starts, which keeps the path convex.
  corner(nw, {min.x + nw, min.y + nw}, pi);
  corner(ne, {max.x - ne, min.y + ne}, pi * 1.5f);
  corner(se, {max.x - se, max.y - se}, 0);
  corner(sw, {min.x + sw, max.y - sw}, pi / 2);
}

}  // namespace

void fill_rect(ImDrawList* dl, ImVec2 min, ImVec2 max, Corners radius, ImU32 colour) {
  if (max.x <= min.x || max.y <= min.y) return;
  rect_path(dl, min, max, radius);
  dl->PathFillConvex(colour);
}

void stroke_rect_inside(ImDrawList* dl, ImVec2 min, ImVec2 max, Corners radius, float thickness, ImU32 colour) {
  const float h = thickness / 2;
  // The path runs h inside the edge, so radius 6 at thickness 2 becomes 5 and the stroke's outer
  // edge is back at 6.
  const auto less = [h](float r) { return std::max(0.0f, r - h); };
  const ImVec2 a{min.x + h, min.y + h}, b{max.x - h, max.y - h};
  if (b.x <= a.x || b.y <= a.y) return;
  // The fields are ordered nw, ne, sw, se, unlike the clockwise order of the path.
  rect_path(dl, a, b, {less(radius.nw), less(radius.ne), less(radius.sw), less(radius.se)});
  dl->PathStroke(colour, ImDrawFlags_Closed, thickness);
}

void stroke_circle_inside(ImDrawList* dl, ImVec2 centre, float radius, float thickness, ImU32 colour) {
  if (radius <= thickness / 2) return;
  dl->AddCircle(centre, radius - thickness / 2, colour, 0, thickness);
}

void text_at(ImDrawList* dl, ImFont* font, float size, ImVec2 at, Anchor anchor, ImU32 colour, std::string_view text) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  // The huge width and the wrap width of 0 mean the text is measured without wrapping.
  const ImVec2 extent = font->CalcTextSizeA(size, 1e9f, 0, begin, end);
  ImVec2 pos = at;
  if (anchor == Anchor::Centre) pos = {at.x - extent.x / 2, at.y - extent.y / 2};
  if (anchor == Anchor::CentreTop) pos = {at.x - extent.x / 2, at.y};
  dl->AddText(font, size, pos, colour, begin, end);
}

void transport(ImDrawList* dl, int kind, float x, float y, float s, ImU32 colour) {
  const auto triangle = [&](float centre, float dir) {
    dl->AddTriangleFilled({centre - dir * 0.42f * s, y - 0.45f * s}, {centre - dir * 0.42f * s, y + 0.45f * s},
                          {centre + dir * 0.42f * s, y}, colour);
  };
  if (kind == 1 || kind == 2) {
    const float dir = kind == 1 ? 1.0f : -1.0f;
    triangle(x - 0.34f * s, dir);
    triangle(x + 0.34f * s, dir);
    return;
  }
  // For s = 10 the triangle spans x - 9.4 to x - 1, and the bars x + 1.2 to x + 3.2 and x + 4.8 to
  // x + 6.8.
  triangle(x - 0.52f * s, 1.0f);
  for (float bar : {0.22f, 0.58f}) {
    dl->AddRectFilled({x + bar * s - 0.1f * s, y - 0.45f * s}, {x + bar * s + 0.1f * s, y + 0.45f * s}, colour);
  }
}

}  // namespace velmora
