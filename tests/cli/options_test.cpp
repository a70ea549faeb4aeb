/*
 * Checks how argument lists become a command, first with a small made-up option table and then
 * with the program's own. With the made-up table, the handlers in its rows append what they
 * receive to the shared list applied, so a test sees both the parser's message and the calls it
 * made, in order. The later tests read the parsed command instead: its action, loop model, dump
 * schedule, result selection and g-function times. The last test compares the usage text with the
 * option and loop tables, so a row added without its help line fails here.
 */
#include "cli/options.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "files/result_files.hpp"
#include "input/records.hpp"

namespace gshe {
namespace {

// What the options of the test table were given, in order ("name=value").
std::vector<std::string> applied;

// The label is a template argument because a table row holds just a handler and the handler's
// parameters carry no option name; each instantiation thus knows which option it stands for.
template <const char* label>
std::string record(CommandLine&, std::string_view value) {
  // The value is stored before it is judged, so a refused value still shows up: "--dumps bad"
  // leaves "dumps=bad" in the list beside its error.
  applied.push_back(std::string(label) + "=" + std::string(value));
  // An empty string means accepted. Other text is the reason alone; the parser puts the option's
  // name in front, giving "--dumps: "bad" is not allowed".
  return std::string(value) == "bad" ? "\"bad\" is not allowed" : "";
}
// Named arrays at namespace scope, since a string literal cannot be a template argument.
constexpr char flag_label[] = "flag";
constexpr char dumps_label[] = "dumps";
constexpr char batch_label[] = "batch";

// Leaves no entry in applied. Its trace is the action, set to a value other than the default run,
// so the test can tell that it was called.
std::string solo(CommandLine& command, std::string_view) {
  command.action = Action::version;
  return {};
}

// One option of each kind the parser knows.
constexpr OptionRow test_table[] = {
    {"--flag", Values::none, "", false, "a switch", record<flag_label>},
    {"--dumps", Values::one, "SCHEDULE", false, "one value", record<dumps_label>},
    {"--batch", Values::several, "DIR", false, "several values", record<batch_label>},
    {"--solo", Values::none, "", true, "only on its own", solo},
};

TEST(CommandLine, ParsesAgainstItsTable) {
  struct Case {
    std::vector<std::string_view> args;
    std::string error;                 // the whole message, "" for sound arguments
    std::vector<std::string> applied;  // what the options were given
  };
  // The first "=" ends the name, so "--dumps=a=b" passes on "a=b". A value may start with one dash
  // ("-5"), but "--flag" after --dumps counts as the next option. Handlers run as the arguments
  // are read: "--dumps 1 2" has applied 1 when it stops at "2". The values of --batch are checked
  // together first, so an empty one among them leaves nothing applied.
  const Case cases[] = {
      {{}, "", {}},
      {{"--flag"}, "", {"flag="}},
      {{"--dumps", "24"}, "", {"dumps=24"}},
      {{"--dumps=24"}, "", {"dumps=24"}},
      {{"--dumps=a=b"}, "", {"dumps=a=b"}},
      {{"--dumps", "-5", "--flag"}, "", {"dumps=-5", "flag="}},
      {{"--batch", "a", "b", "--flag"}, "", {"batch=a", "batch=b", "flag="}},
      {{"--batch=a"}, "", {"batch=a"}},
      {{"--solo"}, "", {}},
      {{"--dumps"}, "--dumps needs a value: --dumps SCHEDULE", {}},
      {{"--dumps="}, "--dumps needs a value: --dumps SCHEDULE", {}},
      {{"--dumps", ""}, "--dumps needs a value: --dumps SCHEDULE", {}},
      {{"--dumps", "--flag"}, "--dumps needs a value: --dumps SCHEDULE", {}},
      {{"--batch"}, "--batch needs a value: --batch DIR...", {}},
      {{"--batch", "a", "", "b"}, "--batch needs a value: --batch DIR...", {}},
      {{"--dumps", "1", "2"}, "unknown argument \"2\"", {"dumps=1"}},
      {{"--dumps", "bad"}, "--dumps: \"bad\" is not allowed", {"dumps=bad"}},
      {{"--dumps", "1", "--dumps=2"}, "--dumps is given twice", {"dumps=1"}},
      {{"--flag=on"}, "--flag takes no value", {}},
      {{"--solo", "--flag"}, "--solo goes alone, without other arguments", {"flag="}},
      {{"--flag", "--solo"}, "--solo goes alone, without other arguments", {"flag="}},
      {{"--fla"}, "unknown argument \"--fla\"", {}},
      {{"-flag"}, "unknown argument \"-flag\"", {}},
      {{"flag"}, "unknown argument \"flag\"", {}},
      {{"--"}, "unknown argument \"--\"", {}},
      {{""}, "unknown argument \"\"", {}},
  };
  for (const Case& c : cases) {
    std::string shown;
    // Brackets make an empty argument visible in a failure's trace, as " []".
    for (std::string_view a : c.args) shown += " [" + std::string(a) + "]";
    SCOPED_TRACE(shown);
    // The list outlives each case, so without this the calls of earlier cases would count as this
    // one's.
    applied.clear();
    const ParsedCommandLine parsed = parse_command_line(c.args, test_table);
    EXPECT_EQ(parsed.error, c.error);
    EXPECT_EQ(applied, c.applied);
    if (c.error.empty()) {
      // The size is tested first because the first case has no arguments, and args[0] would then
      // read past the end.
      EXPECT_EQ(parsed.command.action, c.args.size() == 1 && c.args[0] == "--solo" ? Action::version : Action::run);
    }
  }
}

TEST(CommandLine, ProgramOptions) {
  const ParsedCommandLine plain = parse_command_line({});
  EXPECT_EQ(plain.error, "");
  EXPECT_EQ(plain.command.action, Action::run);
  EXPECT_EQ(plain.command.run.results, default_result_selection()) << "no option: the plain run";

  const struct {
    std::string_view arg;
    Action action;
  } asks[] = {{"--help", Action::help},
              {"--version", Action::version},
              {"--list-results", Action::list},
              {"--list-records", Action::list}};
  for (const auto& a : asks) {
    SCOPED_TRACE(a.arg);
    const std::vector<std::string_view> args = {a.arg};
    const ParsedCommandLine parsed = parse_command_line(args);
    EXPECT_EQ(parsed.error, "");
    EXPECT_EQ(parsed.command.action, a.action);
  }
  // Two splits happen here: the parser takes "every=6" as the value, and the option's handler
  // splits that again into the kind and the number 6.
  const std::vector<std::string_view> dumps = {"--dumps=every=6"};
  const ParsedCommandLine every = parse_command_line(dumps);
  EXPECT_EQ(every.error, "");
  EXPECT_EQ(every.command.run.dumps.kind, DumpRequest::Kind::every);
  EXPECT_EQ(every.command.run.dumps.every, 6);
  EXPECT_EQ(plain.command.run.dumps.kind, DumpRequest::Kind::all) << "no option: every dump";
  // Zero is the nearest value outside the allowed range of 1 or more.
  const std::vector<std::string_view> bad = {"--dumps", "every=0"};
  EXPECT_EQ(parse_command_line(bad).error, "--dumps: \"every=0\": N of every=N must be a whole number of 1 or more");

  // Both list options give the same action, so the listing itself has to tell them apart.
  const std::vector<std::string_view> results = {"--list-results"};
  EXPECT_EQ(parse_command_line(results).command.listing(), result_file_table());
  const std::vector<std::string_view> records = {"--list-records"};
  EXPECT_EQ(parse_command_line(records).command.listing(), record_table());
}

// --loop chooses the loop model and, with a prescribed loop or the heat pump
// within its step, asks for the entering temperatures; the plain run keeps
// the heat pump.
TEST(CommandLine, LoopModel) {
  const std::size_t entering = result_id("entering").index;
  // Compares addresses: the command points at the default row itself, so an equal copy of that row
  // would not pass.
  EXPECT_EQ(parse_command_line({}).command.run.loop.kind, &default_loop_kind());
  EXPECT_FALSE(parse_command_line({}).command.run.results[entering]);
  const struct {
    std::vector<std::string_view> args;
    std::string error;
    std::string_view kind;
    std::string file;
  } cases[] = {
      {{"--loop", "heat-pump"}, "", "heat-pump", ""},
      {{"--loop", "heat-pump-same-step"}, "", "heat-pump-same-step", ""},
      {{"--loop=heat-pump-same-step=x.txt"}, "--loop: heat-pump-same-step takes no file", "heat-pump", ""},
      {{"--loop=inlet-temperature=tin.txt"}, "", "inlet-temperature", "tin.txt"},
      {{"--loop", "heat-rate=../trt/q=1056.txt"}, "", "heat-rate", "../trt/q=1056.txt"},
      {{"--loop", "heat-rate"}, "--loop: heat-rate needs a file: heat-rate=FILE", "heat-pump", ""},
      {{"--loop", "inlet-temperature="}, "--loop: inlet-temperature needs a file: inlet-temperature=FILE",
       "heat-pump", ""},
      {{"--loop", "heat-pump=x.txt"}, "--loop: heat-pump takes no file", "heat-pump", ""},
      {{"--loop", "heat_rate=x.txt"},
       "--loop: \"heat_rate=x.txt\" is not a loop model: heat-pump, heat-pump-same-step, inlet-temperature=FILE "
       "or heat-rate=FILE",
       "heat-pump", ""},
      {{"--loop", "heat-rate=a", "--loop=heat-pump"}, "--loop is given twice", "heat-rate", "a"},
  };
  // A refused --loop leaves the loop as it was, hence "heat-pump" and no file in most error cases.
  // In the last case the first --loop has already taken effect, so "heat-rate" and "a" remain. For
  // a file, only the first "=" of the value separates: "heat-rate=../trt/q=1056.txt" keeps the
  // second one in the path.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.args.back()));
    const ParsedCommandLine parsed = parse_command_line(c.args);
    EXPECT_EQ(parsed.error, c.error);
    EXPECT_EQ(parsed.command.run.loop.kind->name, c.kind);
    EXPECT_EQ(parsed.command.run.loop.file, c.file);
    if (c.error.empty()) {
      // Choosing another loop model switches on two results, the entering temperatures and the
      // loop file, without a separate option for them.
      EXPECT_EQ(parsed.command.run.results[entering], c.kind != "heat-pump");
      EXPECT_EQ(parsed.command.run.results[result_id("loop").index], c.kind != "heat-pump");
    }
  }
}

// --g-function asks for the field's g-function at its times; it takes the
// far field it lists and the precision of the records, nothing else.
TEST(CommandLine, GFunction) {
  // The refused times mark the edges of the number format: an empty item after a trailing comma,
  // zero, 1e400 (too large for a double), hexadecimal, and "infinity" spelled out, where only
  // "inf" is taken. The second accepted case puts --g-function last, so its need for --far-field
  // cannot depend on the order of the arguments.
  const struct {
    std::vector<std::string_view> args;
    std::string error;
    std::vector<double> times;
  } cases[] = {
      {{"--g-function=3600,1e9,inf", "--far-field", "line-source,depth=4,field=2x1,spacing=6"}, "",
       {3600, 1e9, INFINITY}},
      {{"--far-field=line-source,depth=0", "--precision=double", "--g-function", "31536000"}, "", {31536000}},
      {{"--g-function", "3600,", "--far-field", "line-source,depth=4"},
       "--g-function: \"\" is not a time in seconds above 0 (or inf)", {}},
      {{"--g-function", "0", "--far-field", "line-source,depth=4"},
       "--g-function: \"0\" is not a time in seconds above 0 (or inf)", {}},
      {{"--g-function", "1e400", "--far-field", "line-source,depth=4"},
       "--g-function: \"1e400\" is not a time in seconds above 0 (or inf)", {}},
      {{"--g-function", "0x10", "--far-field", "line-source,depth=4"},
       "--g-function: \"0x10\" is not a time in seconds above 0 (or inf)", {}},
      {{"--g-function", "infinity", "--far-field", "line-source,depth=4"},
       "--g-function: \"infinity\" is not a time in seconds above 0 (or inf)", {}},
      {{"--g-function", "3600"},
       "--g-function needs --far-field line-source,depth=D[,field=...]: the borehole's buried depth and its field "
       "(an infinite line source has no g-function)", {}},
      {{"--g-function", "3600", "--far-field", "line-source,source=infinite"},
       "--g-function needs --far-field line-source,depth=D[,field=...]: the borehole's buried depth and its field "
       "(an infinite line source has no g-function)", {}},
      {{"--g-function", "3600", "--far-field", "line-source,depth=4", "--dumps", "none"},
       "--g-function goes with --far-field and --precision alone, not with --dumps", {}},
      {{"--list-records", "--g-function", "3600"}, "--list-records goes alone, without other arguments", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.args.front()) + " " + std::string(c.args.back()));
    const ParsedCommandLine parsed = parse_command_line(c.args);
    EXPECT_EQ(parsed.error, c.error);
    // After an error only the message counts; the action and times are left unchecked.
    if (!c.error.empty()) continue;
    EXPECT_EQ(parsed.command.action, Action::g_function);
    // Exact comparison works here: the texts and the literals give the same doubles, and infinity
    // equals infinity.
    EXPECT_EQ(parsed.command.g_times, c.times);
  }
}

