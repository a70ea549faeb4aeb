// Runs of the complete program, through its binary, in fresh working
// directories: the record structure of every result file, the command line,
// error stops, re-runs in the same folder, fine axial grids, and a byte-exact
// regression on the first 48 hours of the bundled example.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "common/real.hpp"
#include "files/result_files.hpp"
#include "loop/step_fixed_point.hpp"
#include "run/run.hpp"
#include "input/records.hpp"
#include "solver/solver.hpp"
#include "support/result_bytes.hpp"
#include "support/run_gshe.hpp"
#include "support/temp_folder.hpp"

namespace gshe {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> input_names = {"input_gshe.txt", "input_building_heat_loads.txt",
                                              "insidehumidity.txt", "insidedrybulb.txt"};
// Every result file of a run without options, from the registry.
const std::vector<std::string> result_names = test_support::plain_result_names();

using test_support::read_file;
using test_support::without_run_records;
using test_support::run_gshe;
using test_support::RunOutcome;
using test_support::TempFolder;

// Every file of the working directory with its content.
std::map<std::string, std::string> snapshot(const TempFolder& w) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(w.path())) files[entry.path().filename()] = read_file(entry.path());
  return files;
}

// The records of a result file. Every line must end in CR LF: a bare LF, a
// CR not followed by LF, or a last line without its CR LF is a failure.
std::vector<std::string> records_of(const std::string& name, const std::string& bytes) {
  std::vector<std::string> records;
  std::size_t begin = 0;
  while (begin < bytes.size()) {
    const std::size_t lf = bytes.find('\n', begin);
    if (lf == std::string::npos) {
      ADD_FAILURE() << name << ": last line has no line end";
      records.push_back(bytes.substr(begin));
      break;
    }
    if (lf == begin || bytes[lf - 1] != '\r') {
      ADD_FAILURE() << name << ": bare LF ending record " << records.size() + 1;
      records.push_back(bytes.substr(begin, lf - begin));
    } else {
      records.push_back(bytes.substr(begin, lf - 1 - begin));
    }
    if (records.back().find('\r') != std::string::npos)
      ADD_FAILURE() << name << ": stray CR inside record " << records.size();
    begin = lf + 1;
  }
  return records;
}

// Whether text has the shape of pattern, in which # stands for any digit.
bool shaped(const std::string& text, const std::string& pattern) {
  if (text.size() != pattern.size()) return false;
  for (std::size_t k = 0; k < text.size(); ++k) {
    const bool ok = pattern[k] == '#' ? (text[k] >= '0' && text[k] <= '9') : text[k] == pattern[k];
    if (!ok) return false;
  }
  return true;
}

double number(const std::string& text) {
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || text.find('*') != std::string::npos) {
    ADD_FAILURE() << "not a number: \"" << text << "\"";
    return std::nan("");
  }
  return v;
}

// ---------------------------------------------------------------------------
// The small case: a 20 m pipe of 4 axial control volumes and 10 radial ones
// (6 fluid, 1 wall, 1 grout, 2 earth: nz = 6, nr = 12), 1.5-hour steps. The
// heat pump has flat curves (only the constant terms, corrections 1), so its
// performance is the ratio of two constants: heating 25000 Btu/h / 2000 W x
// 0.292875 = 3.6609375, cooling 30000 Btu/h / 2500 W x 0.292875 = 3.5145.

constexpr int tiny_nz = 6;
constexpr int tiny_nr = 12;
constexpr int tiny_n_id = 8;  // first tube-wall row: fluid rows are 2..7
constexpr double tiny_dt_hours = 1.5;
constexpr double tiny_earth = 10.0;   // degrees C, initial and far-field temperature
constexpr double heating_cop = 3.6609375;
constexpr double cooling_cop = 3.5145;
// W/K, the loop's heat-capacity rate as the heat pump sees it: rho cp times
// the flow of the sampled velocity profile. At Re = 10000 the power law has
// n = 5.5 and u_max = 0.5 x 6.5 x 12 / 60.5 = 0.64463 m/s; the near-wall layer
// is rf_y = 5 nu / u* = 0.16 mm (u* = sqrt(0.0312 / 8) x 0.5). The one core
// ring (r < 9.840 mm, node at 4.920 mm) carries 0.56995 m/s x 3.0418e-4 m2 =
// 1.73367e-4 m3/s, the five near-wall rings 2.584e-6 m3/s: 1.75951e-4 m3/s,
// 1.120 x u pi R^2 (1.5708e-4).
constexpr double tiny_mcp = 1000.0 * 4186.0 * 1.75951e-4;
// Hourly loads, W, repeated through the year: heating, cooling and idle hours.
constexpr double load_cycle[] = {3000, -2500, 0, 4000, 0, -3000, 1500, 0};

// The 96 records of the parameter file, record n at index n - 1.
std::vector<std::string> tiny_parameters() {
  std::vector<std::string> v = {
      "5400",  "8",    "20",   "0.01", "0.003", "0.02", "1.0",  "4",    "6",    "1",    "1",    "2",
      "1",     "1",    "1",    "1",    "1.5",   "0.6",  "4186", "1000", "0.001", "0.4", "2300", "950",
      "1.5",   "1400", "1800", "2.0",  "900",   "2200", "0.5",  "10",   "10"};
  std::vector<std::string> chp(60, "0");
  chp[9 - 1] = "30000";   // cooling capacity, Btu/h
  chp[18 - 1] = "2500";   // cooling power, W
  chp[27 - 1] = "25000";  // heating capacity, Btu/h
  chp[36 - 1] = "2000";   // heating power, W
  for (int n : {39, 42, 45, 48, 51, 54, 57, 60}) chp[std::size_t(n - 1)] = "1";  // flat corrections
  v.insert(v.end(), chp.begin(), chp.end());
  v.insert(v.end(), {"0.5", "5.0", "5"});  // air_flow, y_plus, y_cv
  return v;
}

// Writes the parameter file (each value followed by a note, as users write
// them) and the three hourly files; the load file has CR LF line ends, the
// others LF alone.
void put_tiny_case(const TempFolder& w, const std::vector<std::string>& parameters) {
  std::string text;
  for (std::size_t n = 0; n < parameters.size(); ++n)
    text += parameters[n] + "   record " + std::to_string(n + 1) + "\n";
  w.write("input_gshe.txt", text);
  std::string loads, humidity, drybulb;
  for (int h = 0; h < 8760; ++h) {
    loads += std::to_string(load_cycle[h % 8]) + "\r\n";
    humidity += "0.008\n";
    drybulb += "22.0\n";
  }
  w.write("input_building_heat_loads.txt", loads);
  w.write("insidehumidity.txt", humidity);
  w.write("insidedrybulb.txt", drybulb);
}

