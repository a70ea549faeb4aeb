// gshe: batch simulation of one vertical ground heat-exchanger pipe coupled
// to a heat pump. Everything the run needs comes from the input files of the
// working directory; the options (cli/options.hpp) ask for the usage, the
// version or one of the program's tables instead, or change the run.
//
// The model is built twice from the same sources: once in namespace gshe,
// computing in the build's default precision, and once in namespace
// gshe_other, computing in the other one (CMakeLists.txt). A run asked in the
// other precision goes to gshe_other whole: reading, stepping and writing.
#include <span>
#include <string_view>
#include <vector>

#include "cli/command.hpp"
#include "cli/options.hpp"

namespace gshe_other {
// gshe::run_command_line of the library in the other precision
int run_command_line(std::span<const std::string_view> args);
}  // namespace gshe_other

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  const gshe::ParsedCommandLine parsed = gshe::parse_command_line(args);
  // a run, and the g-function of the records, in the precision asked for
  const bool in_a_precision =
      parsed.command.action == gshe::Action::run || parsed.command.action == gshe::Action::g_function;
  const bool other = parsed.error.empty() && in_a_precision && parsed.command.run.precision != gshe::this_precision;
  return other ? gshe_other::run_command_line(args) : gshe::run_command_line(args);
}
