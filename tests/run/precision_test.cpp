// Round-off as a heat source. A field uniform at the far-field temperature,
// with the fluid re-entering at the same temperature, must stay uniform: no
// heat enters. On a fine fluid grid in turbulent flow the radial conductances
// of the near-wall layer are many orders of magnitude above the transient
// coefficients, and single-precision rounding of ap against aw + ae + ... makes
// the uniform field drift; the double build must not.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "model/model.hpp"
#include "input/parameter_file.hpp"
#include "solver/heat_flux.hpp"
#include "support/sound_parameters.hpp"

namespace gshe {
namespace {

using test_support::sound_parameters;

struct Drift {
  double largest_change;  // K, largest departure of a node from the uniform temperature
  double wall_heat;       // W, total wall heat of the step
  double loop_rate;       // W/K, heat-capacity rate of the loop
};

// One zero-load step from a uniform field at temp, the inlet at the same temperature.
Drift zero_load_step(int n_cv_fluid, real temp) {
  Parameters p = sound_parameters();
  p.n_cv_fluid = n_cv_fluid;
  p.temp_fluid_in = temp;
  p.temp_earth_initial = temp;
  const Sizes s = derive_sizes(p);
  Model m(s);
  set_up_model(p, m);
  LineSolver solver(s.nz, s.nr);
  advance_field(m, solver);
  Drift d{0, 0, 0};
  for (int j = 1; j <= s.nr; ++j)
    for (int i = 1; i <= s.nz; ++i)
      d.largest_change = std::max(d.largest_change, std::abs(double(m.temp(i, j)) - double(temp)));
  d.wall_heat = heat_flux(m.grid, m.conductances, m.temp, m.qflux);
  for (int j = 2; j < m.grid.n_id; ++j)
    d.loop_rate += double(m.material.rho(s.nz, j)) * m.material.cp(s.nz, j) * m.material.u(s.nz, j) *
                   m.grid.area_z(s.nz, j);
  return d;
}

TEST(Precision, UniformFieldStaysUniformOnAFineFluidGrid) {
  for (const int n_cv_fluid : {20, 80}) {
    const Drift d = zero_load_step(n_cv_fluid, 12);
    std::printf("[ precision ] %d fluid volumes, %s: largest change %.3g K, wall heat %.3g W (loop %.0f W/K)\n",
                n_cv_fluid, sizeof(real) == 4 ? "float" : "double", d.largest_change, d.wall_heat, d.loop_rate);
    if (sizeof(real) == 8) {
      // double: round-off is about 1e-16 of the temperature per operation
      EXPECT_LT(d.largest_change, 1e-9) << n_cv_fluid;
      EXPECT_LT(std::abs(d.wall_heat), 1e-6 * d.loop_rate) << n_cv_fluid;
    } else {
      // float: the known drift (about 1e-3 K a step on 20 fluid volumes, 1.5e-2 K
      // on 80) must not grow; studies on such grids use the double build
      EXPECT_LT(d.largest_change, n_cv_fluid <= 20 ? 3e-3 : 5e-2) << n_cv_fluid;
    }
  }
}

}  // namespace
}  // namespace gshe