std::vector<std::string> with_record(std::vector<std::string> parameters, int record, const std::string& value) {
  parameters[std::size_t(record - 1)] = value;
  return parameters;
}

int blocks_of_seven(int n) { return (n + 6) / 7; }

// The result files of a complete run of `steps` steps on an nz x nr grid:
// record counts, record lengths, line ends, and the time items in step order.
// Returns the records of each file by name.
std::map<std::string, std::vector<std::string>> check_results(const TempFolder& w, int nz, int nr, int steps,
                                                              double dt_hours) {
  std::map<std::string, std::vector<std::string>> files;
  for (const std::string& name : result_names) files[name] = records_of(name, w.read(name));
  const auto& positions = files["positions.txt"];
  const auto& contour = files["temp_contour_plots.txt"];
  const auto& lines = files["temp_line_plots.txt"];

  // header, title block (5), axial title (2) and blocks, radial title (2) and blocks, blank, run time
  const std::size_t grid_report = 5 + 2 + 2 * blocks_of_seven(nz) + 2 + 2 * blocks_of_seven(nr);
  EXPECT_EQ(positions.size(), 1 + grid_report + 2);
  if (positions.size() >= 3) {
    EXPECT_TRUE(shaped(positions.front(), " Date: ########    Time of day: ######.###")) << positions.front();
    EXPECT_EQ(positions[positions.size() - 2], "   ");
    const std::string& run_time = positions.back();
    const std::string lead = " Computer run time = ";
    const std::string tail = "  seconds";
    const bool framed = run_time.size() > lead.size() + tail.size() && run_time.rfind(lead, 0) == 0 &&
                        run_time.substr(run_time.size() - tail.size()) == tail;
    EXPECT_TRUE(framed) << run_time;
    if (framed) {
      EXPECT_GE(number(run_time.substr(lead.size(), run_time.size() - lead.size() - tail.size())), 0.0) << run_time;
    }
  }

  const std::size_t dump = std::size_t(4 + nr);
  const std::size_t row_length = std::size_t(9 + 9 * nz);
  EXPECT_EQ(contour.size(), std::size_t(steps + 1) * dump);
  for (std::size_t k = 0; (k + 1) * dump <= contour.size() && k <= std::size_t(steps); ++k) {
    SCOPED_TRACE("dump " + std::to_string(k));
    const std::size_t at = k * dump;
    EXPECT_EQ(contour[at], "  ");
    EXPECT_EQ(contour[at + 1], "  ");
    const std::string& time = contour[at + 2];
    EXPECT_EQ(time.rfind(" Time = ", 0), 0u) << time;
    EXPECT_TRUE(time.size() > 14 && time.substr(time.size() - 6) == " hours") << time;
    if (time.size() > 8) {
      EXPECT_EQ(number(time.substr(8)), double(k) * dt_hours) << time;
    }
    for (std::size_t row = 3; row < dump; ++row)
      EXPECT_EQ(contour[at + row].size(), row_length) << "row " << row;
  }

  EXPECT_EQ(lines.size(), std::size_t(4 + steps + 1));
  if (lines.size() >= 4) {
    EXPECT_EQ(lines[0], "  ");
    EXPECT_EQ(lines[1], "  ");
    EXPECT_EQ(lines[2].rfind(" Axial Positions =  ", 0), 0u) << lines[2];
    EXPECT_EQ(lines[3].rfind(" Radial Positions = ", 0), 0u) << lines[3];
  }
  for (std::size_t k = 0; 4 + k < lines.size(); ++k) {
    const std::string& probe = lines[4 + k];
    EXPECT_EQ(probe.size(), 104u) << "probe record " << k;
    EXPECT_EQ(number(probe.substr(0, 14)), double(k) * dt_hours) << probe;
  }

  for (const char* name : {"exiting_fluid_temp.txt", "hourly_cop.txt"}) {
    EXPECT_EQ(files[name].size(), std::size_t(steps)) << name;
    for (const std::string& r : files[name]) EXPECT_EQ(r.size(), 21u) << name << ": " << r;
  }
  EXPECT_EQ(files["total_pipe_energy.txt"].size(), std::size_t(steps));
  for (const std::string& r : files["total_pipe_energy.txt"]) {
    // one free-format real: fixed form (12 characters) or exponent form (16)
    EXPECT_TRUE(r.size() == 12 || r.size() == 16) << r;
    number(r);
  }
  return files;
}

// Value `field` (0-based, after the leading value) of a dump row.
double dump_value(const std::string& row, int field) {
  const std::size_t at = std::size_t(9 + 9 * field);
  if (row.size() < at + 9) {
    ADD_FAILURE() << "dump row of " << row.size() << " characters has no value " << field + 1;
    return std::nan("");
  }
  return number(row.substr(at, 9));
}

