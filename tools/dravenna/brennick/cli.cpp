/*
 * Turns the argument list into one action and an exit status. The first argument picks the action;
 * the print flag is then taken out of the rest, and what remains goes on in its old order. Help is
 * answered first, then the two built-in commands, and any other word must parse as a recipe. Each
 * action reports failure as text, which is written here after the output has been flushed, so
 * messages follow the output they belong to.
 */
#include "cli.h"

#include <algorithm>

#include <fmt/format.h>

#include "make_disk.h"
#include "recipe.h"
#include "runner.h"
#include "setup.h"
#include "text.h"

namespace brennick {
namespace {

// The defaults and command words are repeated here as plain text, so they must be changed together
// with the constants: 1600000000, for instance, is DEFAULT_SNAP_AT.
constexpr std::string_view USAGE =
    "brennick — Apple's firmware, booted under the emulator\n"
    "\n"
    "  brennick retail        [flags…]   Apple's shipping 5G bootloader + the image it accepts.\n"
    "                                     Every current number in research/ is measured on this one.\n"
    "  brennick warm          [flags…]   RetailOS entered directly at 0x10000000, handoff faked\n"
    "  brennick flsh          [flags…]   one of the NOR's own images: IMG=diag|disk|scan|logo|vmcs\n"
    "  brennick rockbox       [flags…]   Rockbox as a source-available oracle\n"
    "  brennick flash-update  [flags…]   Apple's `aupd` updater, then the boot that proves it took\n"
    "  brennick from-idle     [flags…]   restore a cached 1.6 G snapshot: 3 s instead of 110 s\n"
    "\n"
    "  brennick setup                    ask for the two files and remember them, on stdin. The\n"
    "                                     window's setup screen asks the same two and writes the same\n"
    "                                     file; this is for a machine with no window to open.\n"
    "\n"
    "  brennick make-disk IPSW OUT.img [SECTORS]\n"
    "                                     build a bootable drive image from an IPSW. This is the way\n"
    "                                     to get a disk if you do not already have one: an IPSW is\n"
    "                                     ~14 MB against 8 GB, it is Apple's own firmware rather than\n"
    "                                     an image of somebody's iPod, and RetailOS builds the rest of\n"
    "                                     the volume itself on first boot. SECTORS defaults to\n"
    "                                     16777216 (8 GiB); the file is sparse.\n"
    "\n"
    "  --print                            compose the argv, print it, run nothing\n"
    "  -h, --help                         this\n"
    "\n"
    "Everything else is passed through to `trace` unchanged.\n"
    "\n"
    "The NOR dump and the drive come from `quorvel`'s setup screen unless you say otherwise, so\n"
    "setting them up once in the window is enough for every recipe here. `--print` says where each\n"
    "one came from: environment, setup screen, or repository default.\n"
    "\n"
    "Environment, all optional and all the same as the shell recipes in tools/brennick/:\n"
    "  TRACE     the emulator binary            (default: the `trace` beside this program)\n"
    "  BUDGET    instruction budget             (per recipe: 150M cold, 4G is the usual for retail)\n"
    "  FLASH     the NOR dump                   (default: what the setup screen was pointed at)\n"
    "  DISK      the drive image                (default: what the setup screen was pointed at)\n"
    "  WORKDISK  keep the writable clone across runs instead of a per-run temporary\n"
    "  OSOS      warm only — the RetailOS image\n"
    "  IMG       flsh / rockbox — which image\n"
    "  SNAP_AT   from-idle — where the snapshot is taken       (default 1600000000)\n"
    "  CACHE     from-idle — where snapshots live              (default <tempdir>/ipod-from-idle)\n"
    "\n"
    "The shell recipes in tools/brennick/ remain the reference. This program composes the same argv;\n"
    "`--print` shows it, and a test asserts the two agree.\n";

}  // namespace

// The view refers to a string literal, so it stays valid for the whole run.
std::string_view usage_text() { return USAGE; }

int main(const std::vector<std::string>& args, Console& console) {
  // Must come first, since front() and begin() + 1 below need at least one argument.
  if (args.empty()) {
    console.err << USAGE;
    return EXIT_USAGE;
  }
  const std::string& command = args.front();
  // Only the first word counts as a request for help. After a recipe, "-h" is an ordinary argument
  // and is passed on.
  if (command == "-h" || command == "--help") {
    console.err << USAGE;
    return EXIT_OK;
  }
  // Only tells whether the flag is there; the copy below removes it wherever it stands and however
  // often. "retail --print --x=1" gives print true and extra holding just "--x=1".
  const bool print = std::find(args.begin(), args.end(), PRINT_FLAG) != args.end();
  std::vector<std::string> extra;
  std::copy_if(args.begin() + 1, args.end(), std::back_inserter(extra),
               [](const std::string& arg) { return arg != PRINT_FLAG; });

  // Tested before the recipes, since these two report only success or an error and have no child
  // status to hand on.
  if (command == MAKE_DISK_COMMAND || command == SETUP_COMMAND) {
    const bool make = command == MAKE_DISK_COMMAND;
    auto done = make ? make_disk(extra, console) : setup(console);
    console.flush_out();
    if (done) return EXIT_OK;
    // The command needs no treatment for the terminal here, as it equals one of two constants; the
    // error text may hold anything, such as a path.
    console.err << fmt::format("brennick {}: {}\n", command, text::for_terminal(done.error()));
    return EXIT_FAILED;
  }
  const auto recipe = Recipe::parse(command);
  if (!recipe) {
    // The word is whatever the user typed, so it is made fit for the terminal before being echoed.
    console.err << fmt::format("unknown recipe `{}`\n\n", text::for_terminal(command)) << USAGE;
    return EXIT_USAGE;
  }
  auto status = run(*recipe, extra, print, console);
  console.flush_out();
  // Tests whether there is a status at all, not whether it is zero. A run that ended with 3
  // returns 3 here without a message; only a run that gave no status goes on to the error below.
  if (status) return status.value();
  console.err << fmt::format("brennick {}: {}\n", text::for_terminal(command), text::for_terminal(status.error()));
  return EXIT_FAILED;
}

}  // namespace brennick
