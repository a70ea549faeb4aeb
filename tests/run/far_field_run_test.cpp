// The far field of the line-source kind in the run: what the steps set on the
// far-field boundary, against the plain superposition of the wall heat the
// run itself reports.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "files/file_set.hpp"
#include "model/far_field.hpp"
#include "model/line_source.hpp"
#include "run/simulation.hpp"
#include "solver/heat_flux.hpp"
#include "support/example_folder.hpp"
#include "support/result_bytes.hpp"
#include "support/run_gshe.hpp"
#include "support/temp_folder.hpp"

namespace gshe {
namespace {

using test_support::read_file;
using test_support::Workdir;

// 150 days of the example on a far field at 3 m: after each step the boundary
// holds the undisturbed temperature plus the plain superposition of the
// steps' wall heat into the ground, per metre, on the ring response of a
// 2 x 2 field. The run sums day blocks older than R^2/alpha (103 days);
// they differ from the plain sum by well under 1 mK.
TEST(FarFieldRun, BoundaryFollowsTheWallHeatHistory) {
  Workdir w(std::to_string(24 * 150));
  w.set_record("input_gshe.txt", 7, "3.0");  // earth out to the far field, m
  RunOptions options;
  options.dumps = parse_dump_request("none").request;
  const ParsedFarField far = parse_far_field("line-source,depth=3,field=2x2,spacing=7");
  ASSERT_EQ(far.error, "");
  options.far_field = far.choice;
  FileSet files(w.dir().string(), result_buffer_bytes, options.results);
  files.open_files();
  Simulation sim(files, options);
  const Model& m = sim.model();
  const Grid& g = m.grid;
  const real undisturbed = m.boundary.temp_north(1);
  const std::vector<double> response = ring_step_response(
      {{100.0, 3.0}, double(g.r(g.nr)), 2.0, 2.0 / (2200.0 * 900.0), 3600.0, 24 * 150, field_neighbours({0, 7, 0, 7}, {0, 0, 7, 7})});
  std::vector<double> history;
  Line qflux(g.nz);
  double largest = 0;
  while (sim.more_steps()) {
    sim.step();
    const double wall = heat_flux(g, sim.model().conductances, sim.model().temp, qflux);
    history.push_back(-wall / 100.0);
    if (!sim.more_steps()) break;
    const double expected = double(undisturbed) + exact_history_rise(response, history);
    for (int i = 1; i <= g.nz; ++i) ASSERT_NEAR(m.boundary.temp_north(i), expected, 5e-4) << sim.steps_done();
    largest = std::max(largest, std::fabs(expected - double(undisturbed)));
  }
  // January: heat is drawn from the ground, and the far field at 3 m has felt it.
  EXPECT_LT(history.back(), 0);
  EXPECT_GT(largest, 0.01);
}

// A neighbour within the far-field radius would lie in the grid: refused, one line.
TEST(FarFieldRun, NeighbourWithinTheFarFieldIsRefused) {
  if (test_support::gshe_binary == nullptr) GTEST_SKIP() << "the program is not part of this build";
  Workdir w;
  const test_support::RunOutcome out =
      test_support::run_gshe(w.dir(), {"--far-field", "line-source,depth=2,field=2x1,spacing=4"});
  EXPECT_EQ(out.status, 3);
  EXPECT_NE(out.err.find("within the far-field radius"), std::string::npos) << out.err;
  EXPECT_EQ(std::count(out.err.begin(), out.err.end(), '\n'), 1) << out.err;
}

// The shares of a field's loads. The runs are 48 hours of the example on a
// far field at 3 m, its neighbours 8 m apart.
const std::string field_earth = "3.0";
std::string far_field_of(const std::string& layout, bool per_borehole) {
  return "line-source,depth=4," + layout + (per_borehole ? ",loads=borehole" : "");
}

// The loads file with every hour's load times `factor`, written so that the
// reader takes it through a double (decimal point and exponent).
std::vector<std::string> scaled_loads(const Workdir& w, double factor) {
  std::vector<std::string> lines;
  for (const std::string& line : w.lines("input_building_heat_loads.txt")) {
    if (line.empty()) continue;
    char text[64];
    std::snprintf(text, sizeof text, "%.17e", std::stod(line) * factor);
    lines.emplace_back(text);
  }
  return lines;
}

// A field of N boreholes whose loads file holds N times one borehole's loads
// runs byte for byte as the field whose file holds one borehole's
// (loads=borehole), when dividing by N is exact: N a power of two. A single
// borehole is a share of one, with or without the sub-option.
TEST(FieldLoads, ShareOfPowerOfTwoFieldIsTheBoreholesRun) {
  if (test_support::gshe_binary == nullptr) GTEST_SKIP() << "the program is not part of this build";
  const struct {
    std::string layout;
    double factor;
  } cases[] = {{"field=2x2,spacing=8", 4}, {"field=4x2,spacing=8", 8}, {"field=1x1,spacing=8", 1}};
  for (const auto& c : cases) {
    Workdir whole("48"), borehole("48");
    for (const Workdir* w : {&whole, &borehole}) w->set_record("input_gshe.txt", 7, field_earth);
    whole.write_lines("input_building_heat_loads.txt", scaled_loads(whole, c.factor));
    const test_support::RunOutcome a =
        test_support::run_gshe(whole.dir(), {"--far-field", far_field_of(c.layout, false)});
    const test_support::RunOutcome b =
        test_support::run_gshe(borehole.dir(), {"--far-field", far_field_of(c.layout, true)});
    ASSERT_EQ(a.status, 0) << c.layout << ": " << a.err;
    ASSERT_EQ(b.status, 0) << c.layout << ": " << b.err;
    const auto got = test_support::comparable_results(whole.dir());
    const auto want = test_support::comparable_results(borehole.dir());
    for (const auto& [name, bytes] : want) EXPECT_TRUE(got.at(name) == bytes) << c.layout << ": " << name << " differs";
  }
}

// Three boreholes share the loads: the modelled borehole's heat pump meets a
// third of each step's load. The first loaded step (hour 8, 2997.3 W of
// heating) leaves the pipe as in the run of loads=borehole, at the same COP
// (the curves depend on the fluid and the indoor state, not the load); the
// heat it takes from the fluid is (L/3) (1 - 1/COP), so the fluid enters
// step 9 at T_exit - (L/3) (1 - 1/COP) / (m cp), m cp the loop's capacity
// rate of the grid.
TEST(FieldLoads, FieldOfThreeMeetsAThirdOfTheLoad) {
  if (test_support::gshe_binary == nullptr) GTEST_SKIP() << "the program is not part of this build";
  Workdir field("10"), borehole("10");
  for (const Workdir* w : {&field, &borehole}) w->set_record("input_gshe.txt", 7, field_earth);
  const std::string layout = "field=3x1,spacing=8";
  for (const bool per_borehole : {false, true}) {
    const Workdir& w = per_borehole ? borehole : field;
    ASSERT_EQ(test_support::run_gshe(w.dir(), {"--wall-series", "--far-field", far_field_of(layout, per_borehole)}).status, 0);
  }

  const std::vector<std::string> loads = field.lines("input_building_heat_loads.txt");
  ASSERT_EQ(std::stod(loads.at(6)), 0.0);  // hour 7: no load, the runs alike up to here
  const double load = std::stod(loads.at(7));  // hour 8
  ASSERT_GT(load, 0);
  const auto step_value = [](const Workdir& w, const std::string& file, int step) {
    return std::stod(w.lines(file).at(std::size_t(step - 1)));
  };
  const auto entering = [](const Workdir& w, int step) {  // wall_series.txt: its header records, then per step the time, entering
    std::vector<double> temps;
    for (const std::string& line : w.lines("wall_series.txt")) {
      double time = 0, temp = 0;
      if (std::sscanf(line.c_str(), "%lf %lf", &time, &temp) == 2) temps.push_back(temp);
    }
    return temps.at(std::size_t(step - 1));
  };
  for (int step = 1; step <= 8; ++step) {
    EXPECT_EQ(field.lines("exiting_fluid_temp.txt").at(std::size_t(step - 1)),
              borehole.lines("exiting_fluid_temp.txt").at(std::size_t(step - 1))) << step;
    EXPECT_EQ(field.lines("hourly_cop.txt").at(std::size_t(step - 1)),
              borehole.lines("hourly_cop.txt").at(std::size_t(step - 1))) << step;
  }
  const double cop = step_value(field, "hourly_cop.txt", 8);
  const double exit8 = step_value(field, "exiting_fluid_temp.txt", 8);

  // The loop's capacity rate of this grid, as the run's set-up forms it.
  Workdir probe("1");
  probe.set_record("input_gshe.txt", 7, field_earth);
  RunOptions options;
  FileSet files(probe.dir().string(), result_buffer_bytes, options.results);
  files.open_files();
  Simulation sim(files, options);
  const double mcp = double(outlet_mixing_cup(sim.model()).capacity_rate);
  ASSERT_GT(mcp, 1900);

  const double share = load / 3 * (1 - 1 / cop);  // W taken from the fluid
  EXPECT_NEAR(entering(field, 9), exit8 - share / mcp, 2e-5);
  EXPECT_NEAR(entering(borehole, 9), exit8 - 3 * share / mcp, 2e-5);
  EXPECT_NE(field.lines("exiting_fluid_temp.txt").at(8), borehole.lines("exiting_fluid_temp.txt").at(8));
}

// A prescribed loop's file is the modelled borehole's: a field divides nothing.
TEST(FieldLoads, PrescribedLoopIsNotShared) {
  if (test_support::gshe_binary == nullptr) GTEST_SKIP() << "the program is not part of this build";
  Workdir field("6"), borehole("6");
  for (const Workdir* w : {&field, &borehole}) {
    w->set_record("input_gshe.txt", 7, field_earth);
    w->write("rate.txt", "3000\n3000\n3000\n-1500\n-1500\n-1500\n");
  }
  const std::string layout = "field=2x2,spacing=8";
  for (const bool per_borehole : {false, true}) {
    const Workdir& w = per_borehole ? borehole : field;
    const std::vector<std::string> args = {"--loop", "heat-rate=rate.txt", "--far-field", far_field_of(layout, per_borehole)};
    ASSERT_EQ(test_support::run_gshe(w.dir(), args).status, 0);
  }
  for (const std::string name : {"entering_fluid_temp.txt", "exiting_fluid_temp.txt", "total_pipe_energy.txt"})
    EXPECT_TRUE(field.lines(name) == borehole.lines(name)) << name;
}

// A file of boreholes is read in the run's own folder, as a loop file is:
// a batch of two members with different files gives each its run alone,
// byte for byte, and the file of that name in the folder the batch is
// started in (another field) is never read.
TEST(FieldFile, IsReadInEachRunsFolder) {
  if (test_support::gshe_binary == nullptr) GTEST_SKIP() << "the program is not part of this build";
  Workdir pair("24"), triple("24");
  for (const Workdir* w : {&pair, &triple}) w->set_record("input_gshe.txt", 7, field_earth);
  pair.write("bh.txt", "0 0\n8 0\n");
  triple.write("bh.txt", "# three in a row\n-7 0\n0 0\n7 0\n");
  const std::vector<std::string> options = {"--far-field", "line-source,depth=4,boreholes=bh.txt"};
  std::map<std::string, std::string> alone[2];
  const Workdir* members[2] = {&pair, &triple};
  for (int k = 0; k < 2; ++k) {
    const test_support::RunOutcome o = test_support::run_gshe(members[k]->dir(), options);
    ASSERT_EQ(o.status, 0) << o.err;
    alone[k] = test_support::comparable_results(members[k]->dir());
  }
  ASSERT_FALSE(alone[0] == alone[1]);  // the files make the runs differ

  test_support::TempFolder start("start");
  start.write("bh.txt", "0 0\n20 0\n0 20\n20 20\n");
  std::vector<std::string> args = options;
  args.insert(args.end(), {"--batch", pair.dir().string(), triple.dir().string()});
  const test_support::RunOutcome o = test_support::run_gshe(start.path(), args);
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out + o.err, "");
  for (int k = 0; k < 2; ++k) EXPECT_TRUE(test_support::comparable_results(members[k]->dir()) == alone[k]) << k;
}

// The file of boreholes is an input like the others: a result file that is
// it (by its name, through a link, or in another member of a batch) is
// refused before anything is written, and the file stays as it was.
TEST(FieldFile, ResultFileAsTheFieldFileIsRefused) {
  if (test_support::gshe_binary == nullptr) GTEST_SKIP() << "the program is not part of this build";
  const std::string positions = "0 0\n8 0\n";
  {
    Workdir w("4");
    w.write("exiting_fluid_temp.txt", positions);
    const test_support::RunOutcome o =
        test_support::run_gshe(w.dir(), {"--far-field", "line-source,depth=4,boreholes=exiting_fluid_temp.txt"});
    EXPECT_EQ(o.status, 3);
    EXPECT_EQ(o.err, "gshe: cannot open exiting_fluid_temp.txt (channel 16): it is the same file as "
                     "exiting_fluid_temp.txt (channel 6)\n");
    EXPECT_EQ(read_file(w.path("exiting_fluid_temp.txt")), positions);
  }
  {
    Workdir w("4");
    w.write("bh.txt", positions);
    std::filesystem::create_symlink("bh.txt", w.path("positions.txt"));
    const test_support::RunOutcome o =
        test_support::run_gshe(w.dir(), {"--far-field", "line-source,depth=4,boreholes=bh.txt"});
    EXPECT_EQ(o.status, 3);
    EXPECT_EQ(o.err, "gshe: cannot open positions.txt (channel 11): it is the same file as bh.txt (channel 6)\n");
    EXPECT_EQ(read_file(w.path("bh.txt")), positions);
  }
  {
    Workdir a("4"), b("4");
    for (const Workdir* w : {&a, &b}) w->set_record("input_gshe.txt", 7, field_earth);
    a.write("bh.txt", positions);
    std::filesystem::create_symlink(a.path("hourly_cop.txt"), b.path("bh.txt"));
    a.write("hourly_cop.txt", positions);
    const test_support::RunOutcome o = test_support::run_gshe(
        a.dir(), {"--far-field", "line-source,depth=4,boreholes=bh.txt", "--batch", a.dir().string(), b.dir().string()});
    EXPECT_EQ(o.status, 3);
    EXPECT_NE(o.err.find("cannot open hourly_cop.txt (channel 17): it is the same file as bh.txt (channel 6) of the "
                         "batch member " + b.dir().string()), std::string::npos) << o.err;
    EXPECT_EQ(read_file(a.path("hourly_cop.txt")), positions);
  }
}

// A file that is no field stops the run with one line naming it (and the
// line), exit status 3, as every input does; the usage is not printed.
TEST(FieldFile, FaultsStopTheRunInOneLine) {
  if (test_support::gshe_binary == nullptr) GTEST_SKIP() << "the program is not part of this build";
  const struct {
    const char* text;  // the file's text; nullptr: a folder of that name; "-": none
    std::string said;
  } cases[] = {
      {"0 0\n8 east\n", "gshe: line 2 of the borehole file \"bh.txt\" (channel 6) is not \"x y\" in metres\n"},
      {"# none\n", "gshe: the borehole file \"bh.txt\" (channel 6) names no borehole\n"},
      {"0 0\n8 0\n8 0\n", "gshe: line 3 of the borehole file \"bh.txt\" (channel 6) puts a borehole where line 2 has "
                          "one: two boreholes at one position\n"},
      {nullptr, "gshe: cannot open bh.txt (channel 6): Is a directory\n"},
      {"-", "gshe: cannot open bh.txt (channel 6): No such file or directory\n"},
  };
  for (const auto& c : cases) {
    Workdir w("4");
    w.set_record("input_gshe.txt", 7, field_earth);
    if (c.text == nullptr) {
      std::filesystem::create_directory(w.path("bh.txt"));
    } else if (std::string(c.text) != "-") {
      w.write("bh.txt", c.text);
    }
    const test_support::RunOutcome o =
        test_support::run_gshe(w.dir(), {"--far-field", "line-source,depth=4,boreholes=bh.txt"});
    EXPECT_EQ(o.status, 3) << c.said;
    EXPECT_EQ(o.err, c.said);
  }
}

}  // namespace
}  // namespace gshe
