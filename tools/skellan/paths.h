// Turning the command line's inputs into the list of files to analyse: the
// `.bin` and `.sinf` files below each folder, and every other input as it is,
// in path order.
#pragma once

#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

namespace skellan {

inline constexpr std::string_view COLLECTED_EXTENSIONS[] = {"bin", "sinf"};

// Whether `file_name` ends in one of the collected extensions, ASCII case ignored.
bool is_collected_name(std::string_view file_name);

// Appends every collected file below `folder`, following links to folders
// except one back to a folder that is being walked, so a link loop ends.
// Folders and entries that cannot be listed are skipped silently.
void collect_bins(const std::filesystem::path& folder, std::vector<std::filesystem::path>& out);

// Path order, component by component: "a/b" before "a.b". A root comes
// before ".", which comes before "..", which comes before names; repeated
// separators and inner "." components do not count.
bool path_less(const std::filesystem::path& a, const std::filesystem::path& b);

// Folders expanded, every other input kept (even one that does not exist),
// all sorted together with duplicates kept.
std::vector<std::filesystem::path> collect_inputs(std::span<const std::filesystem::path> inputs);

}  // namespace skellan
