/*
 * Turns the command line into a CommandLine, driven by one table of OptionRow. Each row names an
 * option, says how many values it takes and carries the function that writes its setting into the
 * CommandLine. Such a function returns an empty string when it accepts the value and the reason
 * when it does not. parse_command_line finds the row of each argument, gathers its values and
 * calls that function once per value, ending at the first refusal. usage_text prints the same
 * table, so a new row is both parsed and documented.
 */
#include "driver/options.hpp"

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

#include "driver/dump_schedule.hpp"
#include "driver/result_files.hpp"
#include "solver/lane_solver.hpp"
#include "input/records.hpp"

namespace gshe {

namespace {

std::string ask_for_help(CommandLine& command, std::string_view) {
  command.action = Action::help;
  return {};
}

std::string ask_for_version(CommandLine& command, std::string_view) {
  command.action = Action::version;
  return {};
}

// Asks for one of the program's tables.
template <std::string (*table)()>
std::string ask_for_listing(CommandLine& command, std::string_view) {
  // The table function is a template argument, so each instantiation is a plain function with the
  // same signature as the other rows' functions.
  command.action = Action::list;
  command.listing = table;
  return {};
}

// The request is stored only when it parsed without error; otherwise the dumps setting stays as it
// was and the parser's message is passed on.
std::string set_dumps(CommandLine& command, std::string_view value) {
  ParsedDumpRequest parsed = parse_dump_request(value);
  if (parsed.error.empty()) command.run.dumps = std::move(parsed.request);
  return parsed.error;
}

// The loop models --loop chooses from: the name before "=", whether a file
// follows it and whether the run records the entering temperatures.
struct LoopName {
  std::string_view name;
  LoopKind kind;
  bool file;      // name=FILE
  bool entering;  // writes entering_fluid_temp.txt
};
constexpr LoopName loop_names[] = {
    {"heat-pump", LoopKind::heat_pump, false, false},
    {"heat-pump-same-step", LoopKind::heat_pump_same_step, false, true},
    {"inlet-temperature", LoopKind::inlet_temperature, true, true},
    {"heat-rate", LoopKind::heat_rate, true, true},
};

// Splits at the first "=" only, so a file name may contain one: "heat-rate=a=b.txt" gives the name
// "heat-rate" and the file "a=b.txt".
std::string choose_loop(CommandLine& command, std::string_view value) {
  const std::size_t equals = value.find('=');
  const std::string_view name = value.substr(0, equals);
  for (const LoopName& l : loop_names) {
    if (l.name != name) continue;
    const std::string_view file = equals == std::string_view::npos ? std::string_view{} : value.substr(equals + 1);
    // Tests for the "=" itself, not for a non-empty file, so "heat-pump=" is refused too.
    if (!l.file && equals != std::string_view::npos) return std::string(l.name) + " takes no file";
    if (l.file && file.empty()) return std::string(l.name) + " needs a file: " + std::string(l.name) + "=FILE";
    command.run.loop = {l.kind, std::string(file)};
    // Must agree with the loop kind: the set-up of a run throws a logic_error when a loop other
    // than the plain heat pump lacks the entering file.
    command.run.results[result_id("entering").index] = l.entering;
    return {};
  }
  std::string known;
  for (const LoopName& l : loop_names) {
    // Comparing addresses finds the last row, which gets " or " before it; the list reads
    // "heat-pump, heat-pump-same-step, inlet-temperature=FILE or heat-rate=FILE".
    known.append(known.empty() ? "" : &l == std::end(loop_names) - 1 ? " or " : ", ").append(l.name);
    if (l.file) known.append("=FILE");
  }
  std::string refused(1, '"');
  return refused.append(value).append("\" is not a loop model: ").append(known);
}

// Touches the balance entry alone, while choose_loop sets the entering entry, so the two options
// may come in either order.
std::string ask_for_heat_balance(CommandLine& command, std::string_view) {
  command.run.results[result_id("balance").index] = true;
  return {};
}

// Checks the word only; whether this build computes in that precision is decided later, by run()
// and run_batch().
std::string choose_precision(CommandLine& command, std::string_view value) {
  if (value == "single") {
    command.run.precision = Precision::single_precision;
  } else if (value == "double") {
    command.run.precision = Precision::double_precision;
  } else {
    return std::string("\"").append(value).append("\" is neither single nor double");
  }
  return {};
}

std::string add_batch_folder(CommandLine& command, std::string_view value) {
  // Called once per folder, so the check comes before the append and the refusal falls on folder
  // lane_count + 1. run_batch() relies on this limit.
  if (command.batch.size() == std::size_t(lane_count))
    return "at most " + std::to_string(lane_count) + " folders: one batch fills the lanes of one solver";
  command.batch.emplace_back(value);
  return {};
}

// The options that ask for something other than a run come first (each
// further table the program prints is one more ask_for_listing row, with the
// function that renders it); the options of a run follow, each setting its
// field of RunOptions.
constexpr OptionRow options[] = {
    {"--help", Values::none, "", true, "print this text and exit", ask_for_help},
    {"--version", Values::none, "", true, "print the version and exit", ask_for_version},
    {"--list-results", Values::none, "", true, "print the result-file table (tab-separated) and exit",
     ask_for_listing<result_file_table>},
    {"--list-records", Values::none, "", true, "print the records of input_gshe.txt (tab-separated) and exit",
     ask_for_listing<record_table>},
    {"--dumps", Values::one, "SCHEDULE", false,
     "field dumps to write: all (default), none, every=N or hours=H1,H2,...", set_dumps},
    {"--loop", Values::one, "MODEL", false,
     "the far end of the loop: heat-pump (the default; its heat enters the next step), heat-pump-same-step (its "
     "heat enters the step it is computed for), inlet-temperature=FILE or heat-rate=FILE", choose_loop},
    {"--energy-balance", Values::none, "", false, "also write energy_balance.txt, the heat balance of every step",
     ask_for_heat_balance},
    {"--precision", Values::one, "KIND", false,
     this_precision == Precision::single_precision
         ? "the arithmetic of the run: single (the default) or double (for fine fluid grids)"
         : "the arithmetic of the run: double (the default of this build) or single",
     choose_precision},
    {"--batch", Values::several, "DIR", false,
     "run the folders DIR... (up to 8, grids of the same size) together instead of the working directory",
     add_batch_folder},
};

// Matches the whole name, without abbreviations. The result points into the table, so equal
// pointers mean the same option.
const OptionRow* find_option(std::span<const OptionRow> table, std::string_view name) {
  for (const OptionRow& o : table) {
    if (o.name == name) return &o;
  }
  return nullptr;
}

}  // namespace

std::span<const OptionRow> gshe_options() { return options; }

// Gives "--help", "--dumps SCHEDULE" or "--batch DIR...", for the usage text and for the message
// about a missing value.
std::string synopsis(const OptionRow& o) {
  std::string text(o.name);
  if (o.values != Values::none) text.append(" ").append(o.value_name);
  if (o.values == Values::several) text.append("...");
  return text;
}

// On a refusal the command still holds what earlier options set, so it is meaningful only while
// error is empty.
ParsedCommandLine parse_command_line(std::span<const std::string_view> args, std::span<const OptionRow> table) {
  ParsedCommandLine parsed;
  std::vector<const OptionRow*> given;
  const auto refuse = [&parsed](std::string what) {
    parsed.error = std::move(what);
    return parsed;
  };
  for (std::size_t k = 0; k < args.size(); ++k) {
    const std::string_view arg = args[k];
    // The first "=" ends the option name: "--loop=heat-rate=f.txt" passes "heat-rate=f.txt" on to
    // choose_loop, which splits it again.
    const std::size_t equals = arg.find('=');
    const OptionRow* o = arg.starts_with("--") ? find_option(table, arg.substr(0, equals)) : nullptr;
    if (o == nullptr) return refuse("unknown argument \"" + std::string(arg) + "\"");
    if (std::find(given.begin(), given.end(), o) != given.end()) {
      return refuse(std::string(o->name) + " is given twice");
    }
    given.push_back(o);

    std::vector<std::string_view> values;
    if (equals != std::string_view::npos) {
      if (o->values == Values::none) return refuse(std::string(o->name) + " takes no value");
      // This form gives exactly one value, even to an option that takes several: in "--batch=a b"
      // the "b" is then an unknown argument.
      values.push_back(arg.substr(equals + 1));
    } else if (o->values == Values::none) {
      // One empty placeholder, so that the loop below calls apply once for an option without
      // values.
      values.push_back({});
    } else {
      // Advancing k here makes the outer loop skip the values taken. A value that itself starts
      // with "--" can be given only as --name=VALUE.
      while (k + 1 < args.size() && !args[k + 1].starts_with("--")) {
        values.push_back(args[++k]);
        if (o->values == Values::one) break;
      }
    }
    // Covers "--dumps" at the end, "--dumps=" and an empty argument among several folders.
    const bool missing = values.empty() || std::find(values.begin(), values.end(), "") != values.end();
    if (o->values != Values::none && missing) return refuse(std::string(o->name) + " needs a value: " + synopsis(*o));
    for (const std::string_view value : values) {
      const std::string wrong = o->apply(parsed.command, value);
      if (!wrong.empty()) return refuse(std::string(o->name) + ": " + wrong);
    }
  }
  // Checked once all arguments are read, so the order does not matter; an error in another option
  // is reported first, as in "--help --precision=half".
  for (const OptionRow* o : given) {
    if (o->alone && given.size() > 1) return refuse(std::string(o->name) + " goes alone, without other arguments");
  }
  return parsed;
}

std::string usage_text(std::span<const OptionRow> table) {
  std::string text =
      "usage: gshe [OPTION]...\n"
      "\n"
      "Simulates one vertical ground heat-exchanger pipe serving a heat pump, in the\n"
      "working directory. Reads input_gshe.txt, input_building_heat_loads.txt,\n"
      "insidehumidity.txt and insidedrybulb.txt; writes the result files that\n"
      "--list-results lists. Prints nothing in a normal run; exit status 0 after a\n"
      "normal run, 3 after an error stop, 2 for a wrong argument.\n"
      "\n"
      "Options (a value follows as --name VALUE or --name=VALUE):\n";
  std::size_t width = 0;
  // The widest left column has to be known before the first row is printed.
  for (const OptionRow& o : table) width = std::max(width, synopsis(o).size());
  for (const OptionRow& o : table) {
    const std::string left = synopsis(o);
    // Pads to the widest entry plus two: with a width of 16, "--help" is followed by 16 - 6 + 2 =
    // 12 spaces.
    text.append("  ").append(left).append(width - left.size() + 2, ' ').append(o.help).append("\n");
  }
  return text;
}

}  // namespace gshe
