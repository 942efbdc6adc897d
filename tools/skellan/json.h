// The JSON report: one array, one object a line per file, carrying the
// byte statistics, the load base and the frameworks imported.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "analyze.h"

namespace skellan {

// A JSON string literal of UTF-8 text, quotes included.
std::string json_string(std::string_view utf8);

// One report's object, without spaces.
std::string json_object(const Report& report);

// The whole array, with its line ends.
std::string json_array(std::span<const Report> reports);

}  // namespace skellan
