// skellan: inspects eApp game binaries and their FairPlay containers.
#include <iostream>
#include <string>
#include <vector>

#include "cli.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  return skellan::run(args, std::cout, std::cerr);
}
