// The user's remembered choices in the hand-editable "settings.txt", the data
// folder that holds it beside the snapshots and working drives, the move of a
// settings file left by the program's earlier name, and the repository root.
// Nothing here fails towards the caller: every error ends in a default.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace settings {

inline constexpr const char* SETTINGS_FILE = "settings.txt";
// The keys of the file and the words of their values.
inline constexpr std::string_view KEY_MODE = "mode";
inline constexpr std::string_view KEY_BLACK_DEVICE = "black_device";
inline constexpr std::string_view KEY_FLASH = "flash";
inline constexpr std::string_view KEY_DISK = "disk";
inline constexpr std::string_view KEY_CHECK_UPDATES = "check_updates_on_start";
inline constexpr std::string_view WORD_DEBUG = "debug";
inline constexpr std::string_view WORD_USER = "user";
inline constexpr std::string_view WORD_TRUE = "true";
inline constexpr std::string_view WORD_FALSE = "false";
// The comment lines of the written file.
inline constexpr std::string_view HEADER_COMMENT =
    "# quorvel settings. Hand-editable; unknown keys are ignored.\n";
inline constexpr std::string_view UPDATE_COMMENT =
    "# An HTTPS GET of the GitHub releases API and a version comparison, on launch.\n"
    "# Off by default on purpose. The menu item works whatever this says.\n";
// The environment variable that names the data folder outright.
inline constexpr const char* DATA_ENV = "VELMORA_DATA";
// The portable data folder beside the executable, and its write probe.
inline constexpr const char* PORTABLE_DIR = "data";
inline constexpr const char* WRITE_PROBE = ".writable";
// An executable inside an application bundle never keeps data beside itself.
inline constexpr std::string_view BUNDLE_SUFFIX = ".app";
// Folder name under the per-user data folder, and the temporary fallback's
// prefix ("velmora-<uid>").
inline constexpr const char* APP_DIR = "velmora";
// Folder of the program's earlier name in the per-user folders.
inline constexpr const char* LEGACY_APP_DIR = "quorvel";
// Handed out when no data folder can be had safely: nothing can be created
// below a device node, so loads give the defaults and saves are dropped.
inline constexpr const char* NO_DATA_DIR = "/dev/null/velmora";
// The folder whose presence marks the repository root.
inline constexpr const char* REPO_MARKER = "tools/brennick";
// A settings file is a few hundred bytes; anything past this is no settings
// file and is read as the defaults.
inline constexpr size_t MAX_SETTINGS_BYTES = 1 << 20;

enum class UiMode : uint8_t { User = 0, Debug = 1 };

struct Settings {
  UiMode mode = UiMode::User;
  bool black_device = false;
  std::optional<std::filesystem::path> flash;  // the NOR dump
  std::optional<std::filesystem::path> disk;   // the drive image
  bool check_updates_on_start = false;

  // The settings of the data folder's "settings.txt"; the defaults when it
  // cannot be read or is not valid UTF-8.
  static Settings load();
  // The same for a given file.
  static Settings read(const std::filesystem::path& file);
  // Writes the settings to the data folder's "settings.txt"; a failure is
  // dropped.
  void save() const;
  // Creates the file's folder with its parents and replaces the file with
  // `render()` whole; the error names the folder or the file that failed.
  [[nodiscard]] std::expected<void, std::string> write(const std::filesystem::path& file) const;
  // The defaults with the text's "key = value" lines applied in order.
  static Settings parse(std::string_view text);
  // The eight lines of the settings file.
  std::string render() const;
  // The data folder joined with "settings.txt".
  static std::filesystem::path path();

  bool operator==(const Settings&) const = default;
};

// What the folder rules consult about the running process. `of_process`
// reads it afresh; tests describe a process of their own.
struct Places {
  std::optional<std::string> data_env;               // VELMORA_DATA when set and not empty
  std::optional<std::filesystem::path> executable;   // the running executable
  std::optional<std::filesystem::path> user_data;    // the per-user data folder
  std::optional<std::filesystem::path> user_config;  // the per-user configuration folder
  std::filesystem::path temp;                        // the system's temporary folder
  std::optional<std::filesystem::path> current;      // the current folder

  static Places of_process();
};

// The data folder: VELMORA_DATA; else "data" beside the executable when it
// can be written there; else the per-user data folder's "velmora"; else a
// private "velmora-<uid>" in the temporary folder. Decided afresh each call.
std::filesystem::path data_dir();
std::filesystem::path data_dir(const Places& places);

// Copies a legacy settings file into the data folder when it has none.
void migrate_legacy();
void migrate_legacy(const Places& places);

// Bytes of a folder's entries, not recursively: sub-folders count nothing and
// links count themselves. A folder that cannot be listed gives 0.
uint64_t dir_size(const std::filesystem::path& dir);

// The first of the executable's folder and its ancestors, then the current
// folder and its ancestors, that holds "tools/brennick"; else the current
// folder; else ".".
std::filesystem::path repo_root();
std::filesystem::path repo_root(const Places& places);

}  // namespace settings
