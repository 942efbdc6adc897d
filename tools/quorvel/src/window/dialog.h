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

// Shows the open-file dialog modally and gives the chosen path, or none.
// kdialog is tried only when zenity cannot be started.
std::optional<std::string> choose_file(std::string_view title, const std::vector<std::string>& extensions);

// Opens an address in the web browser without waiting for it.
void open_url(const std::string& url);

}  // namespace velmora
