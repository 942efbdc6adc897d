/*
 * Bakes the window's fonts into ImGui's atlas and sets its colours and roundings. Faces are
 * rasterised at points times ppp and the global scale divides that out again, so layout stays in
 * points while glyphs match the display's pixels. Loading again for another scale clears the
 * atlas, so earlier ImFont pointers must be replaced and the font texture rebuilt.
 */
#include "theme.h"

#include <filesystem>
#include <system_error>

namespace velmora {

namespace {

// Latin-1, the dashes, dots, ellipsis and arrows of the window's texts, ≈,
// and the replacement character of lossy paths.
const ImWchar GLYPHS[] = {0x0020, 0x00FF, 0x2010, 0x205E, 0x2190, 0x21FF, 0x2248, 0x2248, 0xFFFD, 0xFFFD, 0};

// One face baked at `size` pixels.
ImFont* face(ImGuiIO& io, const char* file, float size) {
  std::error_code error;
  // Tested first because ImGui asserts on a font file it cannot open.
  if (std::filesystem::is_regular_file(file, error)) {
    // ImGui keeps the pointer to the glyph ranges until the atlas is built, so they must outlive
    // this call.
    ImFont* font = io.Fonts->AddFontFromFileTTF(file, size, nullptr, GLYPHS);
    if (font) return font;
  }
  ImFontConfig config;
  // Without a size the built-in font would be baked at its own default, whatever was asked for.
  config.SizePixels = size;
  return io.Fonts->AddFontDefault(&config);
}

}  // namespace

Fonts load_fonts(ImGuiIO& io, float ppp) {
  io.Fonts->Clear();
  // Needs ppp above 0. At ppp 2 the body face is baked at 29 pixels and laid out as 14.5 points.
  io.FontGlobalScale = 1 / ppp;
  Fonts fonts;
  fonts.body = face(io, FONT_REGULAR, BODY_PT * ppp);  // the first face is the default
  fonts.heading = face(io, FONT_REGULAR, HEADING_PT * ppp);
  fonts.button = face(io, FONT_REGULAR, BUTTON_PT * ppp);
  fonts.small = face(io, FONT_REGULAR, SMALL_PT * ppp);
  fonts.mono = face(io, FONT_MONO, MONO_PT * ppp);
  fonts.strong = face(io, FONT_BOLD, BODY_PT * ppp);
  fonts.step_heading = face(io, FONT_BOLD, STEP_HEADING_PT * ppp);
  fonts.legend = face(io, FONT_REGULAR, CAPTION_PT * ppp);
  fonts.caption = face(io, FONT_MONO, CAPTION_PT * ppp);
  return fonts;
}

void apply_theme(ImGuiStyle& style) {
  // Sets the whole palette, so it must come before the overrides below.
  ImGui::StyleColorsDark(&style);
  ImVec4* c = style.Colors;
  c[ImGuiCol_Text] = rgb4(230, 230, 230);
  c[ImGuiCol_TextDisabled] = rgb4(140, 140, 140);
  c[ImGuiCol_Border] = rgb4(60, 60, 60);
  c[ImGuiCol_Separator] = rgb4(60, 60, 60);
  c[ImGuiCol_CheckMark] = rgb4(230, 230, 230);
  // Frames, buttons and headers share one set of three greys, lighter when hovered and lightest
  // when active.
  for (auto [idle, hovered, active] : {std::tuple{ImGuiCol_FrameBg, ImGuiCol_FrameBgHovered, ImGuiCol_FrameBgActive},
                                       std::tuple{ImGuiCol_Button, ImGuiCol_ButtonHovered, ImGuiCol_ButtonActive},
                                       std::tuple{ImGuiCol_Header, ImGuiCol_HeaderHovered, ImGuiCol_HeaderActive}}) {
    c[idle] = rgb4(42, 42, 42);
    c[hovered] = rgb4(58, 58, 58);
    c[active] = rgb4(69, 69, 69);
  }
  c[ImGuiCol_WindowBg] = rgb4(18, 18, 18);
  c[ImGuiCol_ChildBg] = rgb4(18, 18, 18);
  c[ImGuiCol_PopupBg] = rgb4(18, 18, 18);
  c[ImGuiCol_TableRowBg] = rgb4(18, 18, 18);
  c[ImGuiCol_TableRowBgAlt] = rgb4(28, 28, 28);
  c[ImGuiCol_PlotHistogram] = rgb4(90, 140, 210);
  // Panels resize from their edges; no grip in the corner.
  for (ImGuiCol grip : {ImGuiCol_ResizeGrip, ImGuiCol_ResizeGripHovered, ImGuiCol_ResizeGripActive}) c[grip] = {0, 0, 0, 0};
  // These sizes are not multiplied by ppp, as the window is laid out in points.
  style.WindowRounding = 0;
  style.FrameRounding = 3;
  style.GrabRounding = 3;
  style.WindowBorderSize = 0;
}

}  // namespace velmora
