// The OpenGL texture that shows the LCD: 320x240 RGBA, sampled
// nearest-neighbour, clamped, without mipmaps, replaced whole.
#pragma once

#include <cstdint>
#include <span>

#include <imgui.h>

namespace velmora {

class PanelTexture {
 public:
  // Creates the texture, opaque black. Needs a current OpenGL context.
  PanelTexture();
  ~PanelTexture();
  PanelTexture(const PanelTexture&) = delete;
  PanelTexture& operator=(const PanelTexture&) = delete;

  // Replaces the picture with a 320x240 RGB888 one.
  void upload_rgb(std::span<const uint8_t> rgb);
  ImTextureID id() const;

 private:
  unsigned int texture_ = 0;
};

}  // namespace velmora
