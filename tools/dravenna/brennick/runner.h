// The runner: prints a recipe's argument lists shell-quoted with where each
// input came from, or runs `trace` once per list and stops at the first run
// that fails.
#pragma once

#include <expected>
#include <string>

#include "console.h"
#include "recipe.h"

namespace brennick {

// The exit status of the recipe: 0 when printing or when every run ended
// with 0, else the first non-zero status. The plan's per-run drive copy is
// removed once the runs are over, however they ended.
[[nodiscard]] std::expected<int, std::string> run(Recipe recipe, const Argv& extra, bool print, Console& console);

}  // namespace brennick
