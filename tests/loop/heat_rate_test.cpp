#include "loop/heat_rate.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "common/error.hpp"
#include "input/parameter_file.hpp"
#include "solver/heat_balance.hpp"
#include "solver/solver.hpp"
#include "support/sound_parameters.hpp"

namespace gshe {
namespace {

using test_support::sound_parameters;

// ---------------------------------------------------------------------------
// The heat rate within the step, on the sound case (100 m, 32 x 36 nodes).

// Largest magnitude of a node temperature.
real largest_magnitude(const Field& t) {
  real m = 0;
  for (std::size_t k = 0; k < t.size(); ++k) m = std::max(m, std::fabs(t.data()[k]));
  return m;
}

// The response to the entering temperature lies between the inlet's 1 and the
// others' 0 (the scheme's maximum principle), and so does the share leaving.
TEST(HeatRate, ResponseLiesBetweenTheBoundaryValues) {
  const Parameters p = sound_parameters();
  Model m(derive_sizes(p));
  set_up_model(p, m);
  LineSolver solver(m.grid.nz, m.grid.nr);
  const InletResponse r = inlet_response(m, solver);
  for (std::size_t k = 0; k < r.field.size(); ++k) {
    ASSERT_GE(r.field.data()[k], real(0)) << k;
    ASSERT_LE(r.field.data()[k], real(1)) << k;
  }
  EXPECT_GT(r.temp_exit, real(0));
  EXPECT_LT(r.temp_exit, real(1));
  EXPECT_EQ(r.field(1, 2), real(1)) << "the inlet node";
}

// Every step gives the fluid the prescribed rate on the field it keeps, within
// the rounding of the superposition, and that field is the one a direct solve
// with the chosen entering temperature gives, within the solver's tolerance.
TEST(HeatRate, EveryStepDeliversTheRateAndMatchesADirectSolve) {
  const Parameters p = sound_parameters();  // entering 5 C, ground 12 C
  Model m(derive_sizes(p));
  set_up_model(p, m);
  LineSolver solver(m.grid.nz, m.grid.nr);
  const InletResponse response = inlet_response(m, solver);
  const int n = m.grid.n_id - 2;  // fluid rows
  const double u = std::numeric_limits<real>::epsilon() / 2;
  // W: heating the ground, a jump, nothing, cooling it, a large rate
  const real rates[] = {3000, 3000, 8000, 0, -2500, -2500, 20000, 1000};
  for (const real rate : rates) {
    SCOPED_TRACE("rate " + std::to_string(rate));
    Model direct = m;  // the step's start, solved below with the entering temperature found
    const real temp_before = inlet_temperature(m);
    advance_field(m, solver);
    const real temp_in = deliver_heat_rate(m, response, rate);
    EXPECT_EQ(inlet_temperature(m), temp_in);
    EXPECT_EQ(m.temp(1, 2), temp_in) << "the inlet nodes carry it";
    const Outlet out = outlet_mixing_cup(m);
    const double shift = std::fabs(double(temp_in) - double(temp_before));
    const double delivered = double(out.capacity_rate) * (double(temp_in) - double(out.temp_exit));
    const double tolerance = double(out.capacity_rate) * (n + 3) * u * (double(largest_magnitude(m.temp)) + shift);
    EXPECT_LE(std::fabs(delivered - double(rate)), tolerance);

    set_inlet_temperature(direct, temp_in);
    renew_boundary_sources(direct);
    advance_field(direct, solver);
    const double apart = std::fabs(double(outlet_mixing_cup(direct).temp_exit) - double(out.temp_exit));
    // each solve stops within 1e-6 K of its iteration's limit (1e-6 per K for
    // the response), and each mixing cup rounds within (n + 1) u of its values
    const double solver_tolerance = double(convergence_tolerance);
    EXPECT_LE(apart, solver_tolerance * (1 + shift) + 2 * (n + 1) * u * double(largest_magnitude(m.temp)));
    renew_boundary_sources(m);
  }
}

// The heat balance of a step closes: what the volumes store is what the fluid
// brings and the far field conducts in, within the solver's tolerance and the
// rounding of the field over the equations' scale; the fluid brings the rate
// given to it, within the same.
TEST(HeatBalance, StoredHeatIsWhatTheBoundariesBringIn) {
  Parameters p = sound_parameters();  // entering 5 C into ground at 12 C
  p.earth_thickness = real(0.2);      // a far field near enough to take part within hours
  Model m(derive_sizes(p));
  set_up_model(p, m);
  LineSolver solver(m.grid.nz, m.grid.nr);
  const InletResponse response = inlet_response(m, solver);
  const double u = std::numeric_limits<real>::epsilon() / 2;
  for (const real rate : {real(4000), real(4000), real(-3000), real(0)}) {
    SCOPED_TRACE("rate " + std::to_string(rate));
    advance_field(m, solver);
    deliver_heat_rate(m, response, rate);
    const HeatBalance h = heat_balance(m.equations, m.boundary, m.conductances, m.temp, m.temp_old);
    const double scale = h.ap_sum * (double(convergence_tolerance) + 16 * u * double(largest_magnitude(m.temp)));
    EXPECT_LE(std::fabs(h.imbalance), scale);
    EXPECT_NEAR(h.fluid, double(rate), scale);
    EXPECT_EQ(h.other, 0) << "the axis, the outlet and the ends of the solids prescribe nothing";
    EXPECT_GT(std::fabs(h.far_field), scale) << "the far field takes part: leaving its term out would show";
    renew_boundary_sources(m);
  }
}

}  // namespace
}  // namespace gshe