TEST(EndToEnd, SmallCaseWritesEveryRecordInPlace) {
  TempFolder w;
  put_tiny_case(w, tiny_parameters());
  const RunOutcome o = run_gshe(w.path());
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "");
  const int steps = 8;
  auto files = check_results(w, tiny_nz, tiny_nr, steps, tiny_dt_hours);
  const auto& cop = files["hourly_cop.txt"];
  const auto& exiting = files["exiting_fluid_temp.txt"];
  const auto& contour = files["temp_contour_plots.txt"];
  const auto& lines = files["temp_line_plots.txt"];
  ASSERT_EQ(cop.size(), std::size_t(steps));
  ASSERT_EQ(exiting.size(), std::size_t(steps));
  ASSERT_EQ(contour.size(), std::size_t(steps + 1) * (4 + tiny_nr));
  ASSERT_EQ(lines.size(), std::size_t(4 + steps + 1));

  // Step k takes the load of hour k (one hour of data per step, although a
  // step lasts 1.5 hours), and its heat exchange sets the inlet temperature of
  // the next step: column i = 1 of the fluid rows in the next dump, and the
  // first probe of the next probe record (with nz = 6 the first axial probe
  // is the inlet node, and the axis corner copies the fluid row beside it).
  for (int k = 1; k <= steps; ++k) {
    SCOPED_TRACE("step " + std::to_string(k));
    const double load = load_cycle[k - 1];
    const double c = number(cop[std::size_t(k - 1)]);
    double e_out = 0;  // W, heat taken from the loop
    if (load > 0) {
      EXPECT_NEAR(c, heating_cop, 1e-6);
      e_out = load - load / c;
    } else if (load < 0) {
      EXPECT_NEAR(c, cooling_cop, 1e-6);
      e_out = load / c + load;
    } else {
      EXPECT_EQ(cop[std::size_t(k - 1)], "         30.000000000");
    }
    if (k == steps) break;
    const double change = e_out / tiny_mcp;  // K: heating cools the re-entering fluid, cooling warms it
    const double inlet = number(exiting[std::size_t(k - 1)]) - change;
    const std::size_t next_dump = std::size_t(k + 1) * (4 + tiny_nr);
    for (int j = 2; j < tiny_n_id; ++j) {
      const std::string& row = contour[next_dump + 4 + std::size_t(tiny_nr - j)];
      EXPECT_NEAR(dump_value(row, 0), inlet, 0.005 + 1e-3 * std::fabs(change)) << "fluid row " << j << ": " << row;
    }
    EXPECT_NEAR(number(lines[4 + std::size_t(k + 1)].substr(14, 10)), inlet, 0.0005 + 1e-3 * std::fabs(change));
  }

  // The outer radial probe of the second and third axial probes is the
  // far-field boundary node, held at the undisturbed earth temperature.
  for (std::size_t k = 4; k < lines.size(); ++k)
    for (int probe : {6, 9}) EXPECT_EQ(number(lines[k].substr(std::size_t(14 + 10 * (probe - 1)), 10)), tiny_earth);
}

TEST(EndToEnd, StepCountsBelowOneRunOneStep) {
  for (const char* nt : {"1", "0", "-3"}) {
    SCOPED_TRACE(std::string("nt = ") + nt);
    TempFolder w;
    put_tiny_case(w, with_record(tiny_parameters(), 2, nt));
    const RunOutcome o = run_gshe(w.path());
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out + o.err, "");
    check_results(w, tiny_nz, tiny_nr, 1, tiny_dt_hours);
  }
}

TEST(EndToEnd, CommandLine) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* why;
  };
  const Case cases[] = {
      {{"--help"}, 0, "usage on stdout"},
      {{"--version"}, 0, "version on stdout"},
      {{"--list-results"}, 0, "the result-file table on stdout"},
      {{"--list-records"}, 0, "the record table on stdout"},
      {{"--bogus"}, 2, "unknown option"},
      {{"input_gshe.txt"}, 2, "the program takes no file names"},
      {{""}, 2, "an empty argument is still an argument"},
      {{"--help", "--version"}, 2, "at most one argument"},
      {{"--list-results=all"}, 2, "a value where none belongs"},
      {{"--dumps", "every=0"}, 2, "a dump schedule without steps"},
      {{"--dumps=none", "--help"}, 2, "--help goes alone"},
      {{"--precision", "half"}, 2, "a precision the program does not have"},
      {{"--precision=single", "--precision=double"}, 2, "one precision per run"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    TempFolder w;
    put_tiny_case(w, tiny_parameters());
    w.write("positions.txt", "an earlier run\r\n");
    const auto before = snapshot(w);
    const RunOutcome o = run_gshe(w.path(), c.args);
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(snapshot(w), before) << "the working directory must stay as it was";
    if (c.status == 0) {
      EXPECT_EQ(o.err, "");
      if (c.args[0] == "--help") {
        EXPECT_EQ(o.out.rfind("usage: gshe", 0), 0u) << o.out;
      } else if (c.args[0] == "--list-results") {
        EXPECT_EQ(o.out, result_file_table());
      } else if (c.args[0] == "--list-records") {
        EXPECT_EQ(o.out, record_table());
      } else {
        EXPECT_EQ(o.out, std::string("gshe ") + GSHE_VERSION + "\n");
      }
    } else {
      EXPECT_EQ(o.out, "");
      EXPECT_NE(o.err.find("usage: gshe"), std::string::npos) << o.err;
    }
  }
}

// A stop while the files are opened leaves every result file as it was; a
// stop on the inputs, once the files are open, leaves them empty but for the
// run header in positions.txt: nothing of the earlier run remains.
TEST(EndToEnd, ErrorStopsExitWithStatusThree) {
  struct Case {
    const char* why;
    void (*spoil)(const TempFolder&);
    const char* channel;
    bool header_written;
  };
  const Case cases[] = {
      {"missing input file", [](const TempFolder& w) { fs::remove(w.path() / "insidehumidity.txt"); }, "channel 3",
       false},
      {"decimal point in an integer record",
       [](const TempFolder& w) { put_tiny_case(w, with_record(tiny_parameters(), 8, "4.0")); }, "channel 1", true},
      {"hourly file ends early", [](const TempFolder& w) { w.write("input_building_heat_loads.txt", "100\r\n200\r\n"); },
       "channel 2", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    TempFolder w;
    put_tiny_case(w, tiny_parameters());
    for (const std::string& name : result_names) w.write(name, "earlier " + name + "\r\n");
    c.spoil(w);
    const RunOutcome o = run_gshe(w.path());
    EXPECT_EQ(o.status, 3);
    EXPECT_EQ(o.out, "");
    EXPECT_NE(o.err.find(c.channel), std::string::npos) << o.err;
    for (const std::string& name : result_names) {
      if (name == "positions.txt" && c.header_written) {
        const auto records = records_of(name, w.read(name));
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].rfind(" Date: ", 0), 0u) << records[0];
      } else {
        EXPECT_EQ(w.read(name), c.header_written ? "" : "earlier " + name + "\r\n") << name;
      }
    }
  }
}

// A stop in the heat pump names its step. Within a step the field's records
// come before the heat pump, its exiting-temperature and COP records after.
TEST(EndToEnd, HeatPumpStopNamesItsStep) {
  TempFolder w;
  put_tiny_case(w, with_record(tiny_parameters(), 33 + 18, "0"));  // no cooling power; hour 2 is the first cooling
  const RunOutcome o = run_gshe(w.path());
  EXPECT_EQ(o.status, 3);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err,
            "gshe: step 2: the heat pump's cooling power c_p is zero; its coefficient of performance is undefined\n");
  EXPECT_EQ(records_of("total_pipe_energy.txt", w.read("total_pipe_energy.txt")).size(), 2u);
  EXPECT_EQ(records_of("temp_line_plots.txt", w.read("temp_line_plots.txt")).size(), 4u + 3u);  // times 0, 1, 2
  EXPECT_EQ(records_of("temp_contour_plots.txt", w.read("temp_contour_plots.txt")).size(), 3u * (4 + tiny_nr));
  EXPECT_EQ(records_of("exiting_fluid_temp.txt", w.read("exiting_fluid_temp.txt")).size(), 1u);
  EXPECT_EQ(records_of("hourly_cop.txt", w.read("hourly_cop.txt")).size(), 1u);
}

