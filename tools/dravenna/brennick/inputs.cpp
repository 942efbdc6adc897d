#include "inputs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <span>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "file_clone.h"
#include "settings.h"
#include "text.h"

namespace brennick {
namespace fs = std::filesystem;
namespace {

std::string error_text(int err) { return std::error_code(err, std::generic_category()).message(); }

dravenna::Error path_error(const fs::path& path, int err) {
  return dravenna::Error{fmt::format("{}: {}", path_text(path), error_text(err))};
}

// Closes a descriptor when it goes out of scope.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now; the error of a write the kernel delayed shows here.
  int close() {
    const int result = ::close(fd_);
    fd_ = -1;
    return result == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

// The bundle's bytes, read after its size has been checked against the room.
dravenna::Result<std::vector<uint8_t>> read_bundle(const fs::path& bundle) {
  Descriptor fd(::open(bundle.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return path_error(bundle, errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return path_error(bundle, errno);
  if (S_ISDIR(st.st_mode)) return path_error(bundle, EISDIR);
  if (st.st_size < 0 || uint64_t(st.st_size) > FIRMWARE_PARTITION_ROOM)
    return dravenna::Error{fmt::format(
        "{}: {} bytes do not fit the firmware partition, which holds {} bytes from LBA {} up to the FAT32 volume "
        "at LBA {}; writing it would overwrite that volume",
        path_text(bundle), st.st_size, FIRMWARE_PARTITION_ROOM, ipsw::FIRMWARE_LBA, ipsw::DATA_LBA)};
  std::vector<uint8_t> bytes(size_t(st.st_size));
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return path_error(bundle, errno);
    if (n == 0) break;  // the file shrank meanwhile: write what it holds
    done += size_t(n);
  }
  bytes.resize(done);
  return bytes;
}

// Writes every byte at an absolute offset; the system's error text, or the
// text for a write that took nothing.
dravenna::Status write_all_at(int fd, uint64_t offset, std::span<const uint8_t> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, off_t(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return dravenna::Error{error_text(errno)};
    if (n == 0) return dravenna::Error{"failed to write whole buffer"};
    done += size_t(n);
  }
  return dravenna::success();
}

}  // namespace

std::string path_text(const fs::path& path) { return text::lossy_utf8(path.native()); }

bool path_exists(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

fs::path partial_name(const fs::path& file) {
  std::random_device random;
  // The extension stays last, for a program that goes by it.
  return file.parent_path() / fmt::format(".{}.{}-{:08x}.partial{}", file.stem().native(), ::getpid(), random(),
                                          file.extension().native());
}

void remove_quietly(const fs::path& file) {
  std::error_code ignored;
  fs::remove(file, ignored);
}

dravenna::Status require(const fs::path& path, std::string_view what) {
  if (path_exists(path)) return dravenna::success();
  return dravenna::Error{fmt::format(
      "no {} at {}\n\nApple's firmware is not in this program and never will be, so it needs two files from you: a "
      "1 MB NOR dump, and either an .ipsw or a drive image.\n\nRun `quorvel` — its setup screen asks for both, says "
      "what each file actually is, and builds a drive from an .ipsw. Every recipe here then uses what you "
      "picked.{}\nOr name them here: FLASH=/path/to/nor.bin DISK=/path/to/disk.img brennick <recipe>",
      what, path_text(path), fmt::format("\n  Remembered in {}.", path_text(settings::Settings::path())))};
}

dravenna::Status clone_file(const fs::path& source, const fs::path& destination) {
  if (path_exists(destination)) return dravenna::success();
  if (destination.has_parent_path()) {
    std::error_code ignored;
    fs::create_directories(destination.parent_path(), ignored);
  }
  if (auto copied = platform::clone_file(source, destination); !copied)
    return dravenna::Error{
        fmt::format("copying {} -> {}: {}", path_text(source), path_text(destination), copied.error())};
  return dravenna::success();
}

dravenna::Status write_firmware_partition(const fs::path& image, const fs::path& bundle) {
  auto bytes = read_bundle(bundle);
  if (!bytes) return dravenna::Error{bytes.error()};
  Descriptor fd(::open(image.c_str(), O_WRONLY | O_CLOEXEC));
  if (!fd.valid()) return path_error(image, errno);
  if (auto written = write_all_at(fd.get(), FIRMWARE_PARTITION_OFFSET, bytes.value()); !written)
    return dravenna::Error{fmt::format("{}: {}", path_text(image), written.error())};
  if (const int err = fd.close()) return path_error(image, err);
  return dravenna::success();
}

}  // namespace brennick
