#include "paths.h"

#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <utility>

#include "file_name.h"

namespace skellan {
namespace {

using FolderId = std::pair<dev_t, ino_t>;

enum class ComponentKind { Root, Current, Parent, Name };

struct Component {
  ComponentKind kind;
  std::string_view name;

  auto operator<=>(const Component&) const = default;
};

std::vector<Component> components(std::string_view path) {
  std::vector<Component> parts;
  if (path.starts_with('/')) parts.push_back({ComponentKind::Root, {}});
  size_t at = 0;
  while (at < path.size()) {
    const size_t slash = std::min(path.find('/', at), path.size());
    const std::string_view part = path.substr(at, slash - at);
    at = slash + 1;
    if (part.empty()) continue;
    if (part == ".") {
      // Only a leading "." of a relative path stands for something.
      if (parts.empty()) parts.push_back({ComponentKind::Current, {}});
    } else if (part == "..") {
      parts.push_back({ComponentKind::Parent, {}});
    } else {
      parts.push_back({ComponentKind::Name, part});
    }
  }
  return parts;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// `open` holds the folders being walked, from the top one down to `folder`:
// a link back to one of them is a loop, while a link to any other folder is
// walked like the folder itself, so the result does not depend on which of
// two paths to a folder the listing gives first.
void collect_from(const std::filesystem::path& folder, std::vector<std::filesystem::path>& out,
                  std::set<FolderId>& open) {
  struct stat info;
  if (::stat(folder.c_str(), &info) != 0) return;
  const FolderId id{info.st_dev, info.st_ino};
  if (!open.insert(id).second) return;
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    const std::filesystem::path& path = entries->path();
    std::error_code kind_error;
    if (std::filesystem::is_directory(path, kind_error)) {
      collect_from(path, out, open);
    } else if (is_collected_name(path.filename().native())) {
      out.push_back(path);
    }
  }
  open.erase(id);
}

}  // namespace

bool is_collected_name(std::string_view file_name) {
  const auto extension = file_extension(file_name);
  if (!extension) return false;
  std::string lower(*extension);
  std::transform(lower.begin(), lower.end(), lower.begin(), ascii_lower);
  return std::find(std::begin(COLLECTED_EXTENSIONS), std::end(COLLECTED_EXTENSIONS), lower) !=
         std::end(COLLECTED_EXTENSIONS);
}

void collect_bins(const std::filesystem::path& folder, std::vector<std::filesystem::path>& out) {
  std::set<FolderId> open;
  collect_from(folder, out, open);
}

bool path_less(const std::filesystem::path& a, const std::filesystem::path& b) {
  return components(a.native()) < components(b.native());
}

std::vector<std::filesystem::path> collect_inputs(std::span<const std::filesystem::path> inputs) {
  std::vector<std::filesystem::path> files;
  for (const auto& input : inputs) {
    std::error_code error;
    if (std::filesystem::is_directory(input, error)) {
      collect_bins(input, files);
    } else {
      files.push_back(input);
    }
  }
  std::stable_sort(files.begin(), files.end(), path_less);
  return files;
}

}  // namespace skellan