// The six result files of w, positions.txt without its run records.
std::map<std::string, std::string> comparable_results(const TempFolder& w) {
  return test_support::comparable_results(w.path());
}

TEST(EndToEnd, ShorterSecondRunLeavesOnlyItsOwnRecords) {
  TempFolder reused, fresh;
  put_tiny_case(reused, tiny_parameters());
  ASSERT_EQ(run_gshe(reused.path()).status, 0);
  const auto shorter = with_record(tiny_parameters(), 2, "3");
  put_tiny_case(reused, shorter);
  put_tiny_case(fresh, shorter);
  ASSERT_EQ(run_gshe(reused.path()).status, 0);
  ASSERT_EQ(run_gshe(fresh.path()).status, 0);
  check_results(reused, tiny_nz, tiny_nr, 3, tiny_dt_hours);
  const auto a = comparable_results(reused);
  const auto b = comparable_results(fresh);
  for (const std::string& name : result_names) EXPECT_TRUE(a.at(name) == b.at(name)) << name;
}

// The benchmark tools' run (timed, with RunStats) writes what the program
// writes, and accounts every step and byte.
TEST(EndToEnd, TimedRunWritesTheSameResults) {
  TempFolder plain, timed;
  put_tiny_case(plain, tiny_parameters());
  put_tiny_case(timed, tiny_parameters());
  ASSERT_EQ(run_gshe(plain.path()).status, 0);
  RunStats stats;
  ASSERT_EQ(run(timed.path().string(), {}, &stats), 0);
  const auto a = comparable_results(plain);
  const auto b = comparable_results(timed);
  for (const std::string& name : result_names) EXPECT_TRUE(a.at(name) == b.at(name)) << name;
  EXPECT_EQ(stats.steps, 8);
  EXPECT_GE(stats.sweep_pairs, stats.steps);
  EXPECT_GE(stats.max_sweep_pairs, 1);
  EXPECT_LE(stats.sweep_pairs, std::int64_t(stats.steps) * stats.max_sweep_pairs);
  EXPECT_GT(stats.solver_seconds, 0);
  EXPECT_GT(stats.records_seconds, 0);
  std::uint64_t bytes = 0;
  for (const std::string& name : result_names) bytes += timed.read(name).size();
  EXPECT_EQ(stats.bytes_written, bytes);
}

// ---------------------------------------------------------------------------
// Prescribed loops: the small case with a loop file and no building files.

const std::string entering_name = "entering_fluid_temp.txt";

// The small case's parameter file and the loop file `name` of one value a line.
void put_prescribed_case(const TempFolder& w, const std::vector<std::string>& parameters, const std::string& name,
                         const std::vector<std::string>& hours) {
  std::string text;
  for (std::size_t n = 0; n < parameters.size(); ++n) text += parameters[n] + "\n";
  w.write("input_gshe.txt", text);
  text.clear();
  for (const std::string& h : hours) text += h + "\r\n";
  w.write(name, text);
}

std::vector<double> numbers_in(const std::vector<std::string>& records) {
  std::vector<double> values;
  for (const std::string& r : records) values.push_back(number(r));
  return values;
}

// The three building files are neither needed nor made; the COP record says "no heat pump".
void expect_no_heat_pump(const TempFolder& w, const std::vector<std::string>& cop) {
  for (const char* name : {"input_building_heat_loads.txt", "insidehumidity.txt", "insidedrybulb.txt"})
    EXPECT_FALSE(fs::exists(w.path(name))) << name;
  for (const std::string& r : cop) EXPECT_EQ(r, "          0.000000000");
}

