#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "../mesh/grid_setup.hpp"
#include "flow/pipe_flow.hpp"
#include "support/sound_parameters.hpp"

namespace gshe {
namespace {

using test_support::sound_parameters;

constexpr double eps = std::numeric_limits<real>::epsilon();

// The explicit friction factor written as 1/sqrt(lam) = 0.79 ln Re - 1.64.
double explicit_root(double reynolds_no) { return 1 / (0.79 * std::log(reynolds_no) - 1.64); }

// The fluid lines of u get the laminar profile (reynolds_no 0) or the
// turbulent one at reynolds_no, with kcond_turb.
void fill_profile(const Parameters& p, const Grid& g, double reynolds_no, Field& u, Line& kcond_turb) {
  if (reynolds_no == 0) {
    laminar_velocity(g.nz, g.n_id, g.r_id, p.u_fluid, g.r, u);
  } else {
    turbulent_velocity(g.nz, g.n_id, g.r_id, p.kcond_fluid, p.cp_fluid, p.den_fluid, p.mu_fluid, p.u_fluid, g.r,
                       static_cast<real>(reynolds_no), u, kcond_turb, p.y_plus);
  }
}

TEST(TurbulentFlow, FrictionExponentAndCentreVelocity) {
  // At Re 10 000: log10 Re = 4, so n = 1.8 x 4 - 1.7 = 5.5, and the power
  // law's mean 2 n^2 / ((n + 1)(2 n + 1)) = 60.5 / 78 of the centre velocity.
  const TurbulentFlow t = turbulent_flow(10000, real(0.5));
  const double root = explicit_root(10000);  // 1 / 5.63617: lam = 0.0314798
  EXPECT_NEAR(t.lam, root * root, 4 * eps * root * root);
  EXPECT_NEAR(t.n_turb, 5.5, 4 * eps * 5.5);
  EXPECT_NEAR(t.u_max, 0.5 * 78 / 60.5, 8 * eps);
  EXPECT_NEAR(t.u_star, root / std::sqrt(8.0) * 0.5, 8 * eps);
}

// The axis node r(1) = 0 receives the profile's centre velocity, every fluid
// node the same velocity at every axial position; the solid lines stay untouched.
TEST(VelocityProfiles, CentreVelocityOnTheAxisAndUniformAlongThePipe) {
  struct Case {
    const char* why;
    double reynolds_no;  // 0: laminar
    double centre;       // centre velocity / u_fluid
  };
  const Case cases[] = {
      {"laminar parabola", 0, 2},
      {"power law at Re 10 000", 10000, 78 / 60.5},
      {"log profile at Re 200 000: 1 + 1.44 sqrt(lam)", 200000, 1 + 1.44 * explicit_root(200000)},
  };
  const Parameters p = sound_parameters();
  const Grid g = grid_of(p);
  ASSERT_EQ(g.r(1), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Field u(g.nz, g.nr);
    u.fill(-1);
    Line kcond_turb(g.n_id - 1);
    fill_profile(p, g, c.reynolds_no, u, kcond_turb);
    EXPECT_NEAR(u(1, 1), c.centre * p.u_fluid, 8 * eps * c.centre * p.u_fluid);
    for (int j = 1; j <= g.nr; ++j) {
      for (int i = 1; i <= g.nz; ++i) EXPECT_EQ(u(i, j), j < g.n_id ? u(1, j) : -1) << i << ", " << j;
    }
    for (int j = 2; j <= g.n_id - 1; ++j) EXPECT_LT(u(1, j), u(1, j - 1)) << "slower towards the wall, j = " << j;
  }
}

TEST(VelocityProfiles, WallLawLayers) {
  struct Case {
    double y_plus_node, y_plus, u_plus;
    const char* why;
  };
  const Case cases[] = {
      {4, 5, 4, "viscous sublayer: u+ = y+"},
      {5, 5, 5, "the sublayer includes its bound"},
      {10, 5, 5 * std::log(10.0) - 3.05, "buffer layer"},
      {30, 5, 5 * std::log(30.0) - 3.05, "the buffer layer includes y+ = 30"},
      {30.5, 5, 2.5 * std::log(30.5) + 5.5, "logarithmic layer above 30"},
      {10, 11, 10, "the sublayer bound follows y_plus"},
      {40, 50, 40, "a sublayer bound above 30 wins over the log layer"},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(wall_law_u_plus(static_cast<real>(c.y_plus_node), static_cast<real>(c.y_plus)), c.u_plus,
                8 * eps * c.u_plus)
        << c.why;
  }
}

// Reference turbulent conductivity in double precision, rearranged:
// sinh by exponentials, and cp rho e / (2 nu / (e Pr) + 0.85) as
// cp rho e^2 Pr / (2 nu + 0.85 e Pr). The largest u+ belongs to the axis node,
// the farthest from the wall, since u+ grows with y+. The fourth power of sinh
// and the cancellation in the damping near the axis magnify the single-precision
// roundings to a few 1e-6; 2e-5 leaves room.
TEST(VelocityProfiles, TurbulentConductivityFromTheEddyDiffusivity) {
  const Parameters p = sound_parameters();
  const Grid g = grid_of(p);
  const double re = 998 * 0.5 * 2 * 0.0137 / 0.001;
  const double nu = double(p.mu_fluid) / double(p.den_fluid);
  const double root = explicit_root(re);
  const double u_star = root / std::sqrt(8.0) * double(p.u_fluid);
  const double pr = double(p.mu_fluid) * double(p.cp_fluid) / double(p.kcond_fluid);
  const auto sinh = [](double x) { return (std::exp(x) - std::exp(-x)) / 2; };
  const auto u_plus = [](double y) { return y <= 5 ? y : y > 30 ? 2.5 * std::log(y) + 5.5 : 5 * std::log(y) - 3.05; };
  const auto y_plus_of = [&](int j) { return (double(g.r_id) - double(g.r(j))) * u_star / nu; };
  const double m = u_plus(y_plus_of(1));

  Field u(g.nz, g.nr);
  Line kcond_turb(g.n_id - 1);
  turbulent_velocity(g.nz, g.n_id, g.r_id, p.kcond_fluid, p.cp_fluid, p.den_fluid, p.mu_fluid, p.u_fluid, g.r,
                     static_cast<real>(re), u, kcond_turb, p.y_plus);
  int sublayer = 0;
  for (int j = 1; j <= g.n_id - 1; ++j) {
    const double y = y_plus_of(j);
    const double s = std::pow(sinh(u_plus(y) / 10.25), 4);
    const double damping = y <= 5 ? 1 : 1 - sinh(u_plus(y) * 4.17 / 10.25) / sinh(m * 4.20336 / 10.25);
    const double e = damping * s * nu;
    const double expected = double(p.cp_fluid) * double(p.den_fluid) * e * e * pr / (2 * nu + 0.85 * e * pr);
    sublayer += y <= 5;
    EXPECT_NEAR(kcond_turb(j), expected, 2e-5 * expected) << "j = " << j << ", y+ = " << y;
  }
  EXPECT_EQ(sublayer, p.y_cv) << "the near-wall layer lies in the viscous sublayer";
}

// Area-weighted mean of u over the fluid control volumes j = 2..n_id-1 of a
// fine fluid grid (400 core volumes and the 5 of the near-wall layer), against
// what each profile's mean should be:
//  - the parabola: the node value at the middle of each annulus exceeds the
//    annulus mean by exactly u_fluid h^2 / (2 r_id^2) (h the annulus width), so
//    the mean is u_fluid (1 + sum w h^2 / (2 r_id^2)) with area fractions w,
//    to single-precision rounding;
//  - the power law: its mean is u_fluid exactly by the choice of u_max; on the
//    grid, the mid-volume value of the concave profile overestimates each
//    volume's mean, most in the near-wall volume next to the wall (by
//    (1 + 1/n) 2^(-1/n) - 1, about 4 %): 1.2e-4 of u_fluid at Re 10 000 and
//    3e-5 at 100 000, whatever the core;
//  - the log law: its mean is only approximately u_fluid; over the pipe,
//    integral of 2 q log10(1 - q) dq = -1.5 / ln 10, so the mean is
//    u_fluid (1 + sqrt(lam) (1.44 - 2.15 x 1.5 / ln 10)), 0.49 % above u_fluid
//    at Re 200 000; the grid adds 6e-5 (1e-4 at Re 1 000 000).
// Hence 2.5e-4 of u_fluid for the turbulent profiles.
TEST(VelocityProfiles, AreaWeightedMeanVelocity) {
  struct Case {
    const char* why;
    double reynolds_no;                                 // 0: laminar
    std::function<double(const Grid&, double)> expect;  // mean / u_fluid from grid and Reynolds number
    double tolerance;                                   // relative
  };
  const auto laminar = [](const Grid& g, double) {
    double area = 0;
    double excess = 0;
    for (int j = 2; j <= g.n_id - 1; ++j) {
      const double h = (double(g.rf(j + 1)) - double(g.rf(j))) / double(g.r_id);
      area += g.area_z(2, j);
      excess += g.area_z(2, j) * h * h / 2;
    }
    return 1 + excess / area;
  };
  const auto power = [](const Grid&, double) { return 1.0; };
  const auto log_law = [](const Grid&, double re) {
    return 1 + explicit_root(re) * (1.44 - 2.15 * 1.5 / std::log(10.0));
  };
  const Case cases[] = {
      {"laminar", 0, laminar, 1e-6},
      {"power law at Re 10 000", 10000, power, 2.5e-4},
      {"power law at Re 100 000", 100000, power, 2.5e-4},
      {"log law at Re 110 000", 110000, log_law, 2.5e-4},
      {"log law at Re 200 000", 200000, log_law, 2.5e-4},
      {"log law at Re 1 000 000", 1e6, log_law, 2.5e-4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Parameters p = sound_parameters();
    p.n_cv_fluid = 405;
    // The velocity that gives this Reynolds number with water, and its near-wall layer.
    if (c.reynolds_no > 0) p.u_fluid = static_cast<real>(c.reynolds_no * 0.001 / (998 * 2 * 0.0137));
    const Grid g = c.reynolds_no > 0 ? grid_of(p) : grid_of(p, real(0.05) * p.fluid_thickness);
    Field u(g.nz, g.nr);
    Line kcond_turb(g.n_id - 1);
    fill_profile(p, g, c.reynolds_no, u, kcond_turb);
    double flow = 0;
    double area = 0;
    for (int j = 2; j <= g.n_id - 1; ++j) {
      flow += double(u(2, j)) * g.area_z(2, j);
      area += g.area_z(2, j);
    }
    EXPECT_NEAR(flow / area / p.u_fluid, c.expect(g, c.reynolds_no), c.tolerance);
  }
}

}  // namespace
}  // namespace gshe
