/*
 * Derives the file names of a cached snapshot and working drive from a hash of their inputs. The
 * stamps of both input files are taken at call time and hashed with their paths, the clock, the
 * snapshot point and the model source, and the one key names both files, so a pair always belongs
 * together. The reverse direction recognises such names and extracts the key.
 */
#include "cache_paths.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include <array>
#include <string>
#include <system_error>

#include "digest.h"
#include "text.h"

namespace velmora {
namespace {

std::span<const uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

std::array<uint8_t, 8> little_endian(uint64_t value) {
  std::array<uint8_t, 8> bytes{};
  // Shifting fixes the byte order whatever the machine's own: 0x0102 becomes 02 01 followed by six
  // zeros.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(value >> (8 * i));
  return bytes;
}

}  // namespace

std::optional<std::string_view> cache_name_key(std::string_view name) {
  if (!name.starts_with(CACHE_PREFIX)) return std::nullopt;
  name.remove_prefix(CACHE_PREFIX.size());
  if (name.size() < KEY_DIGITS) return std::nullopt;
  const std::string_view key = name.substr(0, KEY_DIGITS), suffix = name.substr(KEY_DIGITS);
  // The suffix is everything after the sixteenth digit, so a longer key or an extra ending such as
  // ".snap.tmp" is rejected here.
  if (suffix != SNAPSHOT_SUFFIX && suffix != WORKDISK_SUFFIX) return std::nullopt;
  for (char c : key)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  return key;
}

FileStamp stamp_of(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return {};
  // Seconds and nanoseconds join in one count: 2 s and 5 ns give 2000000005.
  return {uint64_t(st.st_size), int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

uint64_t cache_key(const std::filesystem::path& flash, const std::filesystem::path& disk, uint64_t clock,
                   uint64_t snap_at, FileStamp flash_stamp, FileStamp disk_stamp, std::span<const uint8_t> model) {
  uint64_t hash = emu::fnv1a(bytes_of(text::lossy_utf8(flash.native())));
  // Each step continues from the previous hash, so the order of the inputs is part of the key;
  // changing it orphans existing cache files.
  hash = emu::fnv1a(bytes_of(text::lossy_utf8(disk.native())), hash);
  for (uint64_t word : {clock, snap_at, flash_stamp.size, uint64_t(flash_stamp.mtime_ns), disk_stamp.size,
                        uint64_t(disk_stamp.mtime_ns)})
    hash = emu::fnv1a(little_endian(word), hash);
  return emu::fnv1a(model, hash);
}

CachePaths cache_paths_in(const std::filesystem::path& data_dir, const std::filesystem::path& flash,
                          const std::filesystem::path& disk, uint64_t clock, uint64_t snap_at) {
  const uint64_t key = cache_key(flash, disk, clock, snap_at, stamp_of(flash), stamp_of(disk), model_source());
  std::error_code ignored;
  std::filesystem::create_directories(data_dir, ignored);
  return {data_dir / fmt::format(SNAPSHOT_NAME, key),
          data_dir / fmt::format(WORKDISK_NAME, key)};
}

CachePaths cache_paths(const std::filesystem::path& flash, const std::filesystem::path& disk, uint64_t clock,
                       uint64_t snap_at) {
  return cache_paths_in(settings::data_dir(), flash, disk, clock, snap_at);
}

}  // namespace velmora
