/*
 * Turns an argument vector into a CommandLine by way of a table whose rows each carry the function
 * that applies the option. The parser finds the row, gathers its values and calls that function
 * once per value; a non-empty string coming back ends the parsing as an error. Rules that involve
 * several options at once are checked after the loop, so the order of the arguments does not
 * matter to them. The usage text is laid out from the same rows, joined by the input-file and
 * loop-kind tables.
 */
#include "cli/options.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <system_error>
#include <iterator>
#include <utility>
#include <vector>

#include "common/cop_markers.hpp"
#include "common/show.hpp"
#include "files/input_files.hpp"
#include "files/result_files.hpp"
#include "loop/loop_kinds.hpp"
#include "run/dump_schedule.hpp"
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
  // The table function is a template argument, so each instantiation is a plain function that fits
  // OptionRow::apply, and the rendering waits until the listing is printed.
  command.action = Action::list;
  command.listing = table;
  return {};
}

// --g-function T1,T2,...: times in s above 0, or inf for the steady state.
std::string ask_for_g_function(CommandLine& command, std::string_view value) {
  command.action = Action::g_function;
  // The bound is <= so that a trailing comma still yields one last, empty item, which from_chars
  // refuses. "10,20" has size 5: the items are "10" and "20", then at becomes 6 and the loop ends;
  // "10," comes round once more with at = 3.
  for (std::size_t at = 0; at <= value.size();) {
    const std::size_t comma = std::min(value.find(',', at), value.size());
    const std::string_view item = value.substr(at, comma - at);
    double t = 0;
    const auto [end, wrong] = std::from_chars(item.data(), item.data() + item.size(), t);
    // A number followed by other text, as in "5s", leaves end short of the item's end. Written as
    // !(t > 0), the test refuses NaN too, and of the spellings from_chars reads as infinity only
    // "inf" passes.
    if (wrong != std::errc() || end != item.data() + item.size() || !(t > 0) || (std::isinf(t) && item != "inf"))
      return std::string("\"").append(shown_text(item)).append("\" is not a time in seconds above 0 (or inf)");
    command.g_times.push_back(t);
    at = comma + 1;
  }
  return {};
}

std::string set_dumps(CommandLine& command, std::string_view value) {
  ParsedDumpRequest parsed = parse_dump_request(value);
  // The request is stored only when it parsed, so a refused value leaves the dumps of the run as
  // they were.
  if (parsed.error.empty()) command.run.dumps = std::move(parsed.request);
  return parsed.error;
}

// --loop KIND or KIND=FILE, a row of the loop-kind table; the files the kind
// records join the run's.
std::string choose_loop(CommandLine& command, std::string_view value) {
  // Without '=' the position is npos, and substr(0, npos) looks up the whole value as the kind.
  const std::size_t equals = value.find('=');
  const LoopKindRow* kind = find_loop_kind(value.substr(0, equals));
  if (kind == nullptr) {
    std::string known;
    const std::span<const LoopKindRow> kinds = loop_kinds();
    for (const LoopKindRow& k : kinds) {
      // Builds a list such as "a, b or c": nothing before the first name, " or " before the last,
      // which is recognised by its address in the span.
      known.append(known.empty() ? "" : &k == &kinds.back() ? " or " : ", ").append(k.name);
      if (k.file) known.append("=FILE");
    }
    std::string refused(1, '"');
    return refused.append(shown_text(value)).append("\" is not a loop model: ").append(known);
  }
  // An empty file can mean "KIND" or "KIND=", so the checks below look at equals as well: a kind
  // without a file refuses even the bare '=', and a kind with one refuses both forms.
  const std::string_view file = equals == std::string_view::npos ? std::string_view{} : value.substr(equals + 1);
  const std::string name(kind->name);
  if (!kind->file && equals != std::string_view::npos) return name + " takes no file";
  if (kind->file && file.empty()) return name + " needs a file: " + name + "=FILE";
  command.run.loop = {kind, std::string(file)};
  // Rows are only switched on here, never off, so results asked for by --wall-series or
  // --energy-balance stay, whichever option comes first. Files that are not written on request are
  // left alone.
  for (std::size_t row = 0; row < result_file_count; ++row)
    if (result_files[row].written == Written::on_request && lists_key(kind->records, result_files[row].key))
      command.run.results[row] = true;
  return {};
}

std::string ask_for_wall_series(CommandLine& command, std::string_view) {
  // The row index comes from the key "wall", so reordering the result table does not disturb this
  // option.
  command.run.results[result_id("wall").index] = true;
  return {};
}

std::string ask_for_heat_balance(CommandLine& command, std::string_view) {
  command.run.results[result_id("balance").index] = true;
  return {};
}

std::string choose_precision(CommandLine& command, std::string_view value) {
  if (value == "single") {
    // Nothing is computed differently here: main() compares this field with this_precision to
    // choose which build of the library gets the arguments.
    command.run.precision = Precision::single_precision;
  } else if (value == "double") {
    command.run.precision = Precision::double_precision;
  } else {
    return std::string("\"").append(shown_text(value)).append("\" is neither single nor double");
  }
  return {};
}

