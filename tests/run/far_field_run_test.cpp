// The far field of the line-source kind in the run: what the steps set on the
// far-field boundary, against the plain superposition of the wall heat the
// run itself reports.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "files/file_set.hpp"
#include "model/far_field.hpp"
#include "model/line_source.hpp"
#include "run/simulation.hpp"
#include "solver/heat_flux.hpp"
#include "support/example_folder.hpp"
#include "support/run_gshe.hpp"

namespace gshe {
namespace {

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

}  // namespace
}  // namespace gshe
