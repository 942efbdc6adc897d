/*
 * Holds the setup form's path texts and the verdicts on them. A text is trimmed and must name a
 * regular file before its check runs; otherwise its verdict is empty. Verdicts are stored, so
 * after a text changes the matching revalidate call must follow before ready() means anything.
 */
#include "setup.h"

#include <system_error>

#include "inspect.h"
#include "ipsw.h"
#include "text.h"

namespace velmora {

namespace fs = std::filesystem;

fs::path trimmed_path(std::string_view text) { return fs::path(std::string(text::trim(text))); }

bool names_regular_file(std::string_view text) {
  const fs::path path = trimmed_path(text);
  if (path.empty()) return false;
  // With an error code a missing or unreadable path gives false instead of an exception.
  std::error_code error;
  return fs::is_regular_file(path, error);
}

std::string first_line(std::string_view message) {
  // Without a newline, find gives npos and the whole message is taken.
  std::string_view line = message.substr(0, message.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return std::string(text::trim(line));
}

namespace {

std::string existing_file_text(const fs::path& path) {
  const std::string text = text::lossy_utf8(path.string());
  // The converted text is tested, not the path, because later checks start from that text.
  return names_regular_file(text) ? text : std::string();
}

template <class Check>
std::optional<inspect::Verdict> judge(std::string_view text, Check check) {
  if (!names_regular_file(text)) return std::nullopt;
  return check(trimmed_path(text));
}

}  // namespace

Setup Setup::initial(const fs::path& flash, const fs::path& disk, std::string ipsw_text) {
  Setup setup;
  setup.flash = existing_file_text(flash);
  setup.disk = existing_file_text(disk);
  setup.revalidate();
  // Unlike the two images, this text is kept even when it names no file; its verdict is then
  // empty.
  if (!ipsw_text.empty()) {
    setup.ipsw = std::move(ipsw_text);
    setup.revalidate_ipsw();
  }
  return setup;
}

void Setup::revalidate() {
  flash_status = judge(flash, [](const fs::path& p) { return inspect::flash(p); });
  disk_status = judge(disk, [](const fs::path& p) { return inspect::disk(p); });
}

void Setup::revalidate_ipsw() {
  ipsw_status = judge(ipsw, [](const fs::path& p) {
    auto bundle = ipsw::inspect(p);
    return bundle ? inspect::Verdict::ok(std::move(bundle.value().summary)) : bundle.error();
  });
  build_note.reset();
}

bool Setup::ready() const {
  // The IPSW verdict plays no part here.
  return flash_status && flash_status->is_ok() && disk_status && disk_status->is_ok();
}

}  // namespace velmora
