// Extreme but allowed inputs of the heat pump and the building on the bundled
// example, run through the binary: curves whose capacity, power or COP is not
// positive and finite, hourly loads that would take the loop out of the range
// of a liquid, and humidity ratios above saturation. Each stops with one line
// naming the step (or the record), before a record of garbage is written; the
// same records at ordinary values run to the end. No result file of any of
// these runs holds NaN, Infinity or a field of asterisks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/real.hpp"
#include "support/run_gshe.hpp"
#include "support/temp_folder.hpp"

namespace gshe {
namespace {

namespace fs = std::filesystem;
using test_support::gshe_binary;
using test_support::run_gshe;
using test_support::TempFolder;

constexpr const char* example_dir = GSHE_SOURCE_DIR "/tests/fixtures/example_inputs";  // the fixture's example
constexpr int steps = 12;  // hours 1-7 of the example are idle, 8-12 heating

const char* const result_names[] = {"positions.txt",          "temp_contour_plots.txt", "temp_line_plots.txt",
                                    "exiting_fluid_temp.txt", "hourly_cop.txt",         "total_pipe_energy.txt"};

// Values put in place of the first item of lines of one input file: line
// number (1-based) to value, and a value for every other line ("" keeps them).
struct Edit {
  std::map<int, std::string> lines;
  std::string others;
};

std::string edited(const std::string& text, const Edit& edit) {
  std::string out;
  std::size_t begin = 0;
  for (int line = 1; begin < text.size(); ++line) {
    std::size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    const std::string l = text.substr(begin, end - begin);
    const auto v = edit.lines.find(line);
    const std::string& value = v != edit.lines.end() ? v->second : edit.others;
    if (value.empty()) {
      out += l;
    } else {
      const std::size_t item_end = l.find_first_of(" \t\r");
      out += value + (item_end == std::string::npos ? "" : l.substr(item_end));
    }
    out += end < text.size() ? "\n" : "";
    begin = end + 1;
  }
  return out;
}

struct Case {
  const char* name;
  Edit parameters;  // input_gshe.txt: record n is line n (nt is set to `steps` besides)
  Edit loads;       // input_building_heat_loads.txt, line h is hour h
  Edit humidity;    // insidehumidity.txt
  int status;
  std::vector<std::string> words;  // parts of the one line on the error stream
  int stop_step = 0;               // the step named, whose exiting and COP records are not written
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

std::size_t record_count(const std::string& text) { return std::size_t(std::count(text.begin(), text.end(), '\n')); }

const Edit cooling_hours{{}, "-3000.0"};  // every hour cools
// Near the largest real: a product of it with the example's curves overflows.
const std::string near_largest_real = sizeof(real) == 4 ? "3.4e38" : "1e308";

const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      // chp(41), the air-flow term of the heating capacity: h_c overflows at the first heating step
      {"HeatingCapacityBeyondTheRangeOfAReal", {{{74, near_largest_real}}, ""}, {}, {}, 3,
       {"gshe: step 8: the heat pump's heating capacity h_c is inf Btu/h (heating mode, fluid entering the heat "
        "pump at ",
        " degrees C, indoor dry bulb 21 degrees C): it must be positive and finite; its curves are chp(19)..chp(27), "
        "chp(40)..chp(42) and chp(52)..chp(54)"},
       8},
      {"HeatingCapacityAirFlowTermOrdinary", {{{74, "0.5"}}, ""}, {}, {}, 0, {}},
      // chp(9), the constant of the cooling capacity, negated
      {"NegativeCoolingCapacity", {{{42, "-35425.0"}}, ""}, cooling_hours, {}, 3,
       {"gshe: step 1: the heat pump's cooling capacity c_c is -",
        " Btu/h (cooling mode, fluid entering the heat pump at ", "chp(1)..chp(9)"},
       1},
      {"CoolingCapacityOrdinary", {{{42, "35000.0"}}, ""}, cooling_hours, {}, 0, {}},
      // chp(18), the constant of the cooling power, negated
      {"NegativeCoolingPower", {{{51, "-1286.4286"}}, ""}, cooling_hours, {}, 3,
       {"gshe: step 1: the heat pump's cooling power c_p is -", " W (cooling mode", "chp(10)..chp(18)"}, 1},
      {"CoolingPowerOrdinary", {{{51, "1300"}}, ""}, cooling_hours, {}, 0, {}},
      // chp(45), the constant air-flow factor of the cooling power: a COP of -5e-12, written -0.000000000
      {"TinyNegativeCoolingCop", {{{78, "-1e12"}}, ""}, cooling_hours, {}, 3,
       {"gshe: step 1: the heat pump's cooling power c_p is -", "chp(43)..chp(45)"}, 1},
      // the same positive: a COP of 5e-12, far below any heat pump's
      {"TinyPositiveCoolingCop", {{{78, "1e12"}}, ""}, cooling_hours, {}, 3,
       {"gshe: step 1: the heat pump's cooling coefficient of performance is 4.9", "and at least 0.01"},
       1},
      {"CoolingPowerAirFlowFactorOrdinary", {{{78, "0.85"}}, ""}, cooling_hours, {}, 0, {}},
      // 1 GW at the first heating hour: about 3.6e5 K colder
      {"GigawattHeatingLoad", {}, {{{8, "1e9"}}, ""}, {}, 3,
       {"gshe: step 8: the new entering fluid temperature is -3", " degrees C, outside -40 to 100 degrees C, the "
        "liquid range the pipe model holds (exiting fluid ",
        "building load of the step 1e+09 W)"},
       8},
      {"GigawattCoolingLoad", {}, {{{8, "-1e9"}}, ""}, {}, 3,
       {"gshe: step 8: the new entering fluid temperature is ", "outside -40 to 100 degrees C",
        "building load of the step -1e+09 W)"},
       8},
      {"OrdinaryLoadAtTheSameHour", {}, {{{8, "6500.0"}}, ""}, {}, 0, {}},
      // percent on every line: refused when read, not at the first cooling step as a wet bulb below freezing
      {"HumidityInPercent", {}, cooling_hours, {{}, "45"}, 3,
       {"gshe: insidehumidity.txt (channel 3), record 1 (humidity ratio of hour 1): 45 is not allowed: it lies "
        "above 0.0151",
        " kg/kg, the humidity ratio of saturated air at the hour's dry bulb of 21 degrees C (insidedrybulb.txt, "
        "record 1), by more than 5 %; a humidity ratio in kg/kg lies far below 1: is this a relative humidity in "
        "percent?"}},
      {"HumidityRatioOrdinary", {}, cooling_hours, {{}, "0.0045"}, 0, {}},
  };
  return table;
}

class LoopFaultTest : public ::testing::TestWithParam<Case> {};

TEST_P(LoopFaultTest, StopsBeforeGarbageOrRunsClean) {
  if (gshe_binary == nullptr) GTEST_SKIP() << "the program is not part of this build";
  const Case& c = GetParam();
  TempFolder w("loop_faults");
  Edit parameters = c.parameters;
  parameters.lines[2] = std::to_string(steps);
  const fs::path ex(example_dir);
  w.write("input_gshe.txt", edited(test_support::read_file(ex / "input_gshe.txt"), parameters));
  w.write("input_building_heat_loads.txt",
          edited(test_support::read_file(ex / "input_building_heat_loads.txt"), c.loads));
  w.write("insidehumidity.txt", edited(test_support::read_file(ex / "insidehumidity.txt"), c.humidity));
  fs::copy_file(ex / "insidedrybulb.txt", w.path("insidedrybulb.txt"));

  const test_support::RunOutcome o = run_gshe(w.path());
  EXPECT_EQ(o.status, c.status) << o.err;
  EXPECT_EQ(o.out, "");
  if (c.status == 0) {
    EXPECT_EQ(o.err, "");
  } else {
    EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << "not one line: " << o.err;
    for (const std::string& part : c.words)
      EXPECT_NE(o.err.find(part), std::string::npos) << "no \"" << part << "\" in " << o.err;
  }
  for (const char* name : result_names) {
    if (!fs::exists(w.path(name))) continue;
    const std::string text = lower(w.read(name));
    EXPECT_EQ(text.find("nan"), std::string::npos) << name;
    EXPECT_EQ(text.find("inf"), std::string::npos) << name;
    // positions.txt frames its headings in asterisks; the others hold numbers only
    if (std::string(name) != "positions.txt") {
      EXPECT_EQ(text.find('*'), std::string::npos) << name;
    }
  }
  const std::size_t written = c.status == 0 ? steps : c.stop_step;  // steps that wrote their field's records
  if (c.status == 0 || c.stop_step > 0) {
    EXPECT_EQ(record_count(w.read("total_pipe_energy.txt")), written);
    EXPECT_EQ(record_count(w.read("exiting_fluid_temp.txt")), c.status == 0 ? written : written - 1);
    EXPECT_EQ(record_count(w.read("hourly_cop.txt")), c.status == 0 ? written : written - 1);
  } else {  // refused while the inputs are read: the run header only
    EXPECT_EQ(record_count(w.read("positions.txt")), 1u);
    for (const char* name : {"exiting_fluid_temp.txt", "hourly_cop.txt", "total_pipe_energy.txt"})
      EXPECT_EQ(record_count(w.read(name)), 0u) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Example, LoopFaultTest, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace gshe
