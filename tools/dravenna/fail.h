// The failure side of a std::expected with its message formatted in place:
// `return dravenna::fail("{}: {}", path, why);`.
#pragma once

#include <fmt/format.h>

#include <expected>
#include <string>
#include <utility>

namespace dravenna {

template <class... Args>
[[nodiscard]] std::unexpected<std::string> fail(fmt::format_string<Args...> format, Args&&... args) {
  return std::unexpected(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace dravenna
