#include "model/wall_series.hpp"

#include <gtest/gtest.h>

#include "input/parameter_file.hpp"
#include "support/sound_parameters.hpp"

namespace gshe {
namespace {

using test_support::sound_parameters;

// A field whose radial flux q is continuous across the borehole wall, with
// the grout and the earth of different conductivities and a wall temperature
// rising with depth: the wall's face temperature is found again at every
// depth, and its mean along the pipe is that of a linear profile, 10 + 0.05 L.
TEST(WallSeries, BoreholeWallIsTheFaceOfContinuousFlux) {
  Parameters p = sound_parameters();
  p.kcond_grout = real(0.8);
  p.kcond_earth = real(2.6);
  Model m(derive_sizes(p));
  set_up_model(p, m);
  const Grid& g = m.grid;
  const int j = g.n_grout;
  const double q = 30;  // W/m2, outwards
  auto wall_at = [&](int i) { return 10 + 0.1 * double(g.z(i)); };
  for (int i = 1; i <= g.nz; ++i) {
    for (int k = 1; k <= g.nr; ++k) m.temp(i, k) = real(7);
    const double face = double(g.rf(j));
    m.temp(i, j - 1) = real(wall_at(i) + q / double(p.kcond_grout) * (face - double(g.r(j - 1))));
    m.temp(i, j) = real(wall_at(i) - q / double(p.kcond_earth) * (double(g.r(j)) - face));
  }
  for (int i = 2; i <= g.nz - 1; ++i) EXPECT_NEAR(borehole_wall_temperature(m, i), wall_at(i), 2e-5) << i;

  const int depths[3] = {2, 5, g.nz - 1};
  const WallSeries s = wall_series(m, real(6), real(8), depths);
  EXPECT_FLOAT_EQ(s.fluid_mean, 7);
  EXPECT_NEAR(s.fluid_volume_mean, 7, 2e-5);  // sums in the run's precision
  EXPECT_NEAR(s.wall_mean, 10 + 0.05 * double(p.z_length), 2e-5);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(s.wall_at[k], wall_at(depths[k]), 2e-5);
}

}  // namespace
}  // namespace gshe
