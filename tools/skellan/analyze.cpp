/*
 * Gathers what can be learnt about one file into a Report: analyze_file reads the bytes, and
 * analyze passes them and the name to the separate parsers. The report owns its text or refers to
 * constants, so it stays valid after analyze_file drops the bytes.
 */
#include "analyze.h"

#include "file_io.h"
#include "text.h"

namespace skellan {

std::string display_path(const std::filesystem::path& file) { return text::lossy_utf8(file.native()); }

std::string terminal_path(const std::filesystem::path& file) { return text::for_terminal(file.native()); }

Report analyze(const std::filesystem::path& file, std::span<const uint8_t> data) {
  Report report;
  report.file = file;
  report.size = data.size();
  report.entropy = byte_entropy(data);
  report.is_eapp = has_eapp_magic(data);
  if (report.is_eapp) {
    report.load_base = derive_load_base(data);
    report.header = read_header(data);
    report.blocks = scan_blocks(data);
  }
  // Runs for any file, with or without the eApp magic, unlike the block scan above.
  report.thunk_runs = find_thunk_runs(data);
  const std::string file_name = file.filename().native();
  report.name_fields = parse_name_fields(file_name);
  // The comparison is exact: a name ending in ".SINF" gets no atom walk.
  if (file_extension(file_name) == SINF_EXTENSION) {
    if (auto tree = read_atom_tree(data)) {
      report.atoms = std::move(tree->atoms);
      report.endianness = tree->endianness;
    }
  }
  return report;
}

std::optional<Report> analyze_file(const std::filesystem::path& file, std::ostream& errors) {
  const auto contents = read_whole_file(file);
  if (!contents) {
    errors << terminal_path(file) << ": " << contents.error() << '\n';
    return std::nullopt;
  }
  return analyze(file, *contents);
}

}  // namespace skellan
