/*
 * Turns a recipe into a plan: the path of `trace`, one argument list per boot, and the working
 * files those boots need. `plan` gathers the shared context first, then hands over to one planner
 * per recipe. Each planner resolves its paths and fills in the runs and sources before it looks at
 * `print`, so a printed plan and a real one are composed by the same code. Past that point it
 * checks the inputs and then makes whatever copy or snapshot the recipe uses. The first error ends
 * the planning, and the caller gets that text instead of a plan.
 */
#include "recipe.h"

#include <unistd.h>

#include <system_error>

#include <fmt/format.h>

#include "idle_snapshot.h"
#include "inputs.h"
#include "numbers.h"
#include "atomic_file.h"
#include "platform.h"
#include "settings.h"
#include "text.h"

namespace brennick {
namespace fs = std::filesystem;
namespace {

// The folders and remembered files a plan starts from.
struct Context {
  fs::path resources;
  fs::path temp;
  settings::Settings remembered;
  // Filled in by `plan` after the rest, because resolving it needs `remembered` and `resources`.
  Resolved flash;
};

std::optional<fs::path> env_path(std::string_view variable) {
  // A variable set to the empty text counts as unset, so `DISK=` falls through to the next choice.
  if (auto value = platform::env_nonempty(variable)) return fs::path(*value);
  return std::nullopt;
}

fs::path env_path_or(std::string_view variable, const fs::path& fallback) {
  return env_path(variable).value_or(fallback);
}

// IMG is taken as it is, the empty text included, when it is valid text.
std::string image_name(std::string_view fallback) {
  auto value = platform::env(ENV_IMG);
  if (!value || !text::is_utf8(*value)) return std::string(fallback);
  return *value;
}

fs::path find_trace() {
  if (auto path = env_path(ENV_TRACE)) return *path;
  if (auto launcher = platform::executable_path(); launcher && launcher->has_parent_path()) {
    const fs::path beside = launcher->parent_path() / TRACE_NAME;
    std::error_code ec;
    // The error_code overload does not throw; a file that cannot be examined counts as not there,
    // and the search goes on.
    if (fs::is_regular_file(beside, ec)) return beside;
  }
  // The file in the current folder, written so that neither the start nor a
  // shell given the printed line searches PATH for another program.
  return fs::path(".") / TRACE_NAME;
}

// Name and path form a single argument, so a path with spaces needs no quoting when it is passed
// on.
std::string flag(std::string_view name, const fs::path& path) { return fmt::format("{}{}", name, path_text(path)); }

void append(Argv& args, const Argv& extra) { args.insert(args.end(), extra.begin(), extra.end()); }

// The sources of a recipe that boots a drive, as `--print` lists them.
std::vector<Source> nor_and_drive(const Context& c, const Resolved& disk) {
  return {{SOURCE_NOR_DUMP, c.flash.path, c.flash.from}, {SOURCE_DRIVE, disk.path, disk.from}};
}

// The first of the inputs that is missing, in the order given.
[[nodiscard]] std::expected<void, std::string> require_all(
    std::initializer_list<std::pair<fs::path, std::string_view>> inputs) {
  for (const auto& [path, what] : inputs)
    if (auto ok = require(path, what); !ok) return ok;
  return {};
}

[[nodiscard]] std::expected<void, std::string> plan_retail(Plan& p, const Context& c, const Argv& extra, bool print) {
  const Resolved disk = resolve(ENV_DISK, c.remembered.disk, c.resources / DEFAULT_RETAIL_DISK);
  const auto kept = env_path(ENV_WORKDISK);
  const fs::path work =
      kept.value_or(c.temp / fmt::format("{}{}{}", RETAIL_COPY_PREFIX, ::getpid(), RETAIL_COPY_SUFFIX));
  // Only the copy named after this process is marked for removal. A WORKDISK file belongs to the
  // user and stays after the runs.
  if (!kept) p.cleanup = work;
  p.runs = {cold_argv(env_u64(ENV_BUDGET, RETAIL_BUDGET), c.flash.path, work, DISK_WRITABLE, extra)};
  p.sources = nor_and_drive(c, disk);
  if (print) return {};
  if (auto ok = require_all({{c.flash.path, WHAT_FLASH}, {disk.path, WHAT_DISK}}); !ok) return ok;
  // This must come before the copy: clone_file accepts an existing destination, so with WORKDISK
  // equal to DISK it would succeed and leave the source drive as the writable one.
  if (auto ok = refuse_input_as_work(work, {{disk.path, WHAT_DISK}, {c.flash.path, WHAT_FLASH}}, WORKDISK_REMEDY); !ok)
    return ok;
  // The per-run copy is always made afresh: a file of that name is a leftover.
  if (p.cleanup) remove_quietly(work);
  // A WORKDISK file that already exists is kept, so its contents carry over from one run to the
  // next.
  return clone_file(disk.path, work);
}

// Loads the OS image directly through `--osos=` rather than making a cold boot. It names the drive
// itself, without the writable flag, and so makes no working copy.
[[nodiscard]] std::expected<void, std::string> plan_warm(Plan& p, const Context& c, const Argv& extra, bool print) {
  const Resolved disk = resolve(ENV_DISK, c.remembered.disk, c.resources / DEFAULT_DISK);
  const fs::path osos = env_path_or(ENV_OSOS, c.resources / DEFAULT_OSOS);
  Argv args = {std::to_string(env_u64(ENV_BUDGET, WARM_BUDGET)),
               flag("--osos=", osos),
               "--boot-osos",
               "--osos-at=0x04000000",
               "--sysinfo",
               flag("--flash=", c.flash.path),
               flag("--disk=", disk.path),
               "--bcm",
               "--pmu"};
  append(args, extra);
  p.runs = {std::move(args)};
  p.sources = nor_and_drive(c, disk);
  if (print) return {};
  return require_all({{c.flash.path, WHAT_FLASH}, {disk.path, WHAT_DISK}, {osos, WHAT_OSOS}});
}

// `flsh` and `rockbox`: one of the images the NOR or Rockbox carries, loaded
// as the OS image; only `flsh` has the NOR model answer.
[[nodiscard]] std::expected<void, std::string> plan_image_boot(Plan& p, const Context& c, const Argv& extra, bool print,
                                                               Recipe recipe) {
  const bool flsh = recipe == Recipe::Flsh;
  const Resolved disk = resolve(ENV_DISK, c.remembered.disk, c.resources / DEFAULT_DISK);
  // IMG names the image without its suffix for `flsh` but the whole file name for `rockbox`. With
  // IMG unset the paths end in flsh/diag.bin and bin/rb-main.raw; with IMG=foo they end in foo.bin
  // and foo.
  const fs::path image =
      flsh ? c.resources / fmt::format("{}/{}{}", FLSH_IMAGE_DIR, image_name(DEFAULT_FLSH_IMAGE), FLSH_IMAGE_SUFFIX)
           : c.resources / ROCKBOX_IMAGE_DIR / image_name(DEFAULT_ROCKBOX_IMAGE);
  Argv args = {std::to_string(env_u64(ENV_BUDGET, flsh ? FLSH_BUDGET : ROCKBOX_BUDGET)),
               flag("--osos=", image),
               "--boot-osos",
               flag("--flash=", c.flash.path),
               flag("--disk=", disk.path),
               "--sysinfo",
               "--bcm",
               "--pmu"};
  // Added before the user's arguments, which come last in every recipe's list.
  if (flsh) args.push_back("--nor");
  append(args, extra);
  p.runs = {std::move(args)};
  p.sources = nor_and_drive(c, disk);
  if (print) return {};
  return require_all(
      {{c.flash.path, WHAT_FLASH}, {disk.path, WHAT_DISK}, {image, flsh ? WHAT_FLSH_IMAGE : WHAT_ROCKBOX_IMAGE}});
}

// The working image of `flash-update`: the source drive with the bundle in
// its firmware partition, made under a temporary name and kept once whole.
[[nodiscard]] std::expected<void, std::string> build_update_disk(const fs::path& source, const fs::path& bundle,
                                                                 const fs::path& disk, Console& console) {
  const fs::path partial = platform::partial_name(disk);
  auto ok = clone_file(source, partial);
  if (ok) ok = write_firmware_partition(partial, bundle);
  // The final name appears only after both the copy and the firmware write succeeded.
  // plan_flash_update takes a file of that name as finished, so a half-made image must never carry
  // it.
  if (ok) ok = rename_into_place(partial, disk);
  if (!ok) {
    remove_quietly(partial);
    return ok;
  }
  console.out << fmt::format("built {} — firmware partition written from {}\n", shown(disk), shown(bundle));
  return {};
}

[[nodiscard]] std::expected<void, std::string> plan_flash_update(Plan& p, const Context& c, const Argv& extra,
                                                                 bool print, Console& console) {
  const fs::path source = env_path_or(ENV_SRCDISK, c.resources / DEFAULT_DISK);
  const fs::path bundle = env_path_or(ENV_FW, c.resources / DEFAULT_FW);
  const fs::path disk = env_path_or(ENV_WORK, c.temp / FLASH_UPDATE_WORK_DIR) / FLASH_UPDATE_DISK;
  Argv args = {std::to_string(env_u64(ENV_BUDGET, FLASH_UPDATE_BUDGET)),
               "--boot-osos",
               "--cold-boot",
               flag("--flash=", c.flash.path),
               flag("--disk=", disk),
               std::string(DISK_WRITABLE),
               "--bcm",
               "--pmu",
               "--nor"};
  append(args, extra);
  // Two identical boots that name the same writable drive, so the second starts from what the
  // first left on it.
  p.runs = {args, args};
  p.sources = {{SOURCE_NOR_DUMP, c.flash.path, c.flash.from}};
  if (print) return {};
  if (auto ok = require_all({{c.flash.path, WHAT_FLASH}, {source, WHAT_SRCDISK}, {bundle, WHAT_FW}}); !ok) return ok;
  // An image from an earlier run is used again as it stands, so a new SRCDISK or FW has no effect
  // while it exists. The comparison with the inputs is needed only here: the inputs were just
  // found to exist, so a path that does not exist cannot be one of them.
  if (path_exists(disk))
    return refuse_input_as_work(disk, {{source, WHAT_SRCDISK}, {c.flash.path, WHAT_FLASH}, {bundle, WHAT_FW}},
                                WORK_REMEDY);
  return build_update_disk(source, bundle, disk, console);
}

[[nodiscard]] std::expected<void, std::string> plan_from_idle(Plan& p, const Context& c, const Argv& extra, bool print,
                                                              Console& console) {
  const uint64_t snap_at = env_u64(ENV_SNAP_AT, DEFAULT_SNAP_AT);
  const uint64_t budget = env_u64(ENV_BUDGET, FROM_IDLE_BUDGET);
  const fs::path folder = env_path_or(ENV_CACHE, c.temp / IDLE_CACHE_DIR);
  const Resolved disk = resolve(ENV_DISK, c.remembered.disk, c.resources / DEFAULT_RETAIL_DISK);
  // The key is taken from the `trace` program and is needed even for printing, since the snapshot
  // and drive paths in the argument list come from the cache it helps to name.
  auto key = trace_key(p.trace, print, console);
  if (!key) return std::unexpected(key.error());
  const IdleCache cache{folder, key.value(), snap_at};

  Argv restore = {std::string(IDLE_CLOCK_FLAG), flag("--restore=", cache.snapshot())};
  append(restore, extra);
  // The boot uses the cache's own drive, which goes with the snapshot. The resolved disk is only
  // listed as a source and handed to the snapshot builder.
  p.runs = {cold_argv(budget, c.flash.path, cache.drive(), DISK_WRITABLE, restore)};
  p.sources = nor_and_drive(c, disk);
  // With a snapshot already in place nothing is built, and this planner does not check the NOR
  // dump or the disk.
  if (print || path_exists(cache.snapshot())) return {};
  return build_idle_snapshot(cache, p.trace, c.flash.path, disk.path, console);
}

}  // namespace

std::optional<Recipe> Recipe::parse(std::string_view word) {
  static constexpr std::pair<std::string_view, Value> WORDS[] = {
      {"retail", Retail},   {"retail-boot", Retail},       {"warm", Warm},          {"warm-boot", Warm}, {"flsh", Flsh},
      {"rockbox", Rockbox}, {"flash-update", FlashUpdate}, {"from-idle", FromIdle},
  };
  for (const auto& [name, value] : WORDS)
    if (word == name) return Recipe(value);
  return std::nullopt;
}

std::string_view from_word(From from) {
  switch (from) {
    case From::Environment: return "environment";
    case From::SetupFile: return "setup screen";
    // Leaves the switch for the return below, so the function has a result on every path. There is
    // no default label, which lets a compiler warn when a new enumerator is not handled.
    case From::RepositoryDefault: break;
  }
  return "repository default";
}

Resolved resolve(std::string_view variable, const std::optional<fs::path>& remembered, const fs::path& fallback) {
  // Taken without an existence check, so a mistyped path is reported as missing later on instead
  // of being silently replaced by another file. A remembered path that is gone is passed over.
  if (auto value = env_path(variable)) return {*value, From::Environment};
  if (remembered && path_exists(*remembered)) return {*remembered, From::SetupFile};
  return {fallback, From::RepositoryDefault};
}

uint64_t env_u64(std::string_view variable, uint64_t fallback) {
  const auto value = platform::env(variable);
  if (!value || !text::is_utf8(*value)) return fallback;
  // " +5000 " gives 5000 and "0" gives 0, while "5_000" or "5k" gives the fallback without a
  // message. Underscores are accepted only by make-disk, which strips them first.
  auto number = parse_u64(text::trim(*value));
  return number ? number.value() : fallback;
}

Argv head(uint64_t budget) { return {std::to_string(budget)}; }

// The budget has to be the first argument, and `extra` goes last; plan_from_idle uses that tail
// for its restore flags, followed by the user's own.
Argv cold_argv(uint64_t budget, const fs::path& flash, const fs::path& disk, std::string_view disk_mode,
               const Argv& extra) {
  Argv args = head(budget);
  for (std::string_view fixed : {"--boot-osos", "--cold-boot"}) args.emplace_back(fixed);
  args.push_back(flag("--flash=", flash));
  args.push_back(flag("--disk=", disk));
  for (std::string_view fixed : {"--bcm", "--pmu", "--nor"}) args.emplace_back(fixed);
  args.emplace_back(disk_mode);
  append(args, extra);
  return args;
}

std::expected<Plan, std::string> plan(Recipe recipe, const Argv& extra, bool print, Console& console) {
  Plan p;
  // Set before the switch because plan_from_idle reads it for its key and for building the
  // snapshot. Whether the program exists is not checked here.
  p.trace = find_trace();
  Context c{settings::repo_root() / RESOURCES_DIR, platform::temp_dir(), settings::Settings::load(), {}};
  c.flash = resolve(ENV_FLASH, c.remembered.flash, c.resources / DEFAULT_FLASH);

  std::expected<void, std::string> ready;
  switch (recipe) {
    case Recipe::Retail: ready = plan_retail(p, c, extra, print); break;
    case Recipe::Warm: ready = plan_warm(p, c, extra, print); break;
    case Recipe::Flsh:
    case Recipe::Rockbox: ready = plan_image_boot(p, c, extra, print, recipe); break;
    case Recipe::FlashUpdate: ready = plan_flash_update(p, c, extra, print, console); break;
    case Recipe::FromIdle: ready = plan_from_idle(p, c, extra, print, console); break;
  }
  if (!ready) return std::unexpected(ready.error());
  return p;
}

}  // namespace brennick
