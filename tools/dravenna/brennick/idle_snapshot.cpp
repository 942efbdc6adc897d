/*
 * Names the cached pair after the emulator's digest and the snapshot point, and builds it when
 * asked. A build clones the drive under a temporary name, lets the emulator run on the clone and
 * write its snapshot beside it, checks the result, and then renames the drive first and the
 * snapshot second. Any early return leaves the temporary files to a scoped object that deletes
 * them.
 */
#include "idle_snapshot.h"

#include <sys/stat.h>

#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "atomic_file.h"
#include "child.h"
#include "fail.h"
#include "inputs.h"
#include "recipe.h"
#include "sha256.h"

namespace brennick {
namespace fs = std::filesystem;
namespace {

// Links are followed, and a failed stat counts as no file.
bool is_nonempty_file(const fs::path& file) {
  struct stat st {};
  return ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

// The partial files of a build in progress, removed unless kept.
class PartialPair {
 public:
  explicit PartialPair(const IdleCache& cache)
      : snapshot_(platform::partial_name(cache.snapshot())), drive_(platform::partial_name(cache.drive())) {}
  PartialPair(const PartialPair&) = delete;
  PartialPair& operator=(const PartialPair&) = delete;
  // Runs after success too; by then both files have been renamed away and nothing is left under
  // these names.
  ~PartialPair() {
    remove_quietly(snapshot_);
    remove_quietly(drive_);
  }
  const fs::path& snapshot() const { return snapshot_; }
  const fs::path& drive() const { return drive_; }

 private:
  fs::path snapshot_;
  fs::path drive_;
};

}  // namespace

// Another emulator binary or another snapshot point gives another name, so a pair is not reused
// for either.
fs::path IdleCache::snapshot() const { return folder / fmt::format("idle-{}-{}.snap", key, snap_at); }

fs::path IdleCache::drive() const { return folder / fmt::format("idle-{}-{}.img", key, snap_at); }

std::expected<std::string, std::string> trace_key(const fs::path& trace, bool print, Console& console) {
  // A shortened digest is enough to tell builds apart and keeps file names short.
  auto digest = sha256_hex_of_file(trace);
  if (digest) return digest.value().substr(0, TRACE_KEY_DIGITS);
  if (!print) return dravenna::fail("{}: {}", path_text(trace), digest.error());
  console.err << fmt::format("(no trace binary at {}: {})\n", shown(trace), digest.error());
  return std::string(UNREADABLE_TRACE_KEY);
}

std::expected<void, std::string> build_idle_snapshot(const IdleCache& cache, const fs::path& trace,
                                                     const fs::path& flash, const fs::path& disk, Console& console) {
  std::error_code ec;
  // A folder that exists already is not an error.
  fs::create_directories(cache.folder, ec);
  if (ec) return dravenna::fail("{}: {}", path_text(cache.folder), ec.message());
  console.err << fmt::format("building snapshot at {} for trace {} (one-off, ~80 s) …\n", cache.snap_at, cache.key);
  console.err.flush();
  remove_quietly(cache.drive());
  if (auto ok = require(flash, WHAT_FLASH); !ok) return ok;
  if (auto ok = require(disk, WHAT_DISK); !ok) return ok;

  // Must precede the clone, so that a clone that fails halfway is removed as well.
  const PartialPair partial(cache);
  // The emulator gets this copy as a writable drive, so the user's own image is not changed by the
  // boot.
  if (auto ok = clone_file(disk, partial.drive()); !ok) return ok;
  // Past the snapshot point by a margin; a point at the very top of the
  // range runs to the largest budget there is.
  const uint64_t budget = cache.snap_at > std::numeric_limits<uint64_t>::max() - SNAPSHOT_BUILD_MARGIN
                              ? std::numeric_limits<uint64_t>::max()
                              : cache.snap_at + SNAPSHOT_BUILD_MARGIN;
  // With the default point the budget is 1 601 000 000 instructions, which leaves the run room to
  // reach the snapshot and write it.
  const Argv args = cold_argv(
      budget, flash, partial.drive(), DISK_WRITABLE,
      {std::string(IDLE_CLOCK_FLAG), fmt::format("--snapshot={}:{}", cache.snap_at, path_text(partial.snapshot()))});
  // The child shares standard output, so text still buffered here would otherwise appear after the
  // child's.
  console.flush_out();
  const auto status = run_child(trace, args);
  if (!status) return dravenna::fail("{}: {}", path_text(trace), status.error());
  // Covers a child ended by a signal too, since that gives at least 129.
  if (status.value() != 0) return dravenna::fail("the snapshot build did not finish");
  // A zero exit status alone does not show that the snapshot point was reached.
  if (!is_nonempty_file(partial.snapshot())) return dravenna::fail("snapshot was not written; refusing to continue");
  // The snapshot's arrival marks the pair complete, so the drive goes first.
  if (auto ok = rename_into_place(partial.drive(), cache.drive()); !ok) return ok;
  // If this fails, the drive already in place is taken away again, so half a pair does not remain.
  if (auto ok = rename_into_place(partial.snapshot(), cache.snapshot()); !ok) {
    remove_quietly(cache.drive());
    return ok;
  }
  return {};
}

}  // namespace brennick
