/*
 * Checks that the two configured image files can be found and, if not, builds one message with a
 * line for each missing file followed by an explanation.
 */
#include "missing_images.h"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>
#include <utility>

#include "text.h"

namespace velmora {
namespace {

bool can_examine(const std::filesystem::path& path) {
  std::error_code error;
  // A lookup that fails with an error counts as missing too, and is reported instead of thrown.
  return std::filesystem::exists(std::filesystem::status(path, error)) && !error;
}

}  // namespace

std::optional<std::string> missing_images(const emu::Config& config) {
  std::string text;
  const std::pair<const char*, const std::filesystem::path*> files[] = {{"NOR dump", &config.flash},
                                                                        {"disk image", &config.disk}};
  for (const auto& [what, path] : files) {
    if (!can_examine(*path)) text += fmt::format("no {} at {}\n", what, text::for_terminal(path->native()));
  }
  if (text.empty()) return std::nullopt;
  return fmt::format("{}\n{}", text, MISSING_EXPLANATION);
}

}  // namespace velmora
