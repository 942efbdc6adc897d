/*
 * Holds a dialogue of two questions, NOR dump first and drive second, and writes the settings once
 * both went well. Both go through `ask`, whose three outcomes steer the rest: an error ends the
 * dialogue, an empty optional keeps the current path, and a path goes into the one Settings object
 * handed from step to step. An .ipsw given for the drive is built into an image first, and the
 * image's path is what gets stored.
 */
#include "setup.h"

#include <cctype>

#include <fmt/format.h>

#include "fail.h"
#include "inputs.h"
#include "inspect.h"
#include "make_disk.h"
#include "platform.h"
#include "settings.h"
#include "text.h"

namespace brennick {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view HOME_PREFIX = "~/";

std::string_view strip(std::string_view answer, char quote) {
  while (!answer.empty() && answer.front() == quote) answer.remove_prefix(1);
  while (!answer.empty() && answer.back() == quote) answer.remove_suffix(1);
  return answer;
}

// An existing path comes back with links and `..` resolved. One that does not exist is only joined
// to the current folder: `nor.bin` typed in /work gives /work/nor.bin, while a path that is
// already absolute stays itself, as joining then replaces the left side.
fs::path absolute(const fs::path& typed) {
  std::error_code ec;
  if (fs::exists(typed, ec)) {
    fs::path canonical = fs::canonical(typed, ec);
    if (!ec) return canonical;
  }
  if (auto current = platform::current_dir()) return *current / typed;
  return typed;
}

// Judged by the name alone, in upper or lower case: `Firmware.IPSW` passes, `a.ipsw.zip` does not,
// and a file named just `.ipsw` counts as having no extension.
bool is_ipsw(const fs::path& path) {
  const std::string name = path.filename().native();
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  const std::string_view extension = std::string_view(name).substr(dot + 1);
  if (extension.size() != IPSW_EXTENSION.size()) return false;
  for (size_t i = 0; i < extension.size(); ++i)
    if (char(std::tolower(static_cast<unsigned char>(extension[i]))) != IPSW_EXTENSION[i]) return false;
  return true;
}

// "y", "Y" or "yes" to take a NOR dump the check doubts.
[[nodiscard]] std::expected<bool, std::string> confirmed(Console& console) {
  console.out << "  Use it anyway? [y/N] ";
  console.flush_out();
  auto line = console.in.read_line();
  if (!line) return std::unexpected(line.error());
  // The end of input counts as an empty line, and so as a no.
  const std::string typed = line.value().value_or("");
  const std::string_view answer = text::trim(typed);
  return answer == "y" || answer == "Y" || answer == "yes";
}

[[nodiscard]] std::expected<void, std::string> ask_flash(settings::Settings& chosen, Console& console) {
  auto answer = ask(NOR_QUESTION, chosen.flash, console);
  if (!answer) return std::unexpected(answer.error());
  if (!answer.value()) return {};
  const fs::path& path = *answer.value();
  const inspect::Verdict verdict = inspect::flash(path);
  console.out << fmt::format("  {}\n\n", text::for_terminal(verdict.message));
  if (!verdict.is_ok()) {
    auto yes = confirmed(console);
    if (!yes) return std::unexpected(yes.error());
    if (!yes.value()) return std::unexpected(std::string(NOTHING_SAVED));
  }
  chosen.flash = path;
  return {};
}

[[nodiscard]] std::expected<void, std::string> ask_disk(settings::Settings& chosen, Console& console) {
  auto answer = ask(DRIVE_QUESTION, chosen.disk, console);
  if (!answer) return std::unexpected(answer.error());
  if (!answer.value()) return {};
  const fs::path& path = *answer.value();
  if (!is_ipsw(path)) {
    // The verdict is shown but does not decide: the path is taken without a second question.
    console.out << fmt::format("  {}\n\n", text::for_terminal(inspect::disk(path).message));
    chosen.disk = path;
    return {};
  }
  // For example, /a/fw.ipsw gives /a/fw.img.
  const fs::path built = fs::path(path).replace_extension(IMAGE_EXTENSION);
  // The name beside the bundle may already hold the user's own drive image.
  if (path_exists(built))
    return dravenna::fail(
        "{} already exists, and building from {} would replace it. Move it away, or answer with that drive image "
        "itself.",
        path_text(built), path_text(path));
  console.out << fmt::format("  That is an .ipsw. Building a drive at {} …\n", shown(built));
  if (auto made = make_disk({path.native(), built.native()}, console); !made) return made;
  chosen.disk = built;
  return {};
}

}  // namespace

std::expected<std::optional<fs::path>, std::string> ask(std::string_view label, const std::optional<fs::path>& current,
                                                        Console& console) {
  if (current) {
    console.out << fmt::format("{}\n  currently: {}\n", label, shown(*current));
  } else {
    console.out << fmt::format("{}\n", label);
  }
  console.out << "  path: ";
  console.flush_out();
  auto line = console.in.read_line();
  if (!line) return std::unexpected(line.error());
  console.out << "\n";
  if (!line.value()) return std::unexpected(std::string(NOTHING_SAVED));

  const std::string& typed_line = *line.value();
  // `answer` is a view into `line`, which has to outlive it. Blanks are trimmed first, so that the
  // quotes are outermost: `'/tmp/my nor.bin'` loses them and keeps the space inside.
  const std::string_view answer = strip(strip(text::trim(typed_line), '\''), '"');
  if (answer.empty() || answer == KEEP_ANSWER) return std::optional<fs::path>();
  std::string typed(answer);
  if (answer.starts_with(HOME_PREFIX)) {
    // With HOME=/home/u, ~/nor.bin gives /home/u/nor.bin. Without HOME the tilde stays, and the
    // answer is then treated as an ordinary relative name.
    if (auto home = platform::env_nonempty("HOME"))
      typed = fmt::format("{}/{}", text::lossy_utf8(*home), answer.substr(HOME_PREFIX.size()));
  }
  return std::optional<fs::path>(absolute(typed));
}

std::expected<void, std::string> setup(Console& console) {
  // Starting from the saved settings lets a kept answer be written back as it was.
  settings::Settings chosen = settings::Settings::load();
  console.out << "Apple's firmware is not in this program and never will be, so it needs two files from you.\n"
                 "Leave an answer empty to keep what is there.\n\n";
  if (auto ok = ask_flash(chosen, console); !ok) return ok;
  if (auto ok = ask_disk(chosen, console); !ok) return ok;
  const fs::path file = settings::Settings::path();
  // A drive image built above stays on disk even when this write fails.
  if (auto written = chosen.write(file); !written) return written;
  console.out << fmt::format("\nSaved to {}. Every recipe here and the window both use it.\n", shown(file));
  return {};
}

}  // namespace brennick
