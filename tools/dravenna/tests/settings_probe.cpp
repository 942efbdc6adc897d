// Prints the repository root and the data folder of the running executable,
// one "name=path" line each, for tests that run a copy of it elsewhere.
#include <fmt/format.h>

#include "settings.h"

int main() {
  fmt::print("root={}\ndata={}\n", settings::repo_root().native(), settings::data_dir().native());
  return 0;
}
