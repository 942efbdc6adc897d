#include "cache_paths.h"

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
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(value >> (8 * i));
  return bytes;
}

}  // namespace

uint64_t cache_key(const std::filesystem::path& flash, const std::filesystem::path& disk, uint64_t clock,
                   uint64_t snap_at, std::span<const uint8_t> model) {
  uint64_t hash = emu::fnv1a(bytes_of(text::lossy_utf8(flash.native())));
  hash = emu::fnv1a(bytes_of(text::lossy_utf8(disk.native())), hash);
  hash = emu::fnv1a(little_endian(clock), hash);
  hash = emu::fnv1a(little_endian(snap_at), hash);
  return emu::fnv1a(model, hash);
}

CachePaths cache_paths_in(const std::filesystem::path& data_dir, const std::filesystem::path& flash,
                          const std::filesystem::path& disk, uint64_t clock, uint64_t snap_at) {
  const uint64_t key = cache_key(flash, disk, clock, snap_at, model_source());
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
