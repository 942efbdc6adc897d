/*
 * Keeps one OpenGL texture of the panel's size and widens RGB bytes to the RGBA it stores. The
 * constructor allocates the storage and each upload overwrites it in place, so size and format
 * stay fixed. Construction, upload and destruction all need the OpenGL context to be current.
 */
#include "panel_texture.h"

#include <GL/gl.h>

#include <vector>

#include "link.h"

namespace velmora {

namespace {

std::vector<uint8_t> rgba_of(std::span<const uint8_t> rgb) {
  // The fill of 255 supplies the alpha. Pixels beyond a short input keep it in all channels and
  // show white.
  std::vector<uint8_t> rgba(emu::FB_PIXELS * 4, 255);
  for (size_t i = 0; i < emu::FB_PIXELS && i * 3 + 2 < rgb.size(); ++i) {
    rgba[i * 4] = rgb[i * 3];
    rgba[i * 4 + 1] = rgb[i * 3 + 1];
    rgba[i * 4 + 2] = rgb[i * 3 + 2];
  }
  return rgba;
}

}  // namespace

PanelTexture::PanelTexture() {
  glGenTextures(1, &texture_);
  glBindTexture(GL_TEXTURE_2D, texture_);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  const std::vector<uint8_t> black = rgba_of(std::vector<uint8_t>(emu::FB_BYTES, 0));
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, emu::FB_W, emu::FB_H, 0, GL_RGBA, GL_UNSIGNED_BYTE, black.data());
}

PanelTexture::~PanelTexture() { glDeleteTextures(1, &texture_); }

void PanelTexture::upload_rgb(std::span<const uint8_t> rgb) {
  const std::vector<uint8_t> rgba = rgba_of(rgb);
  glBindTexture(GL_TEXTURE_2D, texture_);
  // Set before each upload because it is context-wide state that other drawing code may change.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, emu::FB_W, emu::FB_H, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
}

// Widened to pointer size first, as the cast needs.
ImTextureID PanelTexture::id() const { return reinterpret_cast<ImTextureID>(uintptr_t(texture_)); }

}  // namespace velmora
