// The command line of gshe: one table of its options, the parser that reads
// an argument vector against it into a CommandLine, and the usage text that
// --help prints from the same table. A new option is one row of the table
// (in options.cpp) and, if it changes the run, one field of RunOptions.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "run/run.hpp"

namespace gshe {

// What the program is asked to do.
enum class Action {
  run,      // simulate in the working directory
  help,     // print the usage text
  version,  // print the version
  list,     // print one of the program's tables (CommandLine::listing)
  g_function,  // print the g-function of the far field's field at CommandLine::g_times (--g-function)
};

struct CommandLine {
  Action action = Action::run;
  std::string (*listing)() = nullptr;  // with Action::list: renders the table to print
  RunOptions run;                      // with Action::run: how the run differs from the plain one
  std::vector<std::string> batch;      // with Action::run: the folders of a batch (--batch), else empty
  std::vector<double> g_times;         // with Action::g_function: s, the times asked for (infinity: steady state)
};

// How many values an option takes.
enum class Values {
  none,     // --name
  one,      // --name VALUE or --name=VALUE
  several,  // --name VALUE... (up to the next argument starting with "--") or --name=VALUE
};

struct OptionRow {
  std::string_view name;        // with its leading "--"
  Values values;                // how many values follow it
  std::string_view value_name;  // what --help calls the value ("SCHEDULE"); empty without values
  bool alone;                   // must be the only argument (--help, --version, the listings)
  std::string_view help;        // one line for --help
  // Puts the option into the command line, once per value (an empty value
  // for an option without values); returns "" or what is wrong with the value.
  std::string (*apply)(CommandLine& command, std::string_view value);
};

// The options of gshe, in the order --help lists them.
std::span<const OptionRow> gshe_options();

// How the usage and the messages show an option: "--name", "--name VALUE" or "--name VALUE...".
std::string synopsis(const OptionRow& option);

struct ParsedCommandLine {
  CommandLine command;  // what the arguments ask for, when error is empty
  std::string error;    // "" when the arguments are sound, else one line saying what is wrong
};

// Reads the arguments (without the program name) against table: every
// argument must be an option of table; an option given twice, a value where
// none belongs, a missing or empty value, or an option that goes alone given
// with others is an error.
ParsedCommandLine parse_command_line(std::span<const std::string_view> args,
                                     std::span<const OptionRow> table = gshe_options());

// The usage: synopsis, what the program does, and one line per option of table.
std::string usage_text(std::span<const OptionRow> table = gshe_options());

}  // namespace gshe
