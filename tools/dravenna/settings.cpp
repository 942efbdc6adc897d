/*
 * Turns settings into lines of text and back, and works out which folders the program uses. The
 * folder rules take a Places value; the overloads without one describe the current process and
 * pass that on. load, save and migrate_legacy meet in data_dir, which may create the folder it is
 * testing. migrate_legacy must run before the load that is to see the old file, and before a save,
 * which would leave it nothing to do.
 */
#include "settings.h"

#include <system_error>

#include <fmt/format.h>

#include "atomic_file.h"
#include "fail.h"
#include "platform.h"
#include "text.h"

namespace settings {
namespace fs = std::filesystem;

namespace {

std::string lossy(const fs::path& path) { return text::lossy_utf8(path.native()); }

// A path as one value of the file: lossy UTF-8, and a line feed, which would
// end the line and let the rest of a file name pose as a key, becomes U+FFFD.
std::string path_value(const std::optional<fs::path>& path) {
  // An unset path becomes an empty value, which apply_line skips, so it reads back as unset.
  if (!path) return {};
  std::string out;
  for (char c : lossy(*path)) {
    if (c == '\n') {
      out.append(text::REPLACEMENT);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string_view flag_word(bool on) { return on ? WORD_TRUE : WORD_FALSE; }

void apply_line(Settings& settings, std::string_view line) {
  line = text::trim(line);
  if (line.empty() || line.front() == '#') return;
  // Only the first '=' splits the line, so a path may hold more: "flash = /a=b.bin" gives the
  // value "/a=b.bin".
  const size_t equals = line.find('=');
  if (equals == std::string_view::npos) return;
  const std::string_view key = text::trim(line.substr(0, equals));
  const std::string_view value = text::trim(line.substr(equals + 1));
  if (key == KEY_MODE) {
    // Any word but the exact "debug" gives User; the flags below likewise turn off for anything
    // but "true", such as "1" or "True".
    settings.mode = value == WORD_DEBUG ? UiMode::Debug : UiMode::User;
  } else if (key == KEY_BLACK_DEVICE) {
    settings.black_device = value == WORD_TRUE;
  } else if (key == KEY_CHECK_UPDATES) {
    settings.check_updates_on_start = value == WORD_TRUE;
  } else if (key == KEY_FLASH) {
    // An empty value leaves the field alone, so "flash =" does not clear a path set by an earlier
    // line.
    if (!value.empty()) settings.flash = fs::path(std::string(value));
  } else if (key == KEY_DISK) {
    if (!value.empty()) settings.disk = fs::path(std::string(value));
  }
}

// The portable data folder beside the executable, when one can be kept there.
std::optional<fs::path> portable_dir(const fs::path& executable) {
  // Every component is tested, the file name too: "/opt/Foo.app/bin/foo" is turned down because of
  // "Foo.app".
  for (const fs::path& component : executable) {
    if (lossy(component).ends_with(BUNDLE_SUFFIX)) return std::nullopt;
  }
  if (!executable.has_parent_path()) return std::nullopt;
  const fs::path candidate = executable.parent_path() / PORTABLE_DIR;
  std::error_code ec;
  fs::create_directories(candidate, ec);
  // An existing folder passes create_directories even when it is read-only, so only creating a
  // file in it settles the matter.
  if (ec || !platform::can_create(candidate / WRITE_PROBE)) return std::nullopt;
  return candidate;
}

// The first of `dir` and its ancestors that holds the repository marker.
std::optional<fs::path> marked_ancestor(fs::path dir) {
  for (;;) {
    std::error_code ec;
    if (fs::is_directory(dir / REPO_MARKER, ec)) return dir;
    fs::path parent = dir.parent_path();
    // The root is its own parent and a one-part relative path has an empty one; without this test
    // the climb would not end.
    if (parent.empty() || parent == dir) return std::nullopt;
    dir = std::move(parent);
  }
}

}  // namespace

Settings Settings::load() { return read(path()); }

Settings Settings::read(const fs::path& file) {
  const auto bytes = platform::read_file(file, MAX_SETTINGS_BYTES);
  if (!bytes || !text::is_utf8(*bytes)) return {};
  return parse(*bytes);
}

void Settings::save() const { static_cast<void>(write(path())); }

std::expected<void, std::string> Settings::write(const fs::path& file) const {
  if (file.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (ec) return dravenna::fail("{}: {}", lossy(file.parent_path()), ec.message());
  }
  return platform::replace_file(file, render());
}

Settings Settings::parse(std::string_view text) {
  Settings settings;
  // Lines end at LF; the CR of a CRLF end is white space, which the trim of
  // each line removes.
  while (!text.empty()) {
    const size_t end = text.find('\n');
    apply_line(settings, text.substr(0, end));
    // A last line without LF has end at npos; npos + 1 would wrap to 0, remove nothing and loop
    // forever.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return settings;
}

std::string Settings::render() const {
  const auto line = [](std::string_view key, std::string_view value) {
    return fmt::format("{} = {}\n", key, value);
  };
  return fmt::format("{}{}{}{}{}{}{}", HEADER_COMMENT,
                     line(KEY_MODE, mode == UiMode::Debug ? WORD_DEBUG : WORD_USER),
                     line(KEY_BLACK_DEVICE, flag_word(black_device)), line(KEY_FLASH, path_value(flash)),
                     line(KEY_DISK, path_value(disk)), UPDATE_COMMENT,
                     line(KEY_CHECK_UPDATES, flag_word(check_updates_on_start)));
}

fs::path Settings::path() { return data_dir() / SETTINGS_FILE; }

Places Places::of_process() {
  return Places{
      .data_env = platform::env_nonempty(DATA_ENV),
      .executable = platform::executable_path(),
      .user_data = platform::user_data_dir(),
      .user_config = platform::user_config_dir(),
      .temp = platform::temp_dir(),
      .current = platform::current_dir(),
  };
}

fs::path data_dir() { return data_dir(Places::of_process()); }

fs::path data_dir(const Places& places) {
  // Taken as given: neither tested nor created here, and a relative value depends on the current
  // folder.
  if (places.data_env) return *places.data_env;
  if (places.executable) {
    if (auto portable = portable_dir(*places.executable)) return *portable;
  }
  if (places.user_data) return *places.user_data / APP_DIR;
  // A shared temporary folder is open to every user: only a folder of our own
  // there keeps others from planting or redirecting what is kept in it.
  const fs::path own = places.temp / fmt::format("{}-{}", APP_DIR, platform::user_id());
  if (platform::ensure_private_dir(own)) return own;
  return NO_DATA_DIR;
}

void migrate_legacy() { migrate_legacy(Places::of_process()); }

void migrate_legacy(const Places& places) {
  const fs::path folder = data_dir(places);
  const fs::path target = folder / SETTINGS_FILE;
  std::error_code ec;
  // symlink_status does not follow links, so even a dangling link counts as present and stops the
  // copy.
  if (fs::exists(fs::symlink_status(target, ec))) return;
  for (const auto& base : {places.user_config, places.user_data}) {
    if (!base) continue;
    const fs::path candidate = *base / LEGACY_APP_DIR / SETTINGS_FILE;
    if (!fs::is_regular_file(candidate, ec)) continue;
    fs::create_directories(folder, ec);
    // Without an overwrite option copy_file refuses an existing target. The search ends at the
    // first legacy file even if the copy fails.
    fs::copy_file(candidate, target, ec);
    return;
  }
}

uint64_t dir_size(const fs::path& dir) {
  uint64_t total = 0;
  std::error_code ec;
  // An error while listing ends the loop with the bytes summed so far; an entry's own error, kept
  // in entry_ec, skips just that entry.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code entry_ec;
    const fs::file_status status = it->symlink_status(entry_ec);
    if (entry_ec || fs::is_directory(status)) continue;
    if (auto size = platform::own_size(it->path())) total += *size;
  }
  return total;
}

fs::path repo_root() { return repo_root(Places::of_process()); }

fs::path repo_root(const Places& places) {
  // The executable goes first, so a start from an unrelated folder still finds the repository it
  // lies in.
  if (places.executable && places.executable->has_parent_path()) {
    if (auto root = marked_ancestor(places.executable->parent_path())) return *root;
  }
  if (!places.current) return ".";
  if (auto root = marked_ancestor(*places.current)) return *root;
  return *places.current;
}

}  // namespace settings
