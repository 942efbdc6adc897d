// The desktop's services the setup screen asks for: the open-file dialog
// (zenity, else kdialog) and the web browser for its help links (xdg-open).
// Children get an argument vector, never a shell; their standard error is
// discarded and their standard output captured.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// What a finished child left.
struct ChildResult {
  int status = 0;  // its exit status; -1 when a signal ended it
  std::string out;
};

// Runs a program found on PATH with these arguments (argv[0] included) and
// waits for it; none when it cannot be started.
std::optional<ChildResult> run_captured(const std::vector<std::string>& argv);

// "*.img;*.bin" for {"img", "bin"}.
std::string dialog_patterns(const std::vector<std::string>& extensions);

// The argument vectors of the two dialogs, titled and filtered by the slot,
// with an "All files" choice.
std::vector<std::string> zenity_args(std::string_view title, const std::vector<std::string>& extensions);
std::vector<std::string> kdialog_args(std::string_view title, const std::vector<std::string>& extensions);

// What a dialog's output means: the chosen path, or none when the dialog
// failed, was cancelled or printed nothing.
std::optional<std::string> chosen_path(const ChildResult& result);

// What came of asking for a file.
struct Choice {
  std::optional<std::string> path;  // the chosen path
  bool no_dialog = false;           // neither zenity nor kdialog could be started
  bool operator==(const Choice&) const = default;
};

// Shows the open-file dialog modally and gives the chosen path, or none.
// kdialog is tried only when zenity cannot be started.
Choice choose_file(std::string_view title, const std::vector<std::string>& extensions);

// Opens an address in the web browser without waiting for it; false when
// xdg-open cannot be started.
bool open_url(const std::string& url);

// What the setup screen says when the dialog or the browser is missing.
inline constexpr const char* NO_DIALOG_NOTE =
    "Choose… needs zenity or kdialog to show a file dialog, and neither is installed (on Debian: sudo apt install "
    "zenity). Typing or pasting the path, or dropping the file onto this window, works without them.";
// With the page's address.
inline constexpr const char* NO_BROWSER_NOTE =
    "The link needs xdg-open to reach a web browser, and it is not installed (on Debian: sudo apt install "
    "xdg-utils). Open it by hand: {}";

}  // namespace velmora
