// Arguments written so that a POSIX shell reads them back unchanged, for the
// argument lists the launcher prints instead of running.
#pragma once

#include <string>
#include <string_view>

namespace brennick {

// Characters besides ASCII letters and digits that never need quoting.
inline constexpr std::string_view SHELL_SAFE_PUNCTUATION = "-_=./:+,@";

// The text unchanged when it is not empty and made only of safe characters;
// with a control character in it (C0, DEL or C1), as $'…' with the control
// bytes as \xHH escapes, so that the line stays one line and shows them;
// else in single quotes, each single quote inside written as '\''.
std::string quote_one(std::string_view text);

}  // namespace brennick
