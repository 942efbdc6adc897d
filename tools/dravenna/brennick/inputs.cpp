/*
 * Checks and prepares the files a boot recipe works on, and writes a firmware bundle into a drive
 * image. Each step that can fail returns its error as text, with the path it concerns already in
 * it, so callers pass it on unchanged. An input is first required to exist, then compared with the
 * working copy's path, and only then copied. The copy step accepts a destination that is already
 * there, so the comparison has to come before it. The firmware writer holds the whole bundle in
 * memory before it opens the image.
 */
#include "inputs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <span>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "fail.h"
#include "file_clone.h"
#include "file_io.h"
#include "settings.h"
#include "text.h"

namespace brennick {
namespace fs = std::filesystem;
namespace {

std::unexpected<std::string> path_error(const fs::path& path, int err) {
  return dravenna::fail("{}: {}", path_text(path), text::system_error_text(err));
}

// The bundle's bytes, read after its size has been checked against the room.
[[nodiscard]] std::expected<std::vector<uint8_t>, std::string> read_bundle(const fs::path& bundle) {
  const auto failed = [&](const std::string& error) { return dravenna::fail("{}: {}", path_text(bundle), error); };
  auto file = ipsw::ReadOnlyFile::open(bundle);
  if (!file) return failed(file.error());
  const auto size = file.value().size();
  if (!size) return failed(size.error());
  // The room is (32768 - 63) * 512 = 16,744,960 bytes. A bundle of exactly that size still passes;
  // one byte more is refused before anything is read.
  if (size.value() > FIRMWARE_PARTITION_ROOM)
    return failed(fmt::format(
        "{} bytes do not fit the firmware partition, which holds {} bytes from LBA {} up to the FAT32 volume at LBA "
        "{}; writing it would overwrite that volume",
        size.value(), FIRMWARE_PARTITION_ROOM, ipsw::FIRMWARE_LBA, ipsw::DATA_LBA));
  auto bytes = file.value().read_at(0, size_t(size.value()));
  if (!bytes) return failed(bytes.error());
  return std::move(bytes.value());
}

// Writes every byte at an absolute offset; the system's error text, or the
// text for a write that took nothing.
[[nodiscard]] std::expected<void, std::string> write_all_at(int fd, uint64_t offset, std::span<const uint8_t> bytes) {
  // A write may take fewer bytes than asked, so `done` moves both the source pointer and the file
  // offset. With 1000 bytes and a first write of 600, the next one sends 400 bytes to offset +
  // 600. An empty span succeeds without a write.
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, off_t(offset + done));
    // A signal arrived before any byte was taken, so the same range is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(text::system_error_text(errno));
    // Going round again without progress could loop forever, so a write of nothing ends as an
    // error.
    if (n == 0) return dravenna::fail("failed to write whole buffer");
    done += size_t(n);
  }
  return {};
}

}  // namespace

std::string path_text(const fs::path& path) { return text::lossy_utf8(path.native()); }

std::string shown(const fs::path& path) { return text::for_terminal(path.native()); }

bool path_exists(const fs::path& path) {
  struct stat st {};
  // Any failure of stat counts as absent, a dangling link or a folder that may not be searched
  // included.
  return ::stat(path.c_str(), &st) == 0;
}

void remove_quietly(const fs::path& file) {
  std::error_code ignored;
  fs::remove(file, ignored);
}

std::expected<void, std::string> rename_into_place(const fs::path& from, const fs::path& to) {
  // rename replaces an existing destination in one step, but it cannot cross file systems, so both
  // names must be on the same one.
  if (std::rename(from.c_str(), to.c_str()) != 0) return path_error(to, errno);
  return {};
}

std::expected<void, std::string> require(const fs::path& path, std::string_view what) {
  if (path_exists(path)) return {};
  return dravenna::fail(
      "no {} at {}\n\nApple's firmware is not in this program and never will be, so it needs two files from you: a "
      "1 MB NOR dump, and either an .ipsw or a drive image.\n\nRun `quorvel` — its setup screen asks for both, says "
      "what each file actually is, and builds a drive from an .ipsw. Every recipe here then uses what you "
      "picked.{}\nOr name them here: FLASH=/path/to/nor.bin DISK=/path/to/disk.img brennick <recipe>",
      what, path_text(path), fmt::format("\n  Remembered in {}.", path_text(settings::Settings::path())));
}

std::expected<void, std::string> refuse_input_as_work(
    const fs::path& work, std::initializer_list<std::pair<fs::path, std::string_view>> inputs,
    std::string_view remedy) {
  for (const auto& [input, what] : inputs)
    if (platform::same_file(work, input))
      return dravenna::fail(
          "{} is the {} itself: `trace` would be handed it as a writable drive, and an input is never written. {}",
          path_text(work), what, remedy);
  return {};
}

std::expected<void, std::string> clone_file(const fs::path& source, const fs::path& destination) {
  // This returns before the source is looked at, so a caller that needs a fresh copy must remove
  // the old one first, as plan_retail does.
  if (path_exists(destination)) return {};
  if (destination.has_parent_path()) {
    // A folder that could not be made is not reported here; the copy into it then fails and gives
    // the error.
    std::error_code ignored;
    fs::create_directories(destination.parent_path(), ignored);
  }
  if (auto copied = platform::clone_file(source, destination); !copied)
    return dravenna::fail("copying {} -> {}: {}", path_text(source), path_text(destination), copied.error());
  return {};
}

std::expected<void, std::string> write_firmware_partition(const fs::path& image, const fs::path& bundle) {
  auto bytes = read_bundle(bundle);
  if (!bytes) return std::unexpected(bytes.error());
  // Without O_CREAT a missing image is an error, and without O_TRUNC the bytes outside the written
  // range stay as they were.
  const int fd = ::open(image.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return path_error(image, errno);
  // The result is kept rather than returned at once, so that the descriptor is closed after a
  // failed write too.
  const auto written = write_all_at(fd, FIRMWARE_PARTITION_OFFSET, bytes.value());
  // The error of a write the kernel delayed shows at the close.
  const int close_error = ::close(fd) == 0 ? 0 : errno;
  if (!written) return dravenna::fail("{}: {}", path_text(image), written.error());
  if (close_error != 0) return path_error(image, close_error);
  return {};
}

}  // namespace brennick
