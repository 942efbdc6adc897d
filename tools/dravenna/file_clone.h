// Copies of large, mostly empty files (drive images of several GiB) that
// keep their holes, made so that an interrupted copy never looks finished.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace platform {

// Copies `from` to `to` (which must not exist): a copy-on-write clone where
// the file system offers one, else a copy of the data extents only, so holes
// stay holes. The copy is written as a partial file beside `to` and renamed
// into place only when complete; on failure nothing is left behind. `from`
// is only ever opened for reading, and only when it is a regular file or a
// block device (a whole disk). Fails with the system's error text, or with
// what `from` is instead of a file.
[[nodiscard]] std::expected<void, std::string> clone_file(const std::filesystem::path& from,
                                                          const std::filesystem::path& to);

// Whether two paths name the same file (device and inode), links followed.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace platform
