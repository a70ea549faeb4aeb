/*
 * Parses the arguments and refuses wrong ones with status 2 before doing anything else, then lets
 * each printing action return straight from the switch. Action::run alone leaves the switch, so
 * stop signals are caught just for simulations, and a failure to catch them ends the program
 * before a run starts.
 */
#include "cli/command.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/error.hpp"
#include "cli/options.hpp"
#include "run/g_function.hpp"
#include "run/run.hpp"
#include "run/stop_signals.hpp"

namespace gshe {

namespace {

// Prints text on the standard output; a failed write is an error stop.
int print(const std::string& text) {
  // The flush is part of the test: stdout may buffer the text, so a full disk can show only when
  // the buffer is written out.
  if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
    std::fprintf(stderr, "gshe: cannot write to the standard output: %s\n", std::strerror(errno));
    return exit_error;
  }
  return 0;
}

}  // namespace

int run_command_line(std::span<const std::string_view> args) {
  const ParsedCommandLine parsed = parse_command_line(args);
  if (!parsed.error.empty()) {
    std::fprintf(stderr, "gshe: %s\n%s", parsed.error.c_str(), usage_text().c_str());
    return 2;
  }
  switch (parsed.command.action) {
    case Action::help: return print(usage_text());
    case Action::version: return print(std::string("gshe ") + GSHE_VERSION + "\n");
    case Action::list: return print(parsed.command.listing());
    case Action::g_function: return print_g_function(".", parsed.command.g_times, parsed.command.run.far_field);
    case Action::run: break;
  }
  const std::string no_signals = catch_stop_signals();
  if (!no_signals.empty()) {
    std::fprintf(stderr, "gshe: %s\n", no_signals.c_str());
    return exit_error;
  }
  if (!parsed.command.batch.empty()) return run_batch(parsed.command.batch, parsed.command.run);
  return run(".", parsed.command.run);
}

}  // namespace gshe
