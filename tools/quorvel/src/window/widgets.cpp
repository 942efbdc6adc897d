/*
 * Wraps ImGui calls in the window's own styles, using a copy of the font set. small, strong and
 * mono all go through text(), and each method pops whatever it pushed, so no style leaks into
 * later items. Items appear in call order within the current ImGui window, so calls belong between
 * NewFrame and Render. After fonts are baked again, an older Widgets still holds the old pointers.
 */
#include "widgets.h"

namespace velmora {

namespace {
const ImVec2 GRID_SPACING = {8, 2};
constexpr ImU32 LINK_COLOUR = IM_COL32(90, 170, 255, 255);
}  // namespace

// ImGui's usual item spacing comes on top of this height.
void Widgets::space(float points) const { ImGui::Dummy({0, points}); }

void Widgets::text(std::string_view s, std::optional<ImU32> colour, ImFont* font) const {
  if (font) ImGui::PushFont(font);
  if (colour) ImGui::PushStyleColor(ImGuiCol_Text, *colour);
  // A wrap position of 0 means the right edge of the content area.
  ImGui::PushTextWrapPos(0);
  // Takes an explicit end, so the view needs no terminator, and a % is printed as it is.
  ImGui::TextUnformatted(s.data(), s.data() + s.size());
  ImGui::PopTextWrapPos();
  if (colour) ImGui::PopStyleColor();
  if (font) ImGui::PopFont();
}

void Widgets::small(std::string_view s, std::optional<ImU32> colour) const { text(s, colour, fonts_.small); }

void Widgets::strong(std::string_view s, ImFont* font) const { text(s, std::nullopt, font ? font : fonts_.strong); }

void Widgets::mono(std::string_view s) const { text(s, std::nullopt, fonts_.mono); }

void Widgets::hover(const char* s) const {
  // Refers to the item submitted just before, so call this directly after it.
  if (!ImGui::IsItemHovered()) return;
  ImGui::BeginTooltip();
  // Limits the width to 28 font heights, 406 points at 14.5; otherwise long text would stay on one
  // line.
  ImGui::PushTextWrapPos(ImGui::GetFontSize() * 28);
  ImGui::TextUnformatted(s);
  ImGui::PopTextWrapPos();
  ImGui::EndTooltip();
}

bool Widgets::button(const char* label, bool enabled, bool selected) const {
  ImGui::PushFont(fonts_.button);
  // Replaces only the idle colour; hovered and pressed shades stay the theme's.
  if (selected) ImGui::PushStyleColor(ImGuiCol_Button, IM_COL32(47, 111, 208, 255));
  if (!enabled) ImGui::BeginDisabled();
  const bool clicked = ImGui::Button(label);
  if (!enabled) ImGui::EndDisabled();
  if (selected) ImGui::PopStyleColor();
  ImGui::PopFont();
  return clicked && enabled;
}

float Widgets::button_width(const char* label) const {
  ImGui::PushFont(fonts_.button);
  // The last argument leaves out text after ##, as the button itself does. The font must be the
  // button's for the widths to agree.
  const float width = ImGui::CalcTextSize(label, nullptr, true).x + ImGui::GetStyle().FramePadding.x * 2;
  ImGui::PopFont();
  return width;
}

bool Widgets::hyperlink(const char* label) const {
  ImGui::PushStyleColor(ImGuiCol_Text, LINK_COLOUR);
  ImGui::TextUnformatted(label);
  ImGui::PopStyleColor();
  const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
  if (ImGui::IsItemHovered()) {
    ImGui::GetWindowDrawList()->AddLine({min.x, max.y}, max, LINK_COLOUR);
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  }
  // Fires on the press of the left mouse button, whereas button() fires on release.
  return ImGui::IsItemClicked();
}

void Widgets::grid(const char* id, const std::vector<Row>& rows) const {
  // Must precede BeginTable, which reads the padding, and is popped even when the table is
  // skipped.
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, GRID_SPACING);
  if (ImGui::BeginTable(id, 2, ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingStretchProp)) {
    ImGui::PushFont(fonts_.small);
    for (const Row& row : rows) {
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      ImGui::TextUnformatted(row.name.c_str());
      ImGui::TableNextColumn();
      ImGui::TextUnformatted(row.value.c_str());
    }
    ImGui::PopFont();
    ImGui::EndTable();
  }
  ImGui::PopStyleVar();
}

}  // namespace velmora