std::string choose_far_field(CommandLine& command, std::string_view value) {
  ParsedFarField parsed = parse_far_field(value);
  // As with the dumps, a refused value leaves the far field unchanged and its message goes back to
  // the parser.
  if (parsed.error.empty()) command.run.far_field = std::move(parsed.choice);
  return parsed.error;
}

std::string add_batch_folder(CommandLine& command, std::string_view value) {
  // Checked before the folder is added, so exactly lane_count folders are accepted and the next
  // one is refused.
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
    {"--list-inputs", Values::none, "", true, "print the input-file table (tab-separated) and exit",
     ask_for_listing<input_file_table>},
    {"--list-loops", Values::none, "", true, "print the loop kinds of --loop (tab-separated) and exit",
     ask_for_listing<loop_kind_table>},
    {"--list-cop-markers", Values::none, "", true,
     "print the values of hourly_cop.txt that are no COP (tab-separated) and exit", ask_for_listing<cop_marker_table>},
    {"--g-function", Values::one, "TIMES", false,
     "print the g-function of the --far-field line-source field for the records of input_gshe.txt at the times "
     "T1,T2,... (s; inf: the steady state), with the borehole's alone (tab-separated), and exit; goes with "
     "--far-field and --precision alone",
     ask_for_g_function},
    {"--dumps", Values::one, "SCHEDULE", false,
     "field dumps to write: all (default), none, every=N or hours=H1,H2,...", set_dumps},
    {"--loop", Values::one, "MODEL", false, "the far end of the loop: one of the kinds below", choose_loop},
    {"--energy-balance", Values::none, "", false, "also write energy_balance.txt, the heat balance of every step",
     ask_for_heat_balance},
    {"--wall-series", Values::none, "", false,
     "also write wall_series.txt, the mean fluid, borehole-wall, grout and near-earth temperatures of every step",
     ask_for_wall_series},
    {"--precision", Values::one, "KIND", false,
     this_precision == Precision::single_precision
         ? "the arithmetic of the run: single (the default) or double (for fine fluid grids)"
         : "the arithmetic of the run: double (the default of this build) or single",
     choose_precision},
    {"--far-field", Values::one, "KIND", false,
     "the far field: fixed (the default: the undisturbed temperature) or line-source,depth=D[,field=CxR,"
     "spacing=B[xB2] | ,boreholes=FILE][,loads=borehole]: driven by the finite line source of the borehole and "
     "its field (source=infinite in place of depth=: infinite line sources, no ground surface; FILE read in the "
     "run's folder), each item once; a field of N boreholes takes the loads file as the whole field's, the modelled borehole's heat "
     "pump (one of N alike, at the flow of input_gshe.txt) meeting load / N (loads=borehole: the file holds one "
     "borehole's loads); a --loop FILE is always the modelled borehole's",
     choose_far_field},
    {"--batch", Values::several, "DIR", false,
     "run the folders DIR... (up to 8, grids of the same size) together instead of the working directory",
     add_batch_folder},
};

// Names must match in full; an abbreviation gives nullptr, which the parser reports as an unknown
// argument.
const OptionRow* find_option(std::span<const OptionRow> table, std::string_view name) {
  for (const OptionRow& o : table) {
    if (o.name == name) return &o;
  }
  return nullptr;
}

}  // namespace

// The table has static storage, so the span and the row pointers taken from it stay valid for the
// whole program.
std::span<const OptionRow> gshe_options() { return options; }

std::string synopsis(const OptionRow& o) {
  std::string text(o.name);
  if (o.values != Values::none) text.append(" ").append(o.value_name);
  if (o.values == Values::several) text.append("...");
  return text;
}

