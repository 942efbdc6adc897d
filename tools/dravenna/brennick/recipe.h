// The recipe planner: for a boot recipe, where `trace` and each input file
// come from (environment, the remembered settings, or a repository default),
// the argument lists of `trace` for its boots, and the working copies the
// recipe needs, made ready unless only printing.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console.h"

namespace brennick {

// The environment variables the recipes read.
inline constexpr std::string_view ENV_TRACE = "TRACE";
inline constexpr std::string_view ENV_BUDGET = "BUDGET";
inline constexpr std::string_view ENV_FLASH = "FLASH";
inline constexpr std::string_view ENV_DISK = "DISK";
inline constexpr std::string_view ENV_WORKDISK = "WORKDISK";
inline constexpr std::string_view ENV_OSOS = "OSOS";
inline constexpr std::string_view ENV_IMG = "IMG";
inline constexpr std::string_view ENV_SRCDISK = "SRCDISK";
inline constexpr std::string_view ENV_FW = "FW";
inline constexpr std::string_view ENV_WORK = "WORK";
inline constexpr std::string_view ENV_SNAP_AT = "SNAP_AT";
inline constexpr std::string_view ENV_CACHE = "CACHE";

// The emulator program, looked for beside the launcher, else in the current
// folder.
inline constexpr const char* TRACE_NAME = "trace";

// The repository defaults, under the repository root's "resources".
inline constexpr const char* RESOURCES_DIR = "resources";
inline constexpr const char* DEFAULT_FLASH = "reference/quillmere/A1238/internal_rom_000000-0FFFFF.bin";
inline constexpr const char* DEFAULT_DISK = "derived/disk/ipod8g.img";
inline constexpr const char* DEFAULT_RETAIL_DISK = "derived/disk/ipod8g-retail.img";
inline constexpr const char* DEFAULT_OSOS = "derived/fw/OSOS_correct.bin";
inline constexpr const char* DEFAULT_FW = "derived/fw/Firmware-20.6.3";
inline constexpr const char* FLSH_IMAGE_DIR = "derived/fw/flsh";
inline constexpr const char* FLSH_IMAGE_SUFFIX = ".bin";
inline constexpr const char* ROCKBOX_IMAGE_DIR = "reference/rockbox/bin";
inline constexpr const char* DEFAULT_FLSH_IMAGE = "diag";
inline constexpr const char* DEFAULT_ROCKBOX_IMAGE = "rb-main.raw";

// Working copies in the temporary folder.
inline constexpr const char* RETAIL_COPY_PREFIX = "ipod-retail-boot-";
inline constexpr const char* RETAIL_COPY_SUFFIX = ".img";
inline constexpr const char* FLASH_UPDATE_WORK_DIR = "ipod-flash-update";
inline constexpr const char* FLASH_UPDATE_DISK = "disk.img";
inline constexpr const char* IDLE_CACHE_DIR = "ipod-from-idle";

// Instruction budgets when BUDGET gives none.
inline constexpr uint64_t RETAIL_BUDGET = 150000000;
inline constexpr uint64_t WARM_BUDGET = 600000000;
inline constexpr uint64_t FLSH_BUDGET = 200000000;
inline constexpr uint64_t ROCKBOX_BUDGET = 200000000;
inline constexpr uint64_t FLASH_UPDATE_BUDGET = 600000000;
inline constexpr uint64_t FROM_IDLE_BUDGET = 60000000;

// The drive's mode flag of the cold boots, which boot a working copy.
inline constexpr std::string_view DISK_WRITABLE = "--disk-writable";

// The names of the inputs in a plan's sources.
inline constexpr std::string_view SOURCE_NOR_DUMP = "NOR dump";
inline constexpr std::string_view SOURCE_DRIVE = "drive";

// What each input is called when it is missing.
inline constexpr std::string_view WHAT_FLASH = "NOR dump (FLASH=)";
inline constexpr std::string_view WHAT_DISK = "disk image (DISK=)";
inline constexpr std::string_view WHAT_SRCDISK = "disk image (SRCDISK=)";
inline constexpr std::string_view WHAT_OSOS = "RetailOS image (OSOS=)";
inline constexpr std::string_view WHAT_FLSH_IMAGE = "flash image (IMG=)";
inline constexpr std::string_view WHAT_ROCKBOX_IMAGE = "Rockbox image (IMG=)";
inline constexpr std::string_view WHAT_FW = "firmware bundle (FW=)";
inline constexpr std::string_view WHAT_TRACE = "trace binary";
// What to do instead of naming an input as the working copy.
inline constexpr std::string_view WORKDISK_REMEDY =
    "Point WORKDISK= at a file of its own, or leave it unset for a per-run copy.";
inline constexpr std::string_view WORK_REMEDY = "Move it away, or point WORK= at a folder of its own.";

class Recipe {
 public:
  enum Value : uint8_t { Retail, Warm, Flsh, Rockbox, FlashUpdate, FromIdle };

  constexpr Recipe(Value value) : value_(value) {}
  constexpr operator Value() const { return value_; }

  // The recipe a command word names (exact and case-sensitive, the long
  // forms "retail-boot" and "warm-boot" included), or none.
  static std::optional<Recipe> parse(std::string_view word);

 private:
  Value value_;
};

// Where an input path came from.
enum class From : uint8_t { Environment, SetupFile, RepositoryDefault };

// "environment", "setup screen" or "repository default".
std::string_view from_word(From from);

struct Source {
  std::string_view name;  // SOURCE_NOR_DUMP or SOURCE_DRIVE
  std::filesystem::path path;
  From from;

  bool operator==(const Source&) const = default;
};

using Argv = std::vector<std::string>;

struct Plan {
  std::filesystem::path trace;
  std::vector<Source> sources;                   // the NOR dump first
  std::vector<Argv> runs;                        // one argument list per boot, run in order
  std::optional<std::filesystem::path> cleanup;  // the per-run drive copy, removed after the runs
};

struct Resolved {
  std::filesystem::path path;
  From from;

  bool operator==(const Resolved&) const = default;
};

// The variable when set and not empty; else the remembered path while it
// exists; else the default.
Resolved resolve(std::string_view variable, const std::optional<std::filesystem::path>& remembered,
                 const std::filesystem::path& fallback);

// A number from the environment: trimmed, then an optional "+" and decimal
// digits that fit 64 bits; anything else, unset and empty included, gives
// the default.
uint64_t env_u64(std::string_view variable, uint64_t fallback);

// A new argument list holding only the budget in decimal.
Argv head(uint64_t budget);

// The cold boot from the reset vector: budget, boot and device flags, the
// two files, the drive's mode flag, then `extra` in order.
Argv cold_argv(uint64_t budget, const std::filesystem::path& flash, const std::filesystem::path& disk,
               std::string_view disk_mode, const Argv& extra);

// The plan of a recipe with the user's extra arguments. With `print` set it
// only composes: nothing is checked, copied, built or run. Otherwise the
// inputs are checked and the working copies made, and `from-idle` builds
// its snapshot when it has none. Notes go to the console.
[[nodiscard]] std::expected<Plan, std::string> plan(Recipe recipe, const Argv& extra, bool print, Console& console);

}  // namespace brennick
