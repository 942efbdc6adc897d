/*
 * Carries the program from its arguments to its exit status: options are parsed, folders widened
 * into a sorted file list, each file analysed, and the reports printed in one format.
 */
#include "cli.h"

#include "analyze.h"
#include "file_io.h"
#include "json.h"
#include "paths.h"
#include "report.h"

namespace skellan {

Options parse_arguments(std::span<const std::string> args) {
  Options options;
  for (const std::string& arg : args) {
    if (arg == HEX_OPTION) {
      options.hex = true;
    } else if (arg == JSON_OPTION) {
      options.json = true;
    } else if (!arg.starts_with(OPTION_PREFIX)) {
      options.inputs.emplace_back(arg);
    }
  }
  return options;
}

int run(std::span<const std::string> args, std::ostream& out, std::ostream& errors) {
  const Options options = parse_arguments(args);
  if (options.inputs.empty()) {
    errors << USAGE;
    return EXIT_USAGE;
  }
  std::vector<Report> reports;
  for (const auto& file : collect_inputs(options.inputs)) {
    // An unreadable file is reported and left out; the exit status is still 0.
    if (auto report = analyze_file(file, errors)) reports.push_back(std::move(*report));
  }
  // JSON wins when both options are given.
  if (options.json) {
    out << json_array(reports);
  } else if (options.hex) {
    // A Report does not keep the file's bytes, so the hex output reads them again through this
    // callback.
    write_text(out, reports, [](const std::filesystem::path& file) -> std::optional<std::vector<uint8_t>> {
      auto contents = read_whole_file(file);
      if (!contents) return std::nullopt;
      return std::move(*contents);
    });
  } else {
    write_text(out, reports);
  }
  out.flush();
  return 0;
}

}  // namespace skellan
