// The toolkit pieces the window's panels are built from, over ImGui: text
// in the window's styles, spacing in points, striped grids, hyperlinks and
// hover texts.
#pragma once

#include <imgui.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "texts.h"
#include "theme.h"

namespace velmora {

class Widgets {
 public:
  explicit Widgets(const Fonts& fonts) : fonts_(fonts) {}

  const Fonts& fonts() const { return fonts_; }

  void space(float points) const;
  // Wrapping text in a face, optionally coloured.
  void text(std::string_view s, std::optional<ImU32> colour = std::nullopt, ImFont* font = nullptr) const;
  void small(std::string_view s, std::optional<ImU32> colour = std::nullopt) const;
  void strong(std::string_view s, ImFont* font = nullptr) const;
  void mono(std::string_view s) const;
  // A hover text for the last item.
  void hover(const char* s) const;
  // A button in the Button style; false when disabled.
  bool button(const char* label, bool enabled = true, bool selected = false) const;
  // How wide that button is drawn, in points.
  float button_width(const char* label) const;
  // Link text, underlined under the pointer; true when clicked.
  bool hyperlink(const char* label) const;
  // A striped two-column grid of small labels.
  void grid(const char* id, const std::vector<Row>& rows) const;

 private:
  Fonts fonts_;
};

}  // namespace velmora
