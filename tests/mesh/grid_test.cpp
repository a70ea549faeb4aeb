#include "mesh/grid.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "grid_setup.hpp"
#include "support/sound_parameters.hpp"

namespace gshe {
namespace {

using test_support::sound_parameters;

constexpr double eps = std::numeric_limits<real>::epsilon();

// A few roundings of real arithmetic on a value of the size of `scale`.
double near(double scale) { return 8 * eps * std::max(std::abs(scale), 0.01); }

struct AxialCase {
  const char* why;
  real z_length;
  int n_cv_z;
  real exponz;
  std::vector<double> zf, z, zdif;  // zdif from entry 2 on
};

TEST(Grids, AxialFacesNodesAndDistances) {
  const AxialCase cases[] = {
      {"four equal control volumes", 100, 4, 1, {0, 0, 25, 50, 75, 100}, {0, 12.5, 37.5, 62.5, 87.5, 100},
       {12.5, 25, 25, 25, 12.5}},
      {"one control volume: both end distances are half of it", 100, 1, 1, {0, 0, 100}, {0, 50, 100}, {50, 50}},
      // ((i - 2) / 4)^2 x 100: short volumes at the inlet, growing towards the outlet.
      {"exponent 2 crowds the faces towards the inlet", 100, 4, 2, {0, 0, 6.25, 25, 56.25, 100},
       {0, 3.125, 15.625, 40.625, 78.125, 100}, {3.125, 12.5, 25, 37.5, 21.875}},
  };
  for (const AxialCase& c : cases) {
    SCOPED_TRACE(c.why);
    Parameters p = sound_parameters();
    p.z_length = c.z_length;
    p.n_cv_z = c.n_cv_z;
    p.exponz = c.exponz;
    const Grid g = grid_of(p, real(1e-4));
    ASSERT_EQ(g.nz, static_cast<int>(c.zf.size()));
    for (int i = 1; i <= g.nz; ++i) {
      EXPECT_NEAR(g.zf(i), c.zf[i - 1], near(100)) << "zf(" << i << ")";
      EXPECT_NEAR(g.z(i), c.z[i - 1], near(100)) << "z(" << i << ")";
      if (i >= 2) {
        EXPECT_NEAR(g.zdif(i), c.zdif[i - 2], near(100)) << "zdif(" << i << ")";
      }
    }
  }
}

struct RadialCase {
  const char* why;
  std::function<void(Parameters&)> change;
  int n_id, n_od, n_grout;
  std::vector<double> rf;  // from entry 2 on
};

// The fluid of the 10 mm tube: a 1 mm near-wall layer of 5 volumes of 0.2 mm
// below a core of two volumes of 4.5 mm; then a 3 mm wall of 3 volumes.
Parameters small_tube() {
  Parameters p = sound_parameters();
  p.fluid_thickness = real(0.01);
  p.n_cv_fluid = 7;
  p.wall_thickness = real(0.003);
  p.n_cv_wall = 3;
  p.grout_thickness = real(0.04);
  p.n_cv_grout = 2;
  p.earth_thickness = 3;
  p.n_cv_earth = 3;
  p.exponr_earth = 1;
  return p;
}

TEST(Grids, RadialFacesOfEveryRegion) {
  const std::vector<double> fluid = {0, 0.0045, 0.009, 0.0092, 0.0094, 0.0096, 0.0098, 0.01};
  const auto with = [&fluid](std::vector<double> rest) {
    std::vector<double> all = fluid;
    all.insert(all.end(), rest.begin(), rest.end());
    return all;
  };
  const RadialCase cases[] = {
      {"grout of 2 volumes", [](Parameters&) {}, 9, 12, 14,
       with({0.011, 0.012, 0.013, 0.033, 0.053, 1.053, 2.053, 3.053})},
      {"no grout volumes and no grout thickness: earth starts at the tube",
       [](Parameters& p) {
         p.n_cv_grout = 0;
         p.grout_thickness = 0;
       },
       9, 12, 12, with({0.011, 0.012, 0.013, 1.013, 2.013, 3.013})},
      // The wall stretches from 0.01 to r_grout = 0.053 in thirds of 0.043.
      {"no grout volumes with a grout thickness: the tube wall ends at r_grout",
       [](Parameters& p) { p.n_cv_grout = 0; }, 9, 12, 12,
       with({0.01 + 0.043 / 3, 0.01 + 0.086 / 3, 0.053, 1.053, 2.053, 3.053})},
      // Core 0.009 x (k/2)^2; earth 0.053 + 3 x (k/3)^2.
      {"exponent 2 crowds the core towards the axis and the earth towards the borehole",
       [](Parameters& p) {
         p.exponr_fluid = 2;
         p.exponr_earth = 2;
       },
       9, 12, 14,
       {0, 0.00225, 0.009, 0.0092, 0.0094, 0.0096, 0.0098, 0.01, 0.011, 0.012, 0.013, 0.033, 0.053,
        0.053 + 3.0 / 9, 0.053 + 12.0 / 9, 3.053}},
  };
  for (const RadialCase& c : cases) {
    SCOPED_TRACE(c.why);
    Parameters p = small_tube();
    c.change(p);
    const Grid g = grid_of(p, real(0.001));
    EXPECT_EQ(g.n_id, c.n_id);
    EXPECT_EQ(g.n_od, c.n_od);
    EXPECT_EQ(g.n_grout, c.n_grout);
    ASSERT_EQ(g.nr, static_cast<int>(c.rf.size()) + 1);
    for (int j = 2; j <= g.nr; ++j) EXPECT_NEAR(g.rf(j), c.rf[j - 2], near(c.rf[j - 2])) << "rf(" << j << ")";
    EXPECT_NEAR(g.rout_boundary, c.rf.back(), near(3));
    EXPECT_EQ(g.r(g.nr), g.rout_boundary);
  }
}

// The volumes fill the cylinder shell exactly: each annulus is the difference
// of two squared face radii and the differences telescope, so the sum differs
// from pi (rout^2 - rin^2) z_length only by the roundings of each volume (the
// square, the difference, the products with pi and the length: four half-ulps),
// well within 8 epsilon relative.
TEST(Grids, VolumesFillTheDomainAndFacesIncrease) {
  struct Case {
    const char* why;
    real rin_boundary;
    real exponz;
  };
  const Case cases[] = {{"axis at r = 0, equal axial volumes", 0, 1},
                        {"inner boundary off the axis, stretched axial volumes", real(0.002), real(1.3)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Parameters p = sound_parameters();
    p.rin_boundary = c.rin_boundary;
    p.exponz = c.exponz;
    const Grid g = grid_of(p);
    double sum = 0;
    for (int j = 1; j <= g.nr; ++j) {
      for (int i = 1; i <= g.nz; ++i) sum += g.volume(i, j);
    }
    const double rin = g.rf(2);
    const double rout = g.rout_boundary;
    const double expected = static_cast<double>(pi) * (rout * rout - rin * rin) * static_cast<double>(p.z_length);
    EXPECT_NEAR(sum, expected, 8 * eps * expected);
    EXPECT_EQ(g.rf(2), c.rin_boundary);
    for (int j = 3; j <= g.nr; ++j) EXPECT_GT(g.rf(j), g.rf(j - 1)) << "rf(" << j << ")";
    for (int i = 3; i <= g.nz; ++i) EXPECT_GT(g.zf(i), g.zf(i - 1)) << "zf(" << i << ")";
  }
}

TEST(Grids, BoundaryLinesCarryNoFaceOrVolume) {
  const Grid g = grid_of(sound_parameters());
  const int nz = g.nz;
  const int nr = g.nr;
  EXPECT_EQ(g.r(1), 0);
  for (int i = 1; i <= nz; ++i) {
    EXPECT_EQ(g.area_r(i, 2), 0) << "the axis face has no area, i = " << i;
    for (int j = 1; j <= nr; ++j) {
      const bool boundary = i == 1 || i == nz || j == 1 || j == nr;
      const bool axial_face = i >= 2 && j >= 2 && j <= nr - 1;
      const bool radial_face = i >= 2 && i <= nz - 1 && j >= 3;
      EXPECT_EQ(g.volume(i, j) > 0, !boundary) << i << ", " << j;
      EXPECT_EQ(g.area_z(i, j) > 0, axial_face) << i << ", " << j;
      EXPECT_EQ(g.area_r(i, j) > 0, radial_face) << i << ", " << j;
    }
  }
  // The outlet face of each row is that row's annulus; the outer face is the far-field cylinder.
  for (int j = 2; j <= nr - 1; ++j) EXPECT_EQ(g.area_z(nz, j), g.area_z(2, j));
  EXPECT_NEAR(g.area_r(2, nr), static_cast<double>(two_pi) * g.rout_boundary * (g.zf(3) - g.zf(2)),
              near(g.area_r(2, nr)));
}

TEST(Grids, RefusesCountsAndLayersThatLeaveNoGrid) {
  struct Case {
    const char* why;
    std::function<void(Parameters&)> change;
    real rf_y;
    int y_cv;
    int extra_nr;  // storage built with this many radial nodes too many
    const char* names;
  };
  const real nan = std::numeric_limits<real>::quiet_NaN();
  const Case cases[] = {
      {"no fluid core below the near-wall layer", [](Parameters& p) { p.n_cv_fluid = 5; }, real(1e-4), 5, 0,
       "n_cv_fluid"},
      {"no tube wall", [](Parameters& p) { p.n_cv_wall = 0; }, real(1e-4), 5, 0, "n_cv_wall"},
      {"no earth", [](Parameters& p) { p.n_cv_earth = 0; }, real(1e-4), 5, 0, "n_cv_earth"},
      {"negative grout count", [](Parameters& p) { p.n_cv_grout = -1; }, real(1e-4), 5, 0, "n_cv_grout"},
      {"no axial control volume", [](Parameters& p) { p.n_cv_z = 0; }, real(1e-4), 5, 0, "n_cv_z"},
      {"empty near-wall layer", [](Parameters&) {}, real(1e-4), 0, 0, "y_cv"},
      {"layer as thick as the fluid", [](Parameters&) {}, real(0.0137), 5, 0, "rf_y"},
      {"layer of zero thickness", [](Parameters&) {}, 0, 5, 0, "rf_y"},
      {"layer not a number", [](Parameters&) {}, nan, 5, 0, "rf_y"},
      {"storage of another size", [](Parameters&) {}, real(1e-4), 5, 1, "storage"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Parameters p = sound_parameters();
    c.change(p);
    Grid g(std::max(nz_of(p), 1), std::max(nr_of(p), 1) + c.extra_nr);
    try {
      build_grid(p, c.rf_y, c.y_cv, g);
      ADD_FAILURE() << "accepted";
    } catch (const RunError& e) {
      EXPECT_NE(std::string(e.what()).find(c.names), std::string::npos) << e.what();
    }
    EXPECT_EQ(g.n_id, 0) << "nothing is written before the check";
  }
}

}  // namespace
}  // namespace gshe
