/*
 * Saves one picture as two files with a common stem, a PNG and a PPM. write_screenshot makes the
 * folder, derives both names, encodes and writes, and reports success or failure only through the
 * text it returns.
 */
#include "screenshot.h"

#include <chrono>

#include <fmt/format.h>

#include "files.h"
#include "link.h"
#include "png.h"

namespace velmora {

namespace fs = std::filesystem;

// The width of 6 is a minimum: 0x1a2b gives 001a2b, and longer values are not cut. The same
// surface within the same second gives the same stem.
std::string shot_stem(uint64_t unix_seconds, uint32_t surface) {
  return fmt::format("ipod-{}-{:06x}", unix_seconds, surface);
}

std::vector<uint8_t> ppm_bytes(std::span<const uint8_t> picture) {
  const std::string header = fmt::format("P6\n{} {}\n255\n", emu::FB_W, emu::FB_H);
  std::vector<uint8_t> out(header.begin(), header.end());
  out.insert(out.end(), picture.begin(), picture.end());
  return out;
}

std::string write_screenshot(const fs::path& folder, std::span<const uint8_t> picture, uint32_t surface,
                             uint64_t unix_seconds) {
  emu::make_folders(folder);
  const std::string stem = shot_stem(unix_seconds, surface);
  const fs::path png_path = folder / (stem + ".png");
  const fs::path ppm_path = folder / (stem + ".ppm");
  const auto encoded = png::encode(picture, emu::FB_W, emu::FB_H);
  // Each step runs only if the one before succeeded.
  const bool written = encoded && emu::write_whole(png_path, encoded.value()).has_value() &&
                       emu::write_whole(ppm_path, ppm_bytes(picture)).has_value();
  const std::string shown = emu::shown(png_path);
  return written ? shown : fmt::format("could not write {}", shown);
}

uint64_t wall_clock_seconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // A negative count would wrap to a huge unsigned number.
  return seconds > 0 ? uint64_t(seconds) : 0;
}

}  // namespace velmora
