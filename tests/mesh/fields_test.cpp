#include "mesh/fields.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "grid_setup.hpp"
#include "support/sound_parameters.hpp"

namespace gshe {
namespace {

using test_support::sound_parameters;

// Taken from real, so the tolerances follow whichever precision real is built with.
constexpr double eps = std::numeric_limits<real>::epsilon();

TEST(Initialize, UnitCentreCoefficientOnBoundaryNodesOnly) {
  Coefficients c(4, 5);
  // The members of w are references: &w.aw yields a plain Field* although w is const. What
  // initialize writes through c is therefore read back through these pointers.
  const Coefficients::Fixed w = c.fixed();
  Field* all[] = {&w.aw, &w.ae, &w.as, &w.an, &w.ap, &w.apo, &c.bcon, &c.sc, &c.sp};
  const char* names[] = {"aw", "ae", "as", "an", "ap", "apo", "bcon", "sc", "sp"};
  // The 7 is neither 0 nor 1, so an entry that initialize leaves alone fails below. In the 4 by 5
  // storage 14 nodes are boundary and 6 interior.
  for (Field* f : all) f->fill(7);
  initialize(c);
  for (int k = 0; k < 9; ++k) {
    for (int j = 1; j <= 5; ++j) {
      for (int i = 1; i <= 4; ++i) {
        const bool boundary = i == 1 || i == 4 || j == 1 || j == 5;
        // The conditional binds loosest: 1 is expected where the field is ap and the node is on
        // the boundary, 0 everywhere else.
        EXPECT_EQ((*all[k])(i, j), all[k] == &w.ap && boundary ? 1 : 0) << names[k] << "(" << i << ", " << j << ")";
      }
    }
  }
}

// The lines first to last are both included, which is why callers pass the next region's start
// minus 1.
struct Region {
  const char* name;
  int first, last;  // radial lines
  real rho, cp, kcond;
};

// Every node of a region's lines carries its material; the solids do not move.
void expect_regions(const Startup& s, const std::vector<Region>& regions) {
  for (const Region& r : regions) {
    SCOPED_TRACE(r.name);
    for (int j = r.first; j <= r.last; ++j) {
      for (int i = 1; i <= s.g.nz; ++i) {
        EXPECT_EQ(s.m.rho(i, j), r.rho) << i << ", " << j;
        EXPECT_EQ(s.m.cp(i, j), r.cp) << i << ", " << j;
        // Conductivity is left out on the end rows and the far-field line, where boundary rules
        // replace the region's value; BoundaryNodeConductivities covers those nodes. Density and
        // specific heat have no such exception.
        if (i > 1 && i < s.g.nz && j < s.g.nr) {
          EXPECT_EQ(s.m.kcond(i, j), r.kcond) << i << ", " << j;
        }
        EXPECT_EQ(s.m.u(i, j), 0) << i << ", " << j;
      }
    }
  }
}

TEST(SetFieldQuantities, MaterialsRegionByRegion) {
  const Parameters p = sound_parameters();
  const Startup s(p);
  const Grid& g = s.g;
  // The three ranges join without a gap from n_id to nr, so each solid line is checked against
  // exactly one material.
  expect_regions(s, {{"tube wall", g.n_id, g.n_od - 1, p.den_tube, p.cp_tube, p.kcond_tube},
                     {"grout", g.n_od, g.n_grout - 1, p.den_grout, p.cp_grout, p.kcond_grout},
                     {"earth", g.n_grout, g.nr, p.den_earth, p.cp_earth, p.kcond_earth}});
  EXPECT_EQ(g.n_grout - g.n_od, p.n_cv_grout);
  for (int j = 1; j <= g.n_id - 1; ++j) {
    for (int i = 1; i <= g.nz; ++i) {
      EXPECT_EQ(s.m.rho(i, j), p.den_fluid);
      EXPECT_EQ(s.m.cp(i, j), p.cp_fluid);
      EXPECT_GT(s.m.u(i, j), 0);
    }
    // Turbulent flow adds an eddy conductivity, plain to see outside the
    // viscous sublayer (the near-wall layer), vanishingly small inside it.
    if (j >= 2) {
      EXPECT_GE(s.m.kcond(2, j), p.kcond_fluid) << "j = " << j;
    }
    if (j >= 2 && j < g.n_id - p.y_cv) {
      EXPECT_GT(s.m.kcond(2, j), p.kcond_fluid) << "j = " << j;
    }
  }
  for (int j = 1; j <= g.nr; ++j) {
    for (int i = 1; i <= g.nz; ++i) EXPECT_EQ(s.m.v(i, j), 0);
  }
}

TEST(SetFieldQuantities, WithoutGroutVolumesTheEarthStartsAtTheTube) {
  Parameters p = sound_parameters();
  // Only the count is cleared; the grout thickness stays. The grout's range n_od to n_grout - 1
  // becomes empty, and the earth must follow the tube wall directly.
  p.n_cv_grout = 0;
  const Startup s(p);
  const Grid& g = s.g;
  EXPECT_EQ(g.n_grout, g.n_od);
  expect_regions(s, {{"tube wall", g.n_id, g.n_od - 1, p.den_tube, p.cp_tube, p.kcond_tube},
                     {"earth", g.n_od, g.nr, p.den_earth, p.cp_earth, p.kcond_earth}});
}

// The axis and the ends of the solids conduct nothing; the far field conducts
// like the earth; the fluid's end nodes like the fluid line they close.
TEST(SetFieldQuantities, BoundaryNodeConductivities) {
  const Parameters p = sound_parameters();
  const Startup s(p);
  const Grid& g = s.g;
  const Field& k = s.m.kcond;
  const int nz = g.nz;
  const int nr = g.nr;
  struct Node {
    int i, j;
    real kcond;
    const char* why;
  };
  // At a corner two boundary rules meet. On the axis the zero wins over the fluid's end value, and
  // in the far field the earth's conductivity wins over the zero of the solid ends.
  const Node corners[] = {{1, 1, 0, "inlet on the axis"},
                          {nz, 1, 0, "outlet on the axis"},
                          {1, nr, p.kcond_earth, "inlet far field"},
                          {nz, nr, p.kcond_earth, "outlet far field"}};
  for (const Node& n : corners) EXPECT_EQ(k(n.i, n.j), n.kcond) << n.why;
  for (int i = 1; i <= nz; ++i) {
    EXPECT_EQ(k(i, 1), 0) << "axis, i = " << i;
    EXPECT_EQ(k(i, nr), p.kcond_earth) << "far field, i = " << i;
  }
  for (int j = 2; j <= g.n_id - 1; ++j) {
    EXPECT_EQ(k(1, j), k(2, j)) << "fluid inlet end, j = " << j;
    EXPECT_EQ(k(nz, j), k(2, j)) << "fluid outlet end, j = " << j;
  }
  for (int j = g.n_id; j <= nr - 1; ++j) {
    EXPECT_EQ(k(1, j), 0) << "solid inlet end, j = " << j;
    EXPECT_EQ(k(nz, j), 0) << "solid outlet end, j = " << j;
  }
}

TEST(SetFieldQuantities, TemperaturesAndClearedSources) {
  const Parameters p = sound_parameters();
  const Grid grid = grid_of(p);
  Material m(grid.nz, grid.nr);
  BoundaryLines b(grid.nz, grid.nr);
  Coefficients c(grid.nz, grid.nr);
  Field temp(grid.nz, grid.nr);
  // Non-zero marks in the sources and the east temperatures stand for storage used before, so the
  // zeros expected below have to be written by the call.
  c.sc.fill(7);
  c.sp.fill(-7);
  b.temp_east.fill(7);
  set_field_quantities(grid, p, m, b, c, temp);
  for (int j = 1; j <= grid.nr; ++j) {
    for (int i = 1; i <= grid.nz; ++i) {
      EXPECT_EQ(temp(i, j), p.temp_earth_initial) << "the fluid too starts at the ground temperature";
      if (i > 1 && i < grid.nz && j > 1 && j < grid.nr) {
        EXPECT_EQ(c.sc(i, j), 0);
        EXPECT_EQ(c.sp(i, j), 0);
      }
    }
  }
  // Prescribed: the inlet of the fluid rows and the far field; the outlet, the
  // axis and the ends of the solids prescribe nothing, whatever their entries hold.
  b.prescribed_east.set(2, true);  // stale marks must not survive either
  b.prescribed_south.set(3, true);
  set_field_quantities(grid, p, m, b, c, temp);
  for (int j = 1; j <= grid.nr; ++j) {
    const bool fluid_row = j >= 2 && j < grid.n_id;
    // Corner entries of the temperature lines are not checked, but the prescribed marks are
    // checked for every j: rows 1 and nr must not count as fluid rows.
    if (j >= 2 && j <= grid.nr - 1) {
      EXPECT_EQ(b.temp_west(j), fluid_row ? p.temp_fluid_in : 0) << "j = " << j;
      EXPECT_EQ(b.temp_east(j), 0) << "j = " << j;
    }
    EXPECT_EQ(b.prescribed_west(j), fluid_row) << "j = " << j;
    EXPECT_FALSE(b.prescribed_east(j)) << "j = " << j;
  }
  for (int i = 1; i <= grid.nz; ++i) {
    EXPECT_EQ(b.temp_south(i), 0);
    EXPECT_EQ(b.temp_north(i), p.temp_earth_initial);
    EXPECT_FALSE(b.prescribed_south(i)) << "i = " << i;
    EXPECT_TRUE(b.prescribed_north(i)) << "i = " << i;
  }
}

// The Reynolds number on 2 r_id chooses the profile. With u_fluid 0.5 m/s,
// r_id 1/64 m and viscosity 1/128 Pa s it is exactly twice the density.
TEST(SetFieldQuantities, ReynoldsNumberChoosesTheProfile) {
  // Ratio of axis to mean velocity for a power-law profile of exponent 1/n. Just above Re 2300, n
  // is about 4.35 and the ratio about 1.37, far from the laminar 2, so a wrong branch cannot pass.
  const auto power_centre = [](double re) {
    const double n = 1.8 * std::log10(re) - 1.7;
    return (n + 1) * (2 * n + 1) / (2 * n * n);
  };
  // At Re 110 000 this gives about 1.191 where the power law would give about 1.213; the gap is
  // far wider than the tolerance.
  const auto log_centre = [](double re) { return 1 + 1.44 / (0.79 * std::log(re) - 1.64); };
  struct Case {
    const char* why;
    real den_fluid;
    double centre;  // axis velocity / u_fluid
    bool laminar;
  };
  // The neighbouring real numbers on the turbulent side of 2300 and the power-law side of 110 000
  // pin down which profile each limit itself belongs to.
  const real just_above_1150 = std::nextafter(real(1150), real(2000));
  const real just_below_55000 = std::nextafter(real(55000), real(0));
  const Case cases[] = {
      {"Re 2300 exactly: laminar", 1150, 2, true},
      {"Re just above 2300: power law", just_above_1150, power_centre(2 * double(just_above_1150)), false},
      {"Re just below 110 000: power law", just_below_55000, power_centre(2 * double(just_below_55000)), false},
      {"Re 110 000 exactly: log profile", 55000, log_centre(110000), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Parameters p = sound_parameters();
    // These three values are powers of two, so real holds them exactly and the Reynolds number
    // carries no rounding: density 1150 gives exactly 2300. The assertion below guards this, since
    // one rounding could move a case across its limit.
    p.fluid_thickness = real(0.015625);
    p.mu_fluid = real(0.0078125);
    p.u_fluid = real(0.5);
    p.den_fluid = c.den_fluid;
    ASSERT_EQ(p.den_fluid * p.u_fluid * 2 * p.fluid_thickness / p.mu_fluid, 2 * c.den_fluid);
    const Startup s(p);
    EXPECT_NEAR(s.m.u(1, 1), c.centre * p.u_fluid, 8 * eps);
    for (int j = 1; j <= s.g.n_id - 1; ++j) {
      for (int i = 1; i <= s.g.nz; ++i) {
        EXPECT_EQ(s.m.u(i, j), s.m.u(1, j));
        // The axis line is left out because its conductivity is zero. Laminar flow adds no eddy
        // part, so equality is exact, end rows included.
        if (j > 1 && c.laminar) {
          EXPECT_EQ(s.m.kcond(i, j), p.kcond_fluid) << i << ", " << j;
        }
      }
    }
    // The fluid core next to the axis is well outside the viscous sublayer.
    if (!c.laminar) {
      EXPECT_GT(s.m.kcond(2, 2), p.kcond_fluid);
    }
  }
}

}  // namespace
}  // namespace gshe
