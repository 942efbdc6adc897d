// Screenshots of the panel: a PNG from our own writer and a raw PPM of the
// same bytes, named after the wall-clock second and the surface shown.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace velmora {

// "ipod-{seconds}-{surface:06x}".
std::string shot_stem(uint64_t unix_seconds, uint32_t surface);

// The raw-byte PPM of a 320x240 RGB888 picture: "P6\n320 240\n255\n" and
// the bytes unchanged.
std::vector<uint8_t> ppm_bytes(std::span<const uint8_t> picture);

// Writes the pair into `folder` (made with its parents) and returns the
// message for the log: the PNG's path, or "could not write {}" with it when
// either file fails. The PPM is only attempted after the PNG was written.
std::string write_screenshot(const std::filesystem::path& folder, std::span<const uint8_t> picture,
                             uint32_t surface, uint64_t unix_seconds);

// Whole seconds since 1970 by the system's wall clock, 0 before it.
uint64_t wall_clock_seconds();

}  // namespace velmora
