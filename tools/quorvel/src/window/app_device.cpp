// The iPod drawn at true proportions with the live panel, and the pointer
// gesture on it.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "app.h"
#include "buttons.h"
#include "paint.h"

namespace velmora {

namespace {

struct CaseColours {
  Rgba body, wheel, label, bezel;
};
constexpr CaseColours WHITE_CASE = {{243, 243, 241}, {230, 230, 227}, {135, 136, 134}, {20, 20, 21}};
constexpr CaseColours BLACK_CASE = {{36, 37, 39}, {51, 52, 54}, {154, 155, 157}, {10, 10, 11}};
constexpr Rgba HELD = {47, 111, 208};
constexpr Rgba HOLD_ON = {224, 108, 24};
constexpr Rgba FINGER = {26, 61, 114, 140};
constexpr Rgba LEGEND_KEY = {96, 96, 96};
constexpr Rgba LEGEND_TEXT = {72, 72, 72};
constexpr Rgba CAPTION = {160, 160, 160};
constexpr Rgba OUTLINE_CASE = {0, 0, 0, 40};
constexpr Rgba OUTLINE_KNOB = {0, 0, 0, 55};
constexpr Rgba OUTLINE_GROOVE = {0, 0, 0, 45};
constexpr Rgba OUTLINE_WHEEL = {0, 0, 0, 30};
constexpr Rgba OUTLINE_CENTRE = {0, 0, 0, 26};

constexpr float CAPTION_GAP = 14;

struct LegendRow {
  const char* key;
  const char* text;
};
constexpr LegendRow LEGEND[] = {
    {"arrows", "scroll the wheel"}, {"enter / space", "select"}, {"M P , .", "menu · play · prev · next"},
    {"H", "hold switch"},           {"S", "save a PNG into _out/"}, {"D", "user / debug"},
};

// The colours are premultiplied; ImGui blends straight alpha.
ImU32 col(Rgba c) {
  // A zero alpha would divide by zero below.
  if (c.a == 0) return 0;
  // Rounds to nearest, a / 2 being half the divisor, and caps at 255. FINGER's 26, 61, 114 at
  // alpha 140 come back as 47, 111, 208, the same as HELD; an opaque colour is unchanged.
  const auto straight = [a = c.a](uint8_t v) { return std::min(255, (int(v) * 255 + a / 2) / a); };
  return IM_COL32(straight(c.r), straight(c.g), straight(c.b), c.a);
}
ImVec2 im(Vec2 v) { return {v.x, v.y}; }

// A point on the wheel's circle of `radius` at `turns` of a turn clockwise from 12 o'clock.
ImVec2 on_wheel(Vec2 c, float radius, float turns) {
  const float a = turns * 2 * std::numbers::pi_v<float>;
  // Screen y grows downwards, hence the minus: 0 turns is straight up, and 0.25 has a sine of 1
  // and lies to the right.
  return {c.x + radius * std::sin(a), c.y - radius * std::cos(a)};
}

}  // namespace

void App::legend(const Rect& area) const {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const float cy = area.center().y;
  for (size_t i = 0; i < std::size(LEGEND); ++i) {
    // Six rows of 17 points are 102 high, so starting 51 above the centre line centres the block.
    // Adjust the 51 when a row is added.
    const float y = cy - 51 + 17 * float(i);
    text_at(dl, ui_.fonts().legend, CAPTION_PT, {area.min.x + 22, y}, Anchor::TopLeft, col(LEGEND_KEY), LEGEND[i].key);
    text_at(dl, ui_.fonts().legend, CAPTION_PT, {area.min.x + 114, y}, Anchor::TopLeft, col(LEGEND_TEXT),
            LEGEND[i].text);
  }
}

// Draws back to front, so the order of the steps decides what covers what, and reads the pointer
// last. The moving parts come from two sources: the labels and the hold switch follow controls_,
// the finger follows the machine's output copied at the start of the frame.
void App::device(const emu::Out& out, const Rect& area) {
  const ImGuiIO& io = ImGui::GetIO();
  // Pixels per point; a scale of zero is replaced by 1, as lengths are divided by it below.
  const float ppp = io.DisplayFramebufferScale.x > 0 ? io.DisplayFramebufferScale.x : 1;
  ImGui::SetNextWindowPos(im(area.min));
  // At least one point each way, because ImGui takes a zero size as a request to fit the content.
  ImGui::SetNextWindowSize({std::max(area.width(), 1.0f), std::max(area.height(), 1.0f)});
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
  ImGui::Begin("device", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoScrollWithMouse);
  // Begin has already read the padding, so popping it here keeps it from later windows.
  ImGui::PopStyleVar();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  layout_ = layout_device(area, ppp);
  const DeviceLayout& l = layout_;
  const CaseColours& colours = settings_.black_device ? BLACK_CASE : WHITE_CASE;

  // x0 is in pixels and the area in points, hence the division. The legend appears only when the
  // margin left of the device has room for it.
  if (l.x0 / ppp - area.min.x >= LEGEND_ROOM) legend(area);

  // The hold switch: its strip stands above the case.
  const float strip_w = 12, strip_h = 3.2f;
  const float x_left = 44.8f;
  const float r07 = corner_radius(l.len(0.7f));
  fill_rect(dl, im(l.at(x_left, 0)), im(l.at(x_left + strip_w, strip_h)), Corners::all(r07),
            col(scaled(colours.body, 0.66f, 168)));
  // The mark spans 45.76 to 50.32 across, just left of the knob, which stands at 50.8 with hold on
  // and at 44.8 with it off.
  if (controls_.hold) {
    fill_rect(dl, im(l.at(x_left + 0.08f * strip_w, 0.18f * strip_h)),
              im(l.at(x_left + 0.46f * strip_w, 0.72f * strip_h)), Corners::all(1), col(HOLD_ON));
  }
  const float knob_w = 0.5f * strip_w, knob_h = 0.82f * strip_h;
  const float knob_x = controls_.hold ? x_left + strip_w - knob_w : x_left;
  const ImVec2 knob_min = im(l.at(knob_x, 0)), knob_max = im(l.at(knob_x + knob_w, knob_h));
  fill_rect(dl, knob_min, knob_max, Corners::all(r07), col(scaled(colours.body, 0.94f, 240)));
  stroke_rect_inside(dl, knob_min, knob_max, Corners::all(r07), 1, col(OUTLINE_KNOB));
  const float groove_x = (knob_min.x + knob_max.x) / 2;
  dl->AddLine({groove_x, knob_min.y + 0.28f * (knob_max.y - knob_min.y)},
              {groove_x, knob_min.y + 0.82f * (knob_max.y - knob_min.y)}, col(OUTLINE_GROOVE), 1);

  // The case covers the strip's lower part.
  const ImVec2 case_min = im(l.at(0, HOLD_STRIP_MM)), case_max = im(l.at(DEVICE_W_MM, DEVICE_H_MM));
  const Corners case_r = Corners::all(corner_radius(l.len(5.5f)));
  fill_rect(dl, case_min, case_max, case_r, col(colours.body));
  stroke_rect_inside(dl, case_min, case_max, case_r, 1, col(OUTLINE_CASE));

  // The screen's surround, then the panel on whole pixels.
  const Rect screen = l.screen_rect();
  // Worked out in pixels and divided by ppp at the end. Before scaling by k the surround is 54
  // wide and 41.3 high, and starts 1.6 to the left of the screen.
  const float xs = screen.min.x * ppp, k = l.k;
  fill_rect(dl, {(xs - 1.6f * k) / ppp, (l.y0 + 9.9f * k) / ppp}, {(xs + 52.4f * k) / ppp, (l.y0 + 51.2f * k) / ppp},
            Corners::all(corner_radius(l.len(1))), col(colours.bezel));
  dl->AddImage(panel_.id(), im(screen.min), im(screen.max), {0, 0}, {1, 1}, IM_COL32_WHITE);

  // The wheel, its labels, the centre button and the finger.
  const Vec2 c = l.wheel_centre();
  const float R = l.wheel_radius();
  dl->AddCircleFilled(im(c), R, col(colours.wheel), 0);
  stroke_circle_inside(dl, im(c), R, 1, col(OUTLINE_WHEEL));
  // The floor of 7 keeps the labels from shrinking further on a small wheel: a radius of 30 would
  // give 5.7.
  const float s = std::max(0.19f * R, 7.0f);
  const auto label_colour = [&](uint8_t button) { return col(controls_.is_held(button) ? HELD : colours.label); };
  // The labels grow with the wheel: drawn from the largest face, scaled down.
  text_at(dl, ui_.fonts().heading, s, on_wheel(c, RING_MIDDLE * R, 0), Anchor::Centre, label_colour(BUTTON_MENU), "MENU");
  const ImVec2 next = on_wheel(c, RING_MIDDLE * R, 0.25f);
  transport(dl, 1, next.x, next.y, s, label_colour(BUTTON_NEXT));
  const ImVec2 previous = on_wheel(c, RING_MIDDLE * R, 0.75f);
  transport(dl, 2, previous.x, previous.y, s, label_colour(BUTTON_PREVIOUS));
  const ImVec2 play = on_wheel(c, RING_MIDDLE * R, 0.5f);
  transport(dl, 3, play.x, play.y, s, label_colour(BUTTON_PLAY));
  const bool select = controls_.is_held(BUTTON_SELECT);
  dl->AddCircleFilled(im(c), CENTRE_BUTTON * R,
                      col(select ? scaled(colours.wheel, 0.82f, 209) : scaled(colours.wheel, 0.94f, 240)), 0);
  stroke_circle_inside(dl, im(c), CENTRE_BUTTON * R, 1, col(OUTLINE_CENTRE));
  if (out.stats.touched) {
    // The casts keep the fraction of a turn: a position of a quarter of NOTCHES puts the dot at
    // the right of the wheel.
    dl->AddCircleFilled(on_wheel(c, RING_MIDDLE * R, float(out.stats.position) / float(NOTCHES)),
                        0.3f * (R - RING_INNER * R), col(FINGER), 0);
  }

  // The whole area senses clicks and drags.
  ImGui::SetCursorScreenPos(im(area.min));
  ImGui::InvisibleButton("device-area", {std::max(area.width(), 1.0f), std::max(area.height(), 1.0f)});
  PointerFrame pointer;
  // The button becomes active by a press inside the area and stays so while the mouse button is
  // down, so a drag may leave the area without ending the gesture.
  pointer.held = ImGui::IsItemActive() && ImGui::IsMouseDown(ImGuiMouseButton_Left);
  if (ImGui::IsMousePosValid()) pointer.pos = Vec2{io.MousePos.x, io.MousePos.y};
  // Runs after the drawing, so a change it makes to the controls shows in the next frame. The
  // events are pushed at once instead of waiting for the next frame's key handling.
  controls_.pointer(pointer, l);
  push_events();

  if (settings_.mode == settings::UiMode::Debug) {
    text_at(dl, ui_.fonts().caption, CAPTION_PT, {(case_min.x + case_max.x) / 2, case_max.y + CAPTION_GAP},
            Anchor::CentreTop, col(CAPTION), fmt::format("{}x, nearest-neighbour, {} px/pt", l.scale, ppp));
  }
  ImGui::End();
}

}  // namespace velmora
