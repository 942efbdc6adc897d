/*
 * Builds the help text from a table of options and their description lines. usage_text walks the
 * table in order, puts each option in a fixed-width column beside its first line and indents the
 * remaining lines to match, then adds the key list. The table is plain text, separate from the
 * parser's constants, so a changed option or default has to be changed here as well.
 */
#include "usage.h"

#include <fmt/format.h>

#include <array>
#include <string_view>
#include <vector>

namespace velmora {
namespace {

struct OptionHelp {
  std::string_view option;
  // Must hold at least one line, since usage_text calls front() on it without a test.
  std::vector<std::string_view> lines;
};

// The table is built on the first call and kept, so later calls return the same object. The size
// is part of the type: a row beyond 22 does not compile, while a row fewer leaves an entry with no
// lines, so change the number together with the rows.
const std::array<OptionHelp, 22>& option_help() {
  static const std::array<OptionHelp, 22> help = {{
      {"--user | --debug",
       {"which mode to open in, this run only. The default is whatever you",
        "last switched to in the window; a fresh install is user mode"}},
      {"--cold", {"boot from the reset vector even if a snapshot exists (~75 s)"}},
      {"--snapshot=FILE", {"where the idle snapshot lives (default: a per-user cache directory)"}},
      {"--snap-at=N", {"instruction count the snapshot is taken at (default 1600000000)"}},
      {"--clock=N", {"interpreter instructions per simulated microsecond (default 5)"}},
      {"--wheel-click-instr=N", {"instructions between the frames of a rotation (default 20000)"}},
      {"--flash=FILE",
       {"the NOR image (default: what the setup screen was pointed at,", "else the retail ROM under resources/)"}},
      {"--disk=FILE", {"the drive image (default: as above, else resources/derived/disk/)"}},
      {"--workdisk=FILE", {"the writable per-run clone (default: alongside the snapshot)"}},
      {"--ipsw=FILE",
       {"pre-fill the setup screen's IPSW slot. Building the drive is still a",
        "button; `brennick make-disk IPSW OUT.img` does it with no window"}},
      {"--check-images", {"no window: parse both images, say what they are, exit 0 if usable"}},
      {"--check-update", {"no window: ask GitHub for the latest release. Silent when offline"}},
      {"--headless=N", {"no window: run N instructions and print the boot fingerprint"}},
      {"--selftest",
       {"no window: push a scripted gesture through the GUI's own input path", "and print what reached RetailOS"}},
      {"--selftest-control", {"the matched control: the same run with no input at all"}},
      {"--probe=WHICH",
       {"no window: act at --probe-at and watch the panel for 800 M instructions.",
        "menu | menu-control | combo | combo-control"}},
      {"--probe-at=N", {"instruction anchor the probe acts at (default 1500000000)"}},
      {"--clock-v3",
       {"ablation: zero `slept_usec` after a restore, reproducing the snapshot",
        "format from before 2026-08-14. For the A/B in research/10 Addendum 31."}},
      {"--charger",
       {"plug the mains charger in (GPIOL bit 3 low). The default is a bare iPod;",
        "with a charger RetailOS returns to its charging screen when idle."}},
      {"--samples=A,B,C",
       {"where --probe samples the panel, in millions of instructions past the",
        "moment it acts (default 8,40,100,200,400,800)"}},
      {"--ablate=pmu",
       {"at the moment --probe acts, replace the PMU with a factory-fresh one \u2014",
        "the state a restored machine runs with, since a snapshot omits the chip"}},
      {"--power-cycle-at=N",
       {"cut power at instruction N and boot again, with no window. The self-check",
        "for the power controls: the second session prints its own fingerprint"}},
  }};
  return help;
}

}  // namespace

std::string usage_text() {
  std::string text = "velmora \u2014 an interactive iPod over the dravenna emulator\n\n";
  // 26 spaces: two of margin and the 24 of the option column, so further lines start right under
  // the first.
  const std::string continuation(2 + USAGE_OPTION_WIDTH, ' ');
  for (const auto& help : option_help()) {
    // The width pads but does not cut. "--wheel-click-instr=N" has 21 characters and gets three
    // spaces; an option of 24 or more would run straight into its description.
    text += fmt::format("  {:<{}}{}\n", help.option, USAGE_OPTION_WIDTH, help.lines.front());
    for (size_t i = 1; i < help.lines.size(); ++i) text += fmt::format("{}{}\n", continuation, help.lines[i]);
  }
  // The legend beside the drawn device lists these keys too, so the two need to stay in step.
  text += "\nKeys: arrows scroll the wheel \u00b7 Enter/Space select \u00b7 M menu \u00b7 P play \u00b7 , / . prev / next\n";
  text += "      H toggles hold \u00b7 D switches user/debug \u00b7 S writes a .png and a .ppm into _out/ (debug)\n";
  return text;
}

}  // namespace velmora
