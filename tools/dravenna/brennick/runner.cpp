/*
 * Asks the planner for a recipe's argument lists, then prints them or runs them one after another
 * on the same console. The expected value carries a child's exit status, zero or not, while the
 * unexpected side carries text about a plan or run that could not be made. The first of either
 * ends the list of runs.
 */
#include "runner.h"

#include <fmt/format.h>

#include "child.h"
#include "fail.h"
#include "inputs.h"
#include "shell_quote.h"

namespace brennick {
namespace {

void print_plan(const Plan& p, Console& console) {
  for (const Argv& args : p.runs) {
    std::string line = quote_one(path_text(p.trace));
    for (const std::string& arg : args) {
      line.push_back(' ');
      line += quote_one(arg);
    }
    console.out << line << "\n";
  }
  for (const Source& source : p.sources)
    console.out << fmt::format("# {}: {} — {}\n", source.name, shown(source.path), from_word(source.from));
}

[[nodiscard]] std::expected<int, std::string> run_all(const Plan& p, Console& console) {
  if (auto ok = require(p.trace, WHAT_TRACE); !ok) return std::unexpected(ok.error());
  for (size_t i = 0; i < p.runs.size(); ++i) {
    if (p.runs.size() > 1) console.out << fmt::format("===== boot {} =====\n", i + 1);
    // Puts the heading out before anything the child prints.
    console.flush_out();
    const auto status = run_child(p.trace, p.runs[i]);
    if (!status) return dravenna::fail("{}: {}", path_text(p.trace), status.error());
    if (status.value() != 0) return status.value();
  }
  return 0;
}

}  // namespace

std::expected<int, std::string> run(Recipe recipe, const Argv& extra, bool print, Console& console) {
  auto planned = plan(recipe, extra, print, console);
  if (!planned) return std::unexpected(planned.error());
  const Plan& p = planned.value();
  if (print) {
    print_plan(p, console);
    return 0;
  }
  auto status = run_all(p, console);
  // Reached after an error as well as after a status, because the result is held in a variable
  // instead of being returned straight from the call.
  if (p.cleanup) remove_quietly(*p.cleanup);
  return status;
}

}  // namespace brennick
