#include "model/wall_series.hpp"

#include <gtest/gtest.h>

#include <cmath>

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
  const WallPoints points = wall_points(g, depths);
  const WallSeries s = wall_series(m, real(6), real(8), points);
  EXPECT_FLOAT_EQ(s.fluid_mean, 7);
  EXPECT_NEAR(s.fluid_volume_mean, 7, 2e-5);  // sums in the run's precision
  EXPECT_NEAR(s.wall_mean, 10 + 0.05 * double(p.z_length), 2e-5);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(s.wall_at[k], wall_at(depths[k]), 2e-5);
}

// The grout's temperature is its volume mean: rows of grout at different
// temperatures weigh by their annuli, not by their count; the near earth is
// the row nearest half a metre, averaged along the pipe by cell length.
TEST(WallSeries, GroutIsItsVolumeMeanAndTheNearEarthItsRowNearestHalfAMetre) {
  Parameters p = sound_parameters();
  p.n_cv_grout = 3;
  p.earth_thickness = real(3);
  p.n_cv_earth = 12;
  Model m(derive_sizes(p));
  set_up_model(p, m);
  const Grid& g = m.grid;
  ASSERT_EQ(g.n_grout - g.n_od, 3);
  const int depths[3] = {2, 3, 4};
  const WallPoints points = wall_points(g, depths);
  // the earth row nearest 0.5 m, by a search of its own over the earth's interior rows
  int nearest = g.n_grout;
  for (int j = g.n_grout; j <= g.nr - 1; ++j)
    if (std::abs(double(g.r(j)) - 0.5) < std::abs(double(g.r(nearest)) - 0.5)) nearest = j;
  EXPECT_EQ(points.near_earth_row, nearest);
  EXPECT_GT(nearest, g.n_grout);
  EXPECT_LT(nearest, g.nr - 1);
  EXPECT_FLOAT_EQ(points.near_earth_r, g.r(nearest));

  double weighted = 0, volume = 0;
  for (int i = 1; i <= g.nz; ++i) {
    for (int j = 1; j <= g.nr; ++j) m.temp(i, j) = real(j == nearest ? 5 + i : 1);
    for (int j = g.n_od; j < g.n_grout; ++j) m.temp(i, j) = real(20 + 10 * (j - g.n_od));  // 20, 30, 40 C
  }
  for (int i = 2; i <= g.nz - 1; ++i) {
    for (int j = g.n_od; j < g.n_grout; ++j) {
      weighted += double(g.volume(i, j)) * double(m.temp(i, j));
      volume += double(g.volume(i, j));
    }
  }
  double along = 0;  // 5 + i over the interior cells, by their lengths
  for (int i = 2; i <= g.nz - 1; ++i) along += double(g.zf(i + 1) - g.zf(i)) * (5 + i);
  along /= double(g.zf(g.nz) - g.zf(2));
  const WallSeries s = wall_series(m, real(6), real(8), points);
  EXPECT_NEAR(s.grout_mean, weighted / volume, 1e-4);
  EXPECT_GT(s.grout_mean, 30);  // the outer annuli are the larger ones
  EXPECT_NEAR(s.near_earth_mean, along, 1e-4);

  // a borehole without grout volumes: the tube wall, which then fills it, stands for the grout
  p.n_cv_grout = 0;
  Model bare(derive_sizes(p));
  set_up_model(p, bare);
  for (int i = 1; i <= bare.grid.nz; ++i)
    for (int j = 1; j <= bare.grid.nr; ++j)
      bare.temp(i, j) = real(j < bare.grid.n_id ? 3 : j < bare.grid.n_grout ? 9 : 1);
  EXPECT_NEAR(wall_series(bare, real(3), real(3), wall_points(bare.grid, depths)).grout_mean, 9, 1e-5);
}

// A far field nearer than half a metre: the near earth is the last interior earth row.
TEST(WallSeries, NearEarthStaysInsideANearFarField) {
  Parameters p = sound_parameters();
  p.earth_thickness = real(0.2);
  Model m(derive_sizes(p));
  set_up_model(p, m);
  const int depths[3] = {2, 3, 4};
  EXPECT_EQ(wall_points(m.grid, depths).near_earth_row, m.grid.nr - 1);
}

}  // namespace
}  // namespace gshe
