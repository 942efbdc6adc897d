// The setup screen's state: the three paths the user supplies, what the
// image checks make of them, the last drive build and the wizard step.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "verdict.h"

namespace velmora {

inline constexpr uint8_t STEP_ROM = 0;
inline constexpr uint8_t STEP_SOFTWARE = 1;
inline constexpr uint8_t STEP_READY = 2;

// The outcome of "Build a drive image from it".
struct BuildNote {
  bool ok = false;
  std::string message;
  bool operator==(const BuildNote&) const = default;
};

struct Setup {
  std::string flash;
  std::string disk;
  std::string ipsw;
  std::optional<inspect::Verdict> flash_status;
  std::optional<inspect::Verdict> disk_status;
  std::optional<inspect::Verdict> ipsw_status;
  std::optional<BuildNote> build_note;
  uint8_t step = STEP_ROM;

  // The state the window opens with: each configured file that exists is
  // filled in and judged; a non-empty IPSW text is filled in and judged.
  static Setup initial(const std::filesystem::path& flash, const std::filesystem::path& disk,
                       std::string ipsw_text);

  // Judges the NOR dump and the drive image again; the build note stays.
  void revalidate();
  // Judges the IPSW again and forgets the last build.
  void revalidate_ipsw();

  // Both files judged usable: a machine can start.
  bool ready() const;
};

// Whether the text, trimmed, names a regular file (links followed).
bool names_regular_file(std::string_view text);

// The trimmed text as a path.
std::filesystem::path trimmed_path(std::string_view text);

// The first line of a verdict's message, trimmed, for the ready step.
std::string first_line(std::string_view message);

}  // namespace velmora