TEST(PrescribedLoops, InletTemperatureEntersEachStepAsGiven) {
  TempFolder w;
  // two-hour steps take the mean of two hours; the hours after the fifth step are never read
  // (0 C is a temperature like any other)
  const std::vector<std::string> hours = {"14", "16", "20", "20", "-3.25", "-2.75", "0.5", "-0.5", "31", "33.5",
                                          "not read", ""};
  const double steps_in[] = {15, 20, -3, 0, 32.25};
  const int steps = 5;
  put_prescribed_case(w, with_record(with_record(tiny_parameters(), 1, "7200"), 2, "5"), "tin.txt", hours);
  const std::string loop_file = w.read("tin.txt");
  const RunOutcome o = run_gshe(w.path(), {"--loop", "inlet-temperature=tin.txt"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out + o.err, "");
  auto files = check_results(w, tiny_nz, tiny_nr, steps, 2.0);
  expect_no_heat_pump(w, files["hourly_cop.txt"]);
  EXPECT_EQ(w.read("tin.txt"), loop_file);
  const auto entering = records_of(entering_name, w.read(entering_name));
  ASSERT_EQ(entering.size(), std::size_t(steps));
  const std::size_t dump = 4 + tiny_nr;
  const auto& contour = files["temp_contour_plots.txt"];
  for (int k = 1; k <= steps; ++k) {
    SCOPED_TRACE("step " + std::to_string(k));
    char text[32];
    std::snprintf(text, sizeof text, " %20.9f", steps_in[k - 1]);
    EXPECT_EQ(entering[std::size_t(k - 1)], text);
    // the inlet column of the dump after step k: every fluid row and the centreline
    for (int j = 1; j <= tiny_n_id - 1; ++j) {
      const std::size_t row = std::size_t(k) * dump + 4 + std::size_t(tiny_nr - j);
      ASSERT_LT(row, contour.size());
      EXPECT_EQ(dump_value(contour[row], 0), steps_in[k - 1]) << "j = " << j;
    }
  }
}

// The rate every step is m cp (entering - exiting) with the loop's own
// capacity rate, the one the small case's comment derives by hand; the
// entering temperatures found, prescribed in a second run, give the same
// exiting temperatures.
TEST(PrescribedLoops, HeatRateIsDeliveredWithinTheStep) {
  TempFolder w;
  const std::vector<std::string> hours = {"500", "1500", "1500", "0", "-800", "2500", "2500", "100"};
  put_prescribed_case(w, tiny_parameters(), "q.txt", hours);
  const RunOutcome o = run_gshe(w.path(), {"--loop=heat-rate=q.txt"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out + o.err, "");
  const int steps = 8;
  auto files = check_results(w, tiny_nz, tiny_nr, steps, tiny_dt_hours);
  expect_no_heat_pump(w, files["hourly_cop.txt"]);
  const std::vector<double> in = numbers_in(records_of(entering_name, w.read(entering_name)));
  const std::vector<double> out = numbers_in(files["exiting_fluid_temp.txt"]);
  ASSERT_EQ(in.size(), std::size_t(steps));
  // the capacity rate from the step of the largest rate, then every step against it
  const double mcp = 2500 / (in[5] - out[5]);
  EXPECT_NEAR(mcp, tiny_mcp, 0.05);
  const int n = tiny_n_id - 2;
  const double u = std::numeric_limits<real>::epsilon() / 2;
  double largest = tiny_earth;
  for (int k = 0; k < steps; ++k) largest = std::max({largest, std::fabs(in[k]), std::fabs(out[k])});
  for (int k = 0; k < steps; ++k) {
    const double shift = std::fabs(in[k] - (k == 0 ? 10.0 : in[k - 1]));  // from record 32, then the last step's
    // the superposition's rounding, and the records' nine decimals
    const double tolerance = mcp * ((n + 3) * u * (largest + shift) + 2 * 5e-10);
    EXPECT_NEAR(mcp * (in[k] - out[k]), std::stod(hours[std::size_t(k)]), tolerance) << "step " << k + 1;
  }

  TempFolder direct;
  std::vector<std::string> entering;
  for (double t : in) entering.push_back(std::to_string(t));
  put_prescribed_case(direct, tiny_parameters(), "tin.txt", entering);
  ASSERT_EQ(run_gshe(direct.path(), {"--loop", "inlet-temperature=tin.txt"}).status, 0);
  const std::vector<double> direct_out = numbers_in(records_of("x", direct.read("exiting_fluid_temp.txt")));
  ASSERT_EQ(direct_out.size(), std::size_t(steps));
  for (int k = 0; k < steps; ++k) {
    // the entering temperature as written (9 decimals), the solver's 1e-6 K per
    // solve and the outlet's rounding, in both runs
    const double shift = std::fabs(in[k] - (k == 0 ? 10.0 : in[k - 1]));
    const double apart = 1e-9 + double(convergence_tolerance) * (1 + shift) + 2 * (n + 1) * u * largest;
    EXPECT_NEAR(direct_out[k], out[k], apart) << "step " << k + 1;
  }
}

TEST(PrescribedLoops, LoopFileFaultsStopTheRun) {
  const struct {
    std::vector<std::string> hours;
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"100", "200"}, {"--loop", "heat-rate=q.txt"},
       "gshe: q.txt (channel 5), record 3 (heat rate of hour 3): the file ends after 2 values; the run's 8 steps of "
       "1 h need 8\n"},
      {{"5", "5", "5", "x"}, {"--loop", "inlet-temperature=q.txt"},
       "gshe: q.txt (channel 5), record 4 (entering temperature of hour 4): expected a number, found \"x\"\n"},
      {{"1"}, {"--loop", "heat-rate=none.txt"},
       "gshe: cannot open none.txt (channel 5): No such file or directory\n"},
      {{"20", "100.5"}, {"--loop", "inlet-temperature=q.txt"},
       "gshe: q.txt (channel 5), record 2 (entering temperature of hour 2): 100.5 is not allowed: a value from -40 "
       "to 100 degrees C is needed, the liquid range the pipe model holds\n"},
      {{"1000", "1e7", "0", "0", "0", "0", "0", "0"}, {"--loop", "heat-rate=q.txt"}, ""},  // 1e7 W: far beyond
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    TempFolder w;
    put_prescribed_case(w, tiny_parameters(), "q.txt", c.hours);
    const RunOutcome o = run_gshe(w.path(), c.args);
    EXPECT_EQ(o.status, 3);
    if (!c.message.empty()) {
      EXPECT_EQ(o.err, c.message);
    } else {
      EXPECT_EQ(o.err.rfind("gshe: step 2: the entering fluid temperature that gives the fluid the heat rate of 1e+07 W "
                            "is ", 0), 0u) << o.err;
      EXPECT_NE(o.err.find("outside -40 to 100 degrees C"), std::string::npos) << o.err;
    }
  }
}

