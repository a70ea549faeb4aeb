// gshe: batch simulation of one vertical ground heat-exchanger pipe coupled
// to a heat pump. Everything the run needs comes from the input files of the
// working directory; the options (driver/options.hpp) ask for the usage, the
// version or one of the program's tables instead, or change the run.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "driver/options.hpp"
#include "driver/run.hpp"
#include "driver/stop_signals.hpp"

namespace {

// Prints text on the standard output; a failed write is an error stop.
int print(const std::string& text) {
  if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
    std::fprintf(stderr, "gshe: cannot write to the standard output: %s\n", std::strerror(errno));
    return gshe::exit_error;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  const gshe::ParsedCommandLine parsed = gshe::parse_command_line(args);
  if (!parsed.error.empty()) {
    std::fprintf(stderr, "gshe: %s\n%s", parsed.error.c_str(), gshe::usage_text().c_str());
    return 2;
  }
  switch (parsed.command.action) {
    case gshe::Action::help: return print(gshe::usage_text());
    case gshe::Action::version: return print(std::string("gshe ") + GSHE_VERSION + "\n");
    case gshe::Action::list: return print(parsed.command.listing());
    case gshe::Action::run: break;
  }
  const std::string no_signals = gshe::catch_stop_signals();
  if (!no_signals.empty()) {
    std::fprintf(stderr, "gshe: %s\n", no_signals.c_str());
    return gshe::exit_error;
  }
  return gshe::run(".", parsed.command.run);
}