ParsedCommandLine parse_command_line(std::span<const std::string_view> args, std::span<const OptionRow> table) {
  ParsedCommandLine parsed;
  std::vector<const OptionRow*> given;
  // Records the message and returns a copy of the result. Options applied before the error remain
  // in command, which is why callers must look at error first.
  const auto refuse = [&parsed](std::string what) {
    parsed.error = std::move(what);
    return parsed;
  };
  for (std::size_t k = 0; k < args.size(); ++k) {
    const std::string_view arg = args[k];
    // Only the first '=' separates name from value: "--loop=KIND=FILE" gives the name "--loop" and
    // the value "KIND=FILE".
    const std::size_t equals = arg.find('=');
    const OptionRow* o = arg.starts_with("--") ? find_option(table, arg.substr(0, equals)) : nullptr;
    if (o == nullptr) return refuse("unknown argument \"" + shown_text(arg) + "\"");
    // Rows are compared by address, so "--dumps all" and "--dumps=none" count as the same option
    // given twice.
    if (std::find(given.begin(), given.end(), o) != given.end()) {
      return refuse(std::string(o->name) + " is given twice");
    }
    given.push_back(o);

    std::vector<std::string_view> values;
    if (equals != std::string_view::npos) {
      if (o->values == Values::none) return refuse(std::string(o->name) + " takes no value");
      values.push_back(arg.substr(equals + 1));
    } else if (o->values == Values::none) {
      // One empty value stands in, so that the loop below calls apply exactly once for an option
      // without values.
      values.push_back({});
    } else {
      // Values are taken up to the next argument starting with "--"; a value that itself starts so
      // must be given as --name=VALUE. Advancing k here keeps the outer loop from reading a value
      // as an option. After a single-value option, a further plain word is refused as an unknown
      // argument.
      while (k + 1 < args.size() && !args[k + 1].starts_with("--")) {
        values.push_back(args[++k]);
        if (o->values == Values::one) break;
      }
    }
    // Catches both no value at all and an empty one, as in "--dumps=", so apply never sees an
    // empty value from an option that takes one.
    const bool missing = values.empty() || std::find(values.begin(), values.end(), "") != values.end();
    if (o->values != Values::none && missing) return refuse(std::string(o->name) + " needs a value: " + synopsis(*o));
    for (const std::string_view value : values) {
      const std::string wrong = o->apply(parsed.command, value);
      if (!wrong.empty()) return refuse(std::string(o->name) + ": " + wrong);
    }
  }
  // Waits for the full list, since a lone option may be followed or preceded by others: "--help
  // --dumps all" and "--dumps all --help" are both refused.
  for (const OptionRow* o : given) {
    if (o->alone && given.size() > 1) return refuse(std::string(o->name) + " goes alone, without other arguments");
  }
  // The far field may come after --g-function on the command line, so its choice can be judged
  // only now.
  if (parsed.command.action == Action::g_function) {
    for (const OptionRow* o : given)
      if (o->name != "--g-function" && o->name != "--far-field" && o->name != "--precision")
        return refuse("--g-function goes with --far-field and --precision alone, not with " + std::string(o->name));
    const FarFieldChoice& field = parsed.command.run.far_field;
    if (!field.line_source || field.infinite_line)
      return refuse("--g-function needs --far-field line-source,depth=D[,field=...]: the borehole's buried depth "
                    "and its field (an infinite line source has no g-function)");
  }
  return parsed;
}

std::string usage_text(std::span<const OptionRow> table) {
  std::string read;  // the inputs of the heat pump's run
  const LoopKindRow& heat_pump = default_loop_kind();
  std::size_t listed = 0, count = 0;
  // A first pass counts the inputs, because the second must know which one is last to put " and "
  // before it: three names read "a, b and c", a single one stands without separator.
  for (const InputFileEntry& in : input_files) count += lists_key(heat_pump.reads, in.key) ? 1 : 0;
  for (const InputFileEntry& in : input_files) {
    if (!lists_key(heat_pump.reads, in.key)) continue;
    ++listed;
    read.append(listed == 1 ? "" : listed == count ? " and " : ", ").append(in.name);
  }
  // The paragraph on what the program does, wrapped at 80 columns.
  const std::string what = "Simulates one vertical ground heat-exchanger pipe serving a heat pump, in the working "
                           "directory. Reads the inputs that --list-inputs lists (with the heat pump: " + read +
                           "); writes the result files that --list-results lists. Prints nothing in a normal "
                           "run; exit status 0 after a normal run, 3 after an error stop, 2 for a wrong argument.";
  std::string text = "usage: gshe [OPTION]...\n\n";
  std::size_t line = 0;
  for (std::size_t at = 0; at < what.size();) {
    // With no blank left, find gives npos and min turns it into the text's end; at then passes the
    // size and the loop stops.
    const std::size_t blank = std::min(what.find(' ', at), what.size());
    const std::size_t word = blank - at;
    // The 1 is the blank before the word: at line = 75 a word of 3 letters fills the line to 79
    // and stays, one of 4 moves down. The line > 0 test lets an overlong word stand on its own
    // line without an empty one before it.
    if (line > 0 && line + 1 + word > 79) {
      text.append("\n");
      line = 0;
    } else if (line > 0) {
      text.append(" ");
      ++line;
    }
    text.append(what, at, word);
    line += word;
    at = blank + 1;
  }
  text.append("\n\n");
  text.append(
      "Options (a value follows as --name VALUE or --name=VALUE):\n");
  // The widest synopsis sets the column, so width - left.size() cannot wrap below zero in the
  // unsigned padding; 2 more blanks part the help from the longest entry.
  std::size_t width = 0;
  for (const OptionRow& o : table) width = std::max(width, synopsis(o).size());
  for (const OptionRow& o : table) {
    const std::string left = synopsis(o);
    text.append("  ").append(left).append(width - left.size() + 2, ' ').append(o.help).append("\n");
  }
  std::size_t kind_width = 0;
  // The 5 is the length of "=FILE", appended below to kinds with a file. The two must agree, or
  // the unsigned padding could wrap to a huge count.
  for (const LoopKindRow& k : loop_kinds()) kind_width = std::max(kind_width, k.name.size() + (k.file ? 5 : 0));
  text.append("\nLoop kinds (--loop MODEL):\n");
  for (const LoopKindRow& k : loop_kinds()) {
    const std::string left = std::string(k.name) + (k.file ? "=FILE" : "");
    text.append("  ").append(left).append(kind_width - left.size() + 2, ' ').append(k.description).append("\n");
  }
  return text;
}

}  // namespace gshe
