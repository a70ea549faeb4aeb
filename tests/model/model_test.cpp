#include "model/model.hpp"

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

// Every value finite and positive, yet their product overflows: the set-up
// refuses instead of letting the solver fill the field with NaN.
TEST(Model, CoefficientsBeyondTheRealRangeAreRefused) {
  const real huge = std::numeric_limits<real>::max() / 4;
  Parameters p = sound_parameters();
  p.den_earth = huge;
  p.cp_earth = huge;
  Model m(derive_sizes(p));
  try {
    set_up_model(p, m);
    FAIL() << "accepted";
  } catch (const RunError& e) {
    EXPECT_NE(std::string(e.what()).find("beyond the range of a real"), std::string::npos) << e.what();
  }
  const Parameters sound = sound_parameters();
  Model ok(derive_sizes(sound));
  EXPECT_NO_THROW(set_up_model(sound, ok));
}

// A model of nz = 4 axial and nr = 6 radial nodes whose fluid control volumes
// in the outlet column are j = 2, 3, 4 (n_id = 5), with heat-capacity rates
// rho cp u area_z of 1, 2 and 5 W/K, each built from a different factor. The
// nodes that must not take part carry conspicuous values.
struct OutletColumn {
  static constexpr int nz = 4;
  static constexpr int nr = 6;
  Model m{Sizes{nz, nr, 1, 1}};
  OutletColumn() {
    m.grid.n_id = 5;
    m.temp.fill(real(555));
    for (int j = 1; j <= nr; ++j) m.material.rho(nz, j) = m.material.cp(nz, j) = m.material.u(nz, j) = real(1);
    for (int j = 1; j <= nr; ++j) m.grid.area_z(nz, j) = real(1);
    m.material.cp(nz, 3) = real(2);
    m.material.u(nz, 4) = real(0.5);
    m.grid.area_z(nz, 4) = real(10);
    m.temp(nz, 1) = real(999);   // centreline node: not a control volume
    m.temp(nz, 5) = real(-999);  // tube wall
    m.temp(nz, 2) = real(10);
    m.temp(nz, 3) = real(20);
    m.temp(nz, 4) = real(40);
    m.boundary.temp_west.fill(real(77));
  }
};

TEST(LoopCoupling, OutletIsTheMixingCupOfTheFluidVolumes) {
  OutletColumn c;
  const Outlet o = outlet_mixing_cup(c.m);
  EXPECT_EQ(o.capacity_rate, real(8));
  EXPECT_EQ(o.temp_exit, real(31.25));  // (1 x 10 + 2 x 20 + 5 x 40) / 8
}

TEST(LoopCoupling, FluidAtRestInTheOutletColumnStops) {
  OutletColumn c;
  for (int j = 1; j <= OutletColumn::nr; ++j) c.m.material.u(OutletColumn::nz, j) = 0;
  try {
    outlet_mixing_cup(c.m);
    FAIL() << "no error";
  } catch (const StepError& e) {
    EXPECT_STREQ(e.at_step(17).what(),
                 "step 17: no heat-capacity flow leaves the pipe (denom_sum is zero: the fluid is at rest in the "
                 "outlet column); the exiting fluid temperature is undefined");
  }
}

TEST(LoopCoupling, InletTemperatureGoesToTheFluidRowsAndTheCentreline) {
  OutletColumn c;
  set_inlet_temperature(c.m, real(-3.5));
  for (int j = 1; j <= 4; ++j) EXPECT_EQ(c.m.boundary.temp_west(j), real(-3.5)) << "j = " << j;
  for (int j = 5; j <= OutletColumn::nr; ++j) EXPECT_EQ(c.m.boundary.temp_west(j), real(77)) << "solid row " << j;
}

// At zero load a field uniform at the temperature of every prescribed boundary
// (the entering fluid and the far field) solves the equations of the step
// exactly: no control volume gains or loses heat. The outlet, the axis and the
// ends of the solids prescribe nothing and must not act as a sink; the outlet
// did where its face Peclet number lay below 2 (short volumes, slow flow): its
// diffusive link tied the last fluid volume to 0 C. The residual of each
// interior equation, ap T - (aw + ae + as + an) T - bcon, is formed in double
// from the stored coefficients; what rounding allows is ap and bcon each
// rounded in at most six operations, 3 units of epsilon of each with room.
TEST(Model, UniformFieldSolvesTheEquationsOfShortPipesAndSlowFlow) {
  struct Case {
    real z_length, u_fluid, y_plus;
    const char* why;
  } cases[] = {
      {real(0.001), real(0.5), 5, "a 1 mm pipe: outlet Peclet numbers far below 2 in the turbulent core"},
      {real(0.02), real(0.002), 1, "slow laminar flow in 2 cm: below 2 in the near-wall rows"},
      {100, real(0.5), 5, "the borehole itself: 2 and more everywhere"},
  };
  constexpr real t = 12;
  for (const Case& c : cases) {
    Parameters p = sound_parameters();
    p.z_length = c.z_length;
    p.u_fluid = c.u_fluid;
    p.y_plus = c.y_plus;
    p.temp_fluid_in = t;
    p.temp_earth_initial = t;
    Model m(derive_sizes(p));
    set_up_model(p, m);
    const Grid& g = m.grid;
    combine_coefficients(g.volume, m.equations, m.temp);
    const Coefficients& e = m.equations;
    int outlet_below_2 = 0;
    for (int j = 2; j < g.n_id; ++j)
      if (m.conductances.fz(g.nz, j) < 2 * m.conductances.dz(g.nz, j)) ++outlet_below_2;
    if (c.z_length < 1) {
      EXPECT_GT(outlet_below_2, 0) << c.why << ": the case must hold outlet faces below Peclet number 2";
    }
    const double eps = std::numeric_limits<real>::epsilon();
    for (int j = 2; j <= g.nr - 1; ++j) {
      for (int i = 2; i <= g.nz - 1; ++i) {
        const double neighbours = double(e.aw(i, j)) + e.ae(i, j) + e.as(i, j) + e.an(i, j);
        const double residual = double(e.ap(i, j)) * t - neighbours * t - e.bcon(i, j);
        const double allowed = 3 * eps * (double(e.ap(i, j)) * t + std::fabs(double(e.bcon(i, j))));
        ASSERT_LE(std::fabs(residual), allowed) << c.why << ": node " << i << ", " << j << " ("
                                                 << region_name(g, j) << ") is out of balance by " << residual << " W";
      }
    }
  }
}

}  // namespace
}  // namespace gshe
