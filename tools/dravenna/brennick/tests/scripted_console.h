// A console for in-process tests: what the launcher writes is collected, and
// what it reads comes from a pipe holding the given answers, closed after
// them, so that reading on meets the end of input.
#pragma once

#include <unistd.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "console.h"

namespace scripted {

class Console {
 public:
  explicit Console(std::string_view answers = {}) : read_end_(answer_pipe(answers)) {}
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;
  ~Console() { ::close(read_end_); }

  brennick::Console& get() { return console_; }
  std::string out() const { return out_.str(); }
  std::string err() const { return err_.str(); }

 private:
  // The read end of a pipe that holds the answers and nothing more.
  static int answer_pipe(std::string_view answers) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    // A few lines of answers fit the pipe whole.
    const bool written = ::write(fds[1], answers.data(), answers.size()) == ssize_t(answers.size());
    ::close(fds[1]);
    if (!written) throw std::runtime_error("answers too long for a pipe");
    return fds[0];
  }

  int read_end_;
  std::ostringstream out_, err_;
  brennick::LineReader reader_{read_end_};
  brennick::Console console_{out_, err_, reader_};
};

}  // namespace scripted