// --energy-balance adds one record a step and changes no other byte; the
// balance closes within what its own last column allows.
TEST(EndToEnd, EnergyBalanceIsOneMoreFile) {
  TempFolder plain, audited;
  put_tiny_case(plain, tiny_parameters());
  put_tiny_case(audited, tiny_parameters());
  ASSERT_EQ(run_gshe(plain.path()).status, 0);
  const RunOutcome o = run_gshe(audited.path(), {"--energy-balance"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(comparable_results(plain) == comparable_results(audited));
  const auto records = records_of("energy_balance.txt", audited.read("energy_balance.txt"));
  ASSERT_EQ(records.size(), 8u);
  const double u = std::numeric_limits<real>::epsilon() / 2;
  for (const std::string& r : records) {
    ASSERT_EQ(r.size(), 1u + 7 * 16) << r;
    double v[7];
    for (int k = 0; k < 7; ++k) v[k] = number(r.substr(std::size_t(1 + 16 * k), 16));
    EXPECT_NEAR(v[0] - v[1] - v[2] - v[3], v[4], 1e-7 * (std::fabs(v[0]) + std::fabs(v[1]) + std::fabs(v[2]))) << r;
    // the solver's tolerance and the rounding of fields below 20 C, over the equations' scale
    EXPECT_LE(std::fabs(v[4]), v[5] * (double(convergence_tolerance) + 16 * u * 20)) << r;
  }
}

// --wall-series adds its file and changes no other byte; its fluid columns
// are the step's entering and exiting temperatures of the other files, and
// in a heated pipe the temperatures fall outwards: fluid, grout, borehole
// wall, near earth, the ground far away.
TEST(EndToEnd, WallSeriesIsOneMoreFile) {
  const std::vector<std::string> rates(8, "2000");
  TempFolder plain, series;
  put_prescribed_case(plain, tiny_parameters(), "loop.txt", rates);
  put_prescribed_case(series, tiny_parameters(), "loop.txt", rates);
  ASSERT_EQ(run_gshe(plain.path(), {"--loop", "heat-rate=loop.txt"}).status, 0);
  const RunOutcome o = run_gshe(series.path(), {"--loop", "heat-rate=loop.txt", "--wall-series"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(comparable_results(plain) == comparable_results(series));
  EXPECT_EQ(read_file(plain.path(entering_name)), read_file(series.path(entering_name)));

  const auto records = records_of("wall_series.txt", series.read("wall_series.txt"));
  ASSERT_EQ(records.size(), 2u + 8u);
  EXPECT_EQ(records[0].rfind(" Wall depths = ", 0), 0u) << records[0];
  // the tiny case's two earth nodes lie at about 0.2 and 0.7 m: the near earth is one of them
  ASSERT_EQ(records[1].rfind(" Near-earth radius = ", 0), 0u) << records[1];
  const double radius = number(records[1].substr(21, 10));
  EXPECT_GT(radius, 0.033) << records[1];
  EXPECT_LT(radius, 1.033) << records[1];
  const std::vector<double> in = numbers_in(records_of(entering_name, series.read(entering_name)));
  const std::vector<double> out = numbers_in(records_of("x", series.read("exiting_fluid_temp.txt")));
  for (std::size_t k = 2; k < records.size(); ++k) {
    const std::string& r = records[k];
    ASSERT_EQ(r.size(), 1u + 13 + 10 * 11) << r;
    double v[10];
    for (int c = 0; c < 10; ++c) v[c] = number(r.substr(std::size_t(14 + 11 * c), 11));
    EXPECT_EQ(number(r.substr(1, 13)), 1.5 * double(k - 1)) << r;  // hours at the step's end (steps of 5400 s)
    EXPECT_NEAR(v[0], in[k - 2], 1e-5) << r;
    EXPECT_NEAR(v[1], out[k - 2], 1e-5) << r;
    EXPECT_NEAR(v[2], 0.5 * (v[0] + v[1]), 1e-5) << r;
    const double ground = 10;  // the tiny case's undisturbed ground, C
    EXPECT_LT(v[8], v[3]) << r;  // the heated fluid is warmer than the grout ...
    for (int c = 4; c < 8; ++c) {
      EXPECT_LT(v[c], v[8]) << r;  // ... the grout than the wall ...
      EXPECT_GT(v[c], v[9]) << r;  // ... the wall than the near earth ...
    }
    EXPECT_GE(v[9], ground) << r;  // ... and that than the ground far away
  }
}

// The loop file is an input like the others: a result file named as the
// loop file is refused before anything is written, and the file is left as it was.
TEST(PrescribedLoops, ResultFileAsTheLoopFileIsRefused) {
  TempFolder w;
  const std::vector<std::string> rates(8, "1000");
  put_prescribed_case(w, tiny_parameters(), "exiting_fluid_temp.txt", rates);
  const std::string before = w.read("exiting_fluid_temp.txt");
  const RunOutcome o = run_gshe(w.path(), {"--loop", "heat-rate=exiting_fluid_temp.txt"});
  EXPECT_EQ(o.status, 3);
  EXPECT_EQ(o.err, "gshe: cannot open exiting_fluid_temp.txt (channel 16): it is the same file as "
                   "exiting_fluid_temp.txt (channel 5)\n");
  EXPECT_EQ(w.read("exiting_fluid_temp.txt"), before);
}

TEST(PrescribedLoops, ExplicitHeatPumpIsThePlainRun) {
  TempFolder plain, chosen;
  put_tiny_case(plain, tiny_parameters());
  put_tiny_case(chosen, tiny_parameters());
  ASSERT_EQ(run_gshe(plain.path()).status, 0);
  ASSERT_EQ(run_gshe(chosen.path(), {"--loop", "heat-pump"}).status, 0);
  EXPECT_TRUE(comparable_results(plain) == comparable_results(chosen));
  EXPECT_FALSE(fs::exists(chosen.path(entering_name)));
}

// A prescribed loop's run names its kind and file in loop_model.txt under the
// run header of positions.txt, so a reader can tell that the file is this
// run's; a run with the heat pump leaves a loop_model.txt of an earlier run
// as it was, for the header to tell apart.
TEST(PrescribedLoops, RunRecordsItsLoopKind) {
  const std::vector<std::string> hours(8, "20");
  const struct {
    std::vector<std::string> args;
    std::string kind;  // "" for the heat pump
    std::string file;
  } cases[] = {
      {{"--loop", "inlet-temperature=tin.txt"}, "inlet-temperature", "tin.txt"},
      {{"--loop=heat-rate=./tin.txt"}, "heat-rate", "./tin.txt"},
      {{}, "", ""},
      {{"--loop", "heat-pump"}, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? std::string("no option") : c.args.back());
    TempFolder w;
    if (c.kind.empty()) {
      put_tiny_case(w, tiny_parameters());
      w.write("loop_model.txt", "an earlier run's\r\n");
    } else {
      put_prescribed_case(w, tiny_parameters(), "tin.txt", hours);
    }
    const RunOutcome o = run_gshe(w.path(), c.args);
    ASSERT_EQ(o.status, 0) << o.err;
    if (c.kind.empty()) {
      EXPECT_EQ(w.read("loop_model.txt"), "an earlier run's\r\n");
      continue;
    }
    const std::string positions = w.read("positions.txt");
    const std::string header = positions.substr(0, positions.find("\r\n") + 2);
    EXPECT_EQ(header.rfind(" Date: ", 0), 0u) << header;
    EXPECT_EQ(w.read("loop_model.txt"), header + c.kind + "\r\n" + c.file + "\r\n");
  }
}

// ---------------------------------------------------------------------------
// The heat pump within its step. The small case's flat curves make the heat
// of a step a constant of its load: the fluid must re-enter in step k at its
// own exit of step k plus q_k / C.

// W given to the fluid by the small case's heat pump for a load (W) of one hour a step.
double flat_heat(double load) {
  if (load > 0) return -(load - load / heating_cop);
  if (load < 0) return -(load / cooling_cop + load);
  return 0;
}

// How far a same-step run's records may lie from the balance: the fixed
// point's residual, the rounding of the moved field's outlet and of the
// entering temperature, and the records' nine decimals.
double same_step_slack(const std::vector<double>& in, const std::vector<double>& out, double start) {
  const double u = std::numeric_limits<real>::epsilon() / 2;
  const int n = tiny_n_id - 2;
  double largest = start, shift = 0;
  for (std::size_t k = 0; k < in.size(); ++k) {
    largest = std::max({largest, std::fabs(in[k]), std::fabs(out[k])});
    shift = std::max(shift, std::fabs(in[k] - (k == 0 ? start : in[k - 1])));
  }
  return fixed_point_tolerance + (n + 3) * u * (largest + shift) + u * largest + 1e-9;
}

// A fifth of the small case's loads: the 20 m pipe returns within one step
// only a small part of a change of its entering temperature, and the whole
// 4000 W of heating would need a loop below -40 C.
void put_light_loads(const TempFolder& w) {
  std::string loads;
  for (int h = 0; h < 8760; ++h) loads += std::to_string(load_cycle[h % 8] / 5) + "\n";
  w.write("input_building_heat_loads.txt", loads);
}

TEST(SameStepLoop, HeatReachesTheFluidWithinItsStep) {
  TempFolder w;
  put_tiny_case(w, tiny_parameters());
  put_light_loads(w);
  const RunOutcome o = run_gshe(w.path(), {"--loop", "heat-pump-same-step"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out + o.err, "");
  const int steps = 8;
  auto files = check_results(w, tiny_nz, tiny_nr, steps, tiny_dt_hours);
  const std::vector<double> in = numbers_in(records_of(entering_name, w.read(entering_name)));
  const std::vector<double> out = numbers_in(files["exiting_fluid_temp.txt"]);
  const std::vector<double> cop = numbers_in(files["hourly_cop.txt"]);
  ASSERT_EQ(in.size(), std::size_t(steps));
  // a step of 1.5 h takes one hour of data: step k has a fifth of
  // load_cycle[k - 1]; the capacity rate from the step of the largest heat
  // (6, cooling 600 W)
  const double mcp = flat_heat(load_cycle[5] / 5) / (in[5] - out[5]);
  EXPECT_NEAR(mcp, tiny_mcp, 0.05);
  // the reference step's own slack enters every other step's once more
  const double apart = 2 * same_step_slack(in, out, tiny_earth);
  for (int k = 0; k < steps; ++k) {
    SCOPED_TRACE("step " + std::to_string(k + 1));
    const double load = load_cycle[k] / 5;
    EXPECT_NEAR(cop[k], load > 0 ? heating_cop : load < 0 ? cooling_cop : 30, 1e-6);
    EXPECT_NEAR(in[k] - out[k], flat_heat(load) / mcp, apart);
  }
}

// Cooling a pipe in ground at 42 C: rejecting 3211 W (2500 W of load at COP
// 3.5145) sends the fluid out above 43.33 C, where the heat pump rejects
// nothing, and without it the fluid leaves below. The step holds the exit at
// 43.33 C and the fluid takes part of the heat, between none and the whole;
// the step is recorded out of range, its load unmet.
TEST(SameStepLoop, CoolingAcrossTheHeatPumpsLimitHoldsTheExitThere) {
  TempFolder w;
  put_tiny_case(w, with_record(with_record(tiny_parameters(), 32, "42"), 33, "42"));
  std::string loads;
  for (int h = 0; h < 8760; ++h) loads += "-2500\n";
  w.write("input_building_heat_loads.txt", loads);
  const RunOutcome o = run_gshe(w.path(), {"--loop", "heat-pump-same-step"});
  ASSERT_EQ(o.status, 0) << o.err;
  const std::vector<double> in = numbers_in(records_of(entering_name, w.read(entering_name)));
  const std::vector<double> out = numbers_in(records_of("x", w.read("exiting_fluid_temp.txt")));
  const std::vector<double> cop = numbers_in(records_of("x", w.read("hourly_cop.txt")));
  ASSERT_EQ(in.size(), 8u);
  const double apart = same_step_slack(in, out, 42) + switch_width;
  for (std::size_t k = 0; k < in.size(); ++k) {
    SCOPED_TRACE("step " + std::to_string(k + 1));
    EXPECT_NEAR(out[k], 43.33, apart);
    EXPECT_EQ(cop[k], -1);
    EXPECT_GT(in[k] - out[k], 0);
    EXPECT_LT(in[k] - out[k], flat_heat(-2500) / tiny_mcp);
  }
}

// Curves that follow the fluid's temperature (heating capacity +500 Btu/h
// per K, cooling capacity -300 Btu/h per K): the heat rate that the
// same-step run gave the fluid, C (entering - exiting) each step, fed to a
// heat-rate run, gives the same run. In double precision, where the two
// runs' solves start from the same fields to round-off.
TEST(SameStepLoop, IsAHeatRateRunFedItsOwnHeat) {
  const std::vector<std::string> parameters =
      with_record(with_record(tiny_parameters(), 33 + 26, "500"), 33 + 8, "-300");
  const std::vector<std::string> double_precision = {"--precision", "double"};
  TempFolder same, probe, fed;
  put_tiny_case(same, parameters);
  std::vector<std::string> args = {"--loop", "heat-pump-same-step"};
  args.insert(args.end(), double_precision.begin(), double_precision.end());
  const RunOutcome o = run_gshe(same.path(), args);
  ASSERT_EQ(o.status, 0) << o.err;
  const std::vector<double> in = numbers_in(records_of(entering_name, same.read(entering_name)));
  const std::vector<double> out = numbers_in(records_of("x", same.read("exiting_fluid_temp.txt")));
  const std::vector<double> cop = numbers_in(records_of("x", same.read("hourly_cop.txt")));
  ASSERT_EQ(in.size(), 8u);
  EXPECT_GT(std::fabs(cop[0] - cop[3]), 0.01) << "the heating COP follows the fluid";

  // the loop's capacity rate, from a step given 1000 W
  put_prescribed_case(probe, parameters, "q.txt", std::vector<std::string>(8, "1000"));
  args = {"--loop", "heat-rate=q.txt"};
  args.insert(args.end(), double_precision.begin(), double_precision.end());
  ASSERT_EQ(run_gshe(probe.path(), args).status, 0);
  const double mcp = 1000 / (numbers_in(records_of("x", probe.read(entering_name)))[0] -
                             numbers_in(records_of("x", probe.read("exiting_fluid_temp.txt")))[0]);
  std::vector<std::string> rates;
  for (std::size_t k = 0; k < in.size(); ++k) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", mcp * (in[k] - out[k]));
    rates.push_back(text);
  }
  put_prescribed_case(fed, parameters, "q.txt", rates);
  const RunOutcome f = run_gshe(fed.path(), args);
  ASSERT_EQ(f.status, 0) << f.err;
  const std::vector<double> fed_in = numbers_in(records_of("x", fed.read(entering_name)));
  const std::vector<double> fed_out = numbers_in(records_of("x", fed.read("exiting_fluid_temp.txt")));
  ASSERT_EQ(fed_out.size(), out.size());
  for (std::size_t k = 0; k < out.size(); ++k) {
    EXPECT_NEAR(fed_out[k], out[k], fixed_point_tolerance) << "step " << k + 1;
    EXPECT_NEAR(fed_in[k], in[k], fixed_point_tolerance) << "step " << k + 1;
  }
}

TEST(EndToEnd, FineAxialGridDumpsEveryValue) {
  const int nz = 152;  // 150 axial control volumes: rows of 9 + 9 x 152 = 1377 characters
  TempFolder w;
  put_tiny_case(w, with_record(with_record(tiny_parameters(), 8, "150"), 2, "1"));
  const RunOutcome o = run_gshe(w.path());
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out + o.err, "");
  const auto files = check_results(w, nz, tiny_nr, 1, tiny_dt_hours);
  const auto& contour = files.at("temp_contour_plots.txt");
  const std::size_t dump = 4 + tiny_nr;
  ASSERT_EQ(contour.size(), 2 * dump);
  for (std::size_t k = 0; k < 2; ++k) {
    SCOPED_TRACE("dump " + std::to_string(k));
    const std::string& positions = contour[k * dump + 3];
    EXPECT_EQ(positions.substr(0, 9), "      152");
    double previous = -1;
    for (int i = 0; i < nz; ++i) {
      const double z = dump_value(positions, i);
      EXPECT_GT(z, previous) << "node " << i + 1;
      previous = z;
    }
    EXPECT_EQ(dump_value(positions, 0), 0.0);
    EXPECT_EQ(dump_value(positions, nz - 1), 20.0);
    for (std::size_t row = 4; row < dump; ++row) {
      const std::string& temps = contour[k * dump + row];
      for (int i = 0; i < nz; ++i) {
        const double t = dump_value(temps, i);
        if (k == 0) {
          EXPECT_EQ(t, tiny_earth) << "row " << row << " node " << i + 1;  // the initial field is uniform
        } else {
          EXPECT_TRUE(t > 0 && t < 2 * tiny_earth) << "row " << row << " node " << i + 1 << ": " << t;
        }
      }
    }
  }
}

// A dump schedule changes the dump file alone: it holds the plain run's dumps
// of the chosen steps, byte for byte, and nothing of the earlier run in the
// folder (here a plain run, dumps of every step); the other files are the
// plain run's.
TEST(EndToEnd, DumpScheduleChangesOnlyTheDumpFile) {
  TempFolder plain;
  put_tiny_case(plain, tiny_parameters());
  ASSERT_EQ(run_gshe(plain.path()).status, 0);
  const std::string all_dumps = plain.read("temp_contour_plots.txt");
  const auto records = records_of("temp_contour_plots.txt", all_dumps);
  const std::size_t dump = 4 + tiny_nr;
  ASSERT_EQ(records.size(), 9 * dump);
  const auto dumps_of = [&](const std::vector<int>& steps) {
    std::string text;
    for (const int k : steps) {
      for (std::size_t row = 0; row < dump; ++row) text += records[std::size_t(k) * dump + row] + "\r\n";
    }
    return text;
  };
  ASSERT_EQ(dumps_of({0, 1, 2, 3, 4, 5, 6, 7, 8}), all_dumps);

  const struct {
    std::string schedule;
    std::vector<int> steps;  // of 1.5 hours each
  } cases[] = {
      {"none", {}},
      {"every=3", {0, 3, 6}},
      {"hours=3,7.4,100", {0, 2, 5}},  // 3 h ends step 2, 7.4 h lies in step 5, 100 h after the run
      {"all", {0, 1, 2, 3, 4, 5, 6, 7, 8}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.schedule);
    TempFolder w;
    put_tiny_case(w, tiny_parameters());
    ASSERT_EQ(run_gshe(w.path()).status, 0);
    const RunOutcome o = run_gshe(w.path(), {"--dumps", c.schedule});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out + o.err, "");
    EXPECT_TRUE(w.read("temp_contour_plots.txt") == dumps_of(c.steps));
    const auto got = comparable_results(w);
    const auto want = comparable_results(plain);
    for (const std::string& name : result_names) {
      if (name != "temp_contour_plots.txt") {
        EXPECT_TRUE(got.at(name) == want.at(name)) << name;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// The bundled example as the fixture was made from it (its inputs then, kept in
// tests/fixtures/example_inputs) cut to its first 48 hourly steps, against the results
// in tests/fixtures/example_48h (single precision; see its README for how they
// were checked) and example_48h_double (--precision double).

TEST(ExampleSlice, First48HoursMatchTheCheckedResults) {
  const fs::path example = fs::path(GSHE_SOURCE_DIR) / "tests" / "fixtures" / "example_inputs";
  const fs::path fixtures = fs::path(GSHE_SOURCE_DIR) / "tests" / "fixtures";
  const std::string default_fixture = std::is_same_v<real, double> ? "example_48h_double" : "example_48h";
  const struct {
    std::vector<std::string> args;
    std::string fixture;
  } cases[] = {
      {{}, default_fixture},
      {{"--precision", "single"}, "example_48h"},
      {{"--precision=double"}, "example_48h_double"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "no options" : c.args.back());
    TempFolder w;
    for (const std::string& name : input_names) w.write(name, read_file(example / name));
    // record 2 (nt) is the second line: its value becomes 48, its note stays
    std::string parameters = w.read("input_gshe.txt");
    const std::size_t line2 = parameters.find('\n') + 1;
    ASSERT_EQ(parameters.compare(line2, 4, "8760"), 0) << "the example is no longer a one-year run";
    parameters.replace(line2, 4, "48  ");
    w.write("input_gshe.txt", parameters);

    const RunOutcome o = run_gshe(w.path(), c.args);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out + o.err, "");
    check_results(w, 32, 44, 48, 1.0);  // 30 + 2 axial and 42 + 2 radial nodes

    const auto got = comparable_results(w);
    for (const std::string& name : result_names) {
      std::string want = read_file(fixtures / c.fixture / name);
      if (name == "positions.txt") want = without_run_records(want);
      EXPECT_TRUE(got.at(name) == want) << name << " differs from " << (fixtures / c.fixture / name).string();
    }
  }
}

}  // namespace
}  // namespace gshe