// --help shows every option of the table the parser reads, with its value and help line.
TEST(CommandLine, UsageListsEveryOption) {
  const std::string test_usage = usage_text(test_table);
  // The help column starts two spaces after the widest left side, "--dumps SCHEDULE" with 16
  // characters, so "--flag" with 6 is followed by 12 spaces. An option with several values gets
  // "..." after its value name.
  for (std::string_view line : {"  --flag            a switch\n", "  --dumps SCHEDULE  one value\n",
                                "  --batch DIR...    several values\n", "  --solo            only on its own\n"}) {
    EXPECT_NE(test_usage.find(line), std::string::npos) << line << " in\n" << test_usage;
  }
  const std::string usage = usage_text();
  // Searching backwards from position 0 can match only at the very start, which makes this a
  // prefix test.
  EXPECT_EQ(usage.rfind("usage: gshe", 0), 0u);
  for (const OptionRow& o : gshe_options()) {
    const std::size_t at = usage.find("\n  " + std::string(o.name) + " ");
    // Stops the test here because the next search starts at this position.
    ASSERT_NE(at, std::string::npos) << o.name;
    EXPECT_NE(usage.find(std::string(o.help) + "\n", at), std::string::npos) << o.name;
  }
  // and every loop kind of --loop, with its help line
  for (const LoopKindRow& k : loop_kinds()) {
    // The space at the end keeps one name from matching the start of a longer one: "heat-pump "
    // does not match the line of "heat-pump-same-step".
    const std::string left = "\n  " + std::string(k.name) + (k.file ? "=FILE " : " ");
    const std::size_t at = usage.find(left);
    ASSERT_NE(at, std::string::npos) << k.name;
    EXPECT_NE(usage.find(std::string(k.description) + "\n", at), std::string::npos) << k.name;
  }
}

}  // namespace
}  // namespace gshe
