// What a path is before it is read whole: only a regular file (or, where a
// drive image is read, a block device) is an input. A folder, a named pipe, a
// socket or a character device gets a message saying so instead of a read
// that never ends, and nothing blocks on the way: a pipe is opened without
// waiting for a writer.
#pragma once

#include <sys/stat.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "descriptor.h"

namespace platform {

enum class Accept {
  File,                // a regular file only
  FileOrBlockDevice,   // a drive image may also be a whole disk
};

// What a file of this type is, when it is not an input: "a folder, not a
// file", "a named pipe (FIFO), not a file", … ; none when it is one.
std::optional<std::string> not_an_input(mode_t mode, Accept accept);

// Opens an input for reading. Fails with the system's error text, or with
// what the path is instead of a file; callers put the path in front.
[[nodiscard]] std::expected<Descriptor, std::string> open_input(const std::filesystem::path& path,
                                                                Accept accept = Accept::File);

// The length of an open input: a regular file's size, or a block device's
// capacity.
std::optional<uint64_t> input_length(int fd);

}  // namespace platform
