// The small Linux layer the programs share: the running executable, the
// environment, the per-user folders after the XDG base-directory rules, the
// temporary folder, and whole-file reads.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Where the kernel shows the running executable.
inline constexpr const char* SELF_EXE = "/proc/self/exe";
// The temporary folder when TMPDIR names none.
inline constexpr const char* DEFAULT_TEMP = "/tmp";
// Access bits of a folder that only its owner may use.
inline constexpr mode_t PRIVATE_DIR_MODE = 0700;

// The full path of the running executable, if the kernel tells it.
std::optional<std::filesystem::path> executable_path();

// An environment variable as set, the empty text included; none when unset.
std::optional<std::string> env(std::string_view name);

// An environment variable only when it is set to a non-empty text.
std::optional<std::string> env_nonempty(std::string_view name);

// An environment variable that names an absolute folder; a relative or empty
// value counts as unset, as the XDG rules have it.
std::optional<std::filesystem::path> env_absolute(std::string_view name);

// The user's home: HOME when it is absolute, else the password database's.
std::optional<std::filesystem::path> home_dir();

// Per-user data folder: XDG_DATA_HOME, else ~/.local/share.
std::optional<std::filesystem::path> user_data_dir();

// Per-user configuration folder: XDG_CONFIG_HOME, else ~/.config.
std::optional<std::filesystem::path> user_config_dir();

// The system's temporary folder: TMPDIR when it is absolute, else /tmp.
std::filesystem::path temp_dir();

// The current folder, if it can be had.
std::optional<std::filesystem::path> current_dir();

// The effective user id, which owns the files this process creates.
uid_t user_id();

// Makes `dir` a folder only this user can reach: creates it with mode 0700
// when missing and accepts it only when it is a real folder (not a link)
// owned by this user; access bits for others are taken away. False when the
// folder cannot be had on those terms.
bool ensure_private_dir(const std::filesystem::path& dir);

// Creates (or truncates) `file`, closes and removes it again: whether a file
// can be created there. A link in its place is not followed and fails.
bool can_create(const std::filesystem::path& file);

// The size of the entry itself, a link's own and not its target's; none when
// its metadata cannot be read.
std::optional<uint64_t> own_size(const std::filesystem::path& entry);

// Reads a whole regular file of at most `max_bytes`; none when it cannot be
// read or is larger.
std::optional<std::string> read_file(const std::filesystem::path& file, size_t max_bytes);

}  // namespace platform
