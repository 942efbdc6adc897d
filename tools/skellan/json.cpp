/*
 * Builds the JSON text directly with format strings. json_array puts one json_object on each line,
 * and paths and block names go through json_string, which expects UTF-8; display_path and the
 * printable-only block names meet that.
 */
#include "json.h"

#include <fmt/format.h>

#include "hex.h"

namespace skellan {

std::string json_string(std::string_view utf8) {
  std::string out = "\"";
  for (size_t i = 0; i < utf8.size(); ++i) {
    const char c = utf8[i];
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        // DEL and the C1 controls (C2 80 to C2 9F) as well, so that no control
        // character reaches a terminal that shows the array.
        if (uint8_t(c) < 0x20 || c == '\x7f') {
          out += fmt::format("\\u{:04x}", uint8_t(c));
        } else if (uint8_t(c) == 0xC2 && i + 1 < utf8.size() && uint8_t(utf8[i + 1]) >= 0x80 && uint8_t(utf8[i + 1]) <= 0x9F) {
          out += fmt::format("\\u{:04x}", uint8_t(utf8[++i]));
        } else {
          // Other bytes of multi-byte characters pass through one at a time, unchanged.
          out += c;
        }
    }
  }
  return out + '"';
}

std::string json_object(const Report& report) {
  std::string frameworks;
  for (const Block& block : report.blocks) {
    // Skipped before the comma is added, so a terminator leaves no stray separator.
    if (block.is_terminator) continue;
    if (!frameworks.empty()) frameworks += ',';
    frameworks +=
        fmt::format(R"({{"name":{},"count":{},"thunks_seen":{},"hash":"{}"}})", json_string(block.name),
                    block.count, block.thunks_seen, hex_string(block.hash));
  }
  // Written in decimal, as JSON has no hexadecimal numbers: 0x18000000 appears as 402653184.
  const std::string load_base = report.load_base ? fmt::format("{}", *report.load_base) : "null";
  return fmt::format(
      R"({{"file":{},"size":{},"entropy":{:.4f},"is_eapp":{},"load_base":{},"frameworks":[{}]}})",
      json_string(display_path(report.file)), report.size, report.entropy, report.is_eapp, load_base,
      frameworks);
}

std::string json_array(std::span<const Report> reports) {
  std::string out = "[\n";
  for (size_t i = 0; i < reports.size(); ++i) {
    out += "  " + json_object(reports[i]);
    // The last object takes no comma, and no reports at all still give a valid empty array.
    out += i + 1 < reports.size() ? ",\n" : "\n";
  }
  return out + "]\n";
}

}  // namespace skellan
