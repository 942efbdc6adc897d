/*
 * Turns an update bundle into a drive image in one pass: read the arguments, inspect the bundle,
 * adjust its firmware partition in memory, then build the image from that partition. Everything
 * that can be refused from the arguments or the bundle is refused before the output is built. The
 * partition is edited in place, so the updater mark has to be set before the build.
 */
#include "make_disk.h"

#include <algorithm>

#include <fmt/format.h>

#include "aupd.h"
#include "fail.h"
#include "ipsw.h"
#include "numbers.h"
#include "text.h"

namespace brennick {
namespace {

// With 512-byte sectors this is 2048. The MiB figure printed at the end is a whole-number
// division, so 5000 sectors show as 2 MiB.
constexpr uint64_t SECTORS_PER_MIB = 1024 * 1024 / ipsw::SECTOR_SIZE;

[[nodiscard]] std::expected<uint64_t, std::string> sector_count(const std::vector<std::string>& args) {
  // The size test comes first because it guards the index. A third argument that starts with "--"
  // is an option and not a count, so `IPSW OUT.img --with-aupd` gets the default size.
  if (args.size() < 3 || args[2].starts_with("--")) return ipsw::DEFAULT_TOTAL_SECTORS;
  std::string digits = args[2];
  // Underscores may group the digits: "8_000_000" is parsed as 8000000.
  std::erase(digits, '_');
  auto sectors = parse_u64(digits);
  if (!sectors) return dravenna::fail("SECTORS: {}", sectors.error());
  return sectors.value();
}

}  // namespace

std::expected<void, std::string> make_disk(const std::vector<std::string>& args, Console& console) {
  if (args.empty())
    return dravenna::fail(
        "usage: brennick make-disk IPSW OUT.img [SECTORS]\nIPSW is an iPod software-update bundle — a zip holding "
        "`Firmware-<version>` and `manifest.plist`. It is not distributed with this project.");
  if (args.size() == 1) return dravenna::fail("usage: brennick make-disk IPSW OUT.img [SECTORS]");
  const bool with_aupd = std::find(args.begin(), args.end(), WITH_AUPD) != args.end();
  // Parsed before the bundle is opened, so a mistyped count fails at once.
  const auto sectors = sector_count(args);
  if (!sectors) return std::unexpected(sectors.error());

  auto bundle = ipsw::inspect(args[0]);
  if (!bundle) return std::unexpected(bundle.error().message);
  // Building over the bundle would replace the very file being read.
  if (auto refused = ipsw::refuse_overwriting(args[0], args[1]); !refused) return std::unexpected(refused.error());
  // A reference and not a copy: mark_aupd_applied changes the same bytes that build_disk writes
  // out.
  std::vector<uint8_t>& partition = bundle.value().partition;
  console.out << fmt::format("{}\n  {}\n", text::for_terminal(args[0]), text::for_terminal(bundle.value().summary));
  if (with_aupd) {
    console.out << "  `aupd` left armed: the FIRST boot will run Apple's flash updater and the second will run the OS, "
                   "which is what a real iPod does after a restore. `brennick flash-update` is the recipe that "
                   "measures both.\n";
  } else if (ipsw::mark_aupd_applied(partition)) {
    console.out << "  `aupd` marked applied (+0x08 = 1), so the first boot runs the OS. That is the state a real iPod "
                   "is in after its post-restore firmware update; `--with-aupd` leaves it armed and reproduces the "
                   "two-boot sequence.\n";
  }
  // Flushed so that the notes are on screen while the image is being built.
  console.flush_out();
  if (auto built = ipsw::build_disk(partition, args[1], sectors.value()); !built) return std::unexpected(built.error());
  console.out << fmt::format(
      "wrote {} — {} sectors ({} MiB), sparse. The firmware partition is Apple's, byte for byte; the FAT32 volume is "
      "empty and RetailOS populates it on first boot.\n",
      text::for_terminal(args[1]), sectors.value(), sectors.value() / SECTORS_PER_MIB);
  console.out << fmt::format("  brennick retail --clock=5     # DISK={}\n", text::for_terminal(args[1]));
  return {};
}

}  // namespace brennick
