// brennick: the console launcher of boot recipes for the `trace` emulator.
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "cli.h"
#include "console.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  brennick::LineReader input(STDIN_FILENO);
  brennick::Console console{std::cout, std::cerr, input};
  return brennick::main(args, console);
}
