// Files a later run trusts, written whole: the new contents go to a hidden
// partial file beside the final name, whose name carries the writer's process
// id, are flushed to the disk and renamed over the final name. A reader, and a
// writer killed at any moment, leave the old file or the new one, whole; the
// partial file of a writer that no longer runs is removed by the next write
// that starts in its folder.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "descriptor.h"

namespace platform {

// The mark in the name of a partial file.
inline constexpr std::string_view PARTIAL_MARK = ".partial";

// ".<stem>.<pid>-<8 hex digits>.partial<extension>" beside `file`, new for
// every call; the extension stays last, for a program that goes by it.
std::filesystem::path partial_name(const std::filesystem::path& file);

// The writer's process id that the name of a partial file carries; none for
// any other name.
std::optional<pid_t> partial_writer(std::string_view file_name);

// Removes the partial files of this user in `folder` whose writers no longer
// run. Anything else, the partial files of running writers included, stays.
void sweep_partials(const std::filesystem::path& folder);

// The file that a write of `path` replaces: `path` itself when nothing or a
// regular file is there; through a link, the regular file it leads to, so
// that the link stays a link. Anything else is refused with what it is.
[[nodiscard]] std::expected<std::filesystem::path, std::string> write_target(const std::filesystem::path& path);

// A partial file in the making, removed again unless it was put in place.
class PartialFile {
 public:
  enum class Commit {
    Replace,       // over whatever is at the final name
    KeepExisting,  // only while nothing is there; a file that appeared meanwhile stays
  };

  // Sweeps the folder of `target`, then creates a new partial file beside
  // it. Fails with the system's error text.
  [[nodiscard]] static std::expected<PartialFile, std::string> create(const std::filesystem::path& target, mode_t mode);

  PartialFile(PartialFile&& other) noexcept;
  PartialFile& operator=(PartialFile&&) = delete;
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;
  ~PartialFile();

  int fd() const { return fd_.get(); }
  const std::filesystem::path& path() const { return path_; }

  // Flushes the contents to the disk, closes the file and renames it to the
  // final name. A failure (the system's error text) removes it.
  [[nodiscard]] std::expected<void, std::string> commit(Commit how = Commit::Replace);

 private:
  PartialFile(Descriptor fd, std::filesystem::path path, std::filesystem::path target)
      : fd_(std::move(fd)), path_(std::move(path)), target_(std::move(target)) {}

  Descriptor fd_;
  std::filesystem::path path_;
  std::filesystem::path target_;
};

// Replaces `file` with `contents` whole, through a link to a regular file;
// a replaced file keeps its access bits. A failure leaves the old file as it
// was and reads "{path}: {reason}".
[[nodiscard]] std::expected<void, std::string> replace_file(const std::filesystem::path& file,
                                                            std::string_view contents);

// Writes every byte at an absolute offset; the errno of a failed write (EIO
// for one that took nothing).
int write_all_at(int fd, uint64_t offset, const void* bytes, size_t size);

}  // namespace platform
