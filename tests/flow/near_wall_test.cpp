#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "flow/pipe_flow.hpp"

namespace gshe {
namespace {

// The smooth-pipe law written for x = 1/sqrt(lam):
//   sqrt(8) x = 2.44 ln(Re / (sqrt(32) x)) + 2,
// whose left side rises and right side falls with x: one root, found by bisection.
double smooth_pipe_friction(double reynolds_no) {
  double lo = 1e-3;
  double hi = 1e3;
  for (int k = 0; k < 200; ++k) {
    const double x = 0.5 * (lo + hi);
    const double f = std::sqrt(8.0) * x - 2.44 * std::log(reynolds_no / (std::sqrt(32.0) * x)) - 2;
    (f > 0 ? hi : lo) = x;
  }
  const double x = 0.5 * (lo + hi);
  return 1 / (x * x);
}

// The search stops at the first guess g with |g - lam(g)| <= 1e-05. Since
// lam(g) falls as g rises, g - lam(g) rises at least as fast as g, so the final
// guess lies within 1e-05 of the root and the kept lam = lam(g) within 2e-05;
// the single-precision evaluation of lam(g) adds about 1e-06 at lam ~ 1.
TEST(NearWall, FrictionSearchFindsTheSmoothPipeFactor) {
  // Density 1, viscosity 1 and radius 0.5 make the Reynolds number equal u_fluid.
  const std::vector<double> reynolds = {6, 10, 100, 2300, 10000, 1e6};
  for (const double re : reynolds) {
    SCOPED_TRACE("Reynolds number " + std::to_string(re));
    const real u_fluid = static_cast<real>(re);
    const NearWall w = y_plus_region(1, u_fluid, 1, 5, real(0.5));
    EXPECT_EQ(w.reynolds_no, u_fluid);
    EXPECT_NEAR(w.lam, smooth_pipe_friction(re), 2.1e-05);
    // The layer ends where the dimensionless wall distance reaches y_plus.
    EXPECT_NEAR(w.rf_y * w.u_star / w.nu_fluid, 5, 5e-6);
  }
}

TEST(NearWall, WaterInTheBoreholeTube) {
  // 998 kg/m3 x 0.5 m/s x 0.0274 m / 0.001 Pa s: Reynolds number 13 672.6.
  const NearWall w = y_plus_region(998, real(0.5), real(0.001), 5, real(0.0137));
  EXPECT_NEAR(w.reynolds_no, 13672.6, 0.01);
  EXPECT_NEAR(w.nu_fluid, 0.001 / 998, 1e-12);
  EXPECT_NEAR(w.lam, smooth_pipe_friction(13672.6), 2.1e-05);
  // d u_star / d lam = u_star / (2 lam) = 0.52 m/s: the 2.1e-05 of lam give 1.1e-05.
  EXPECT_NEAR(w.u_star, std::sqrt(smooth_pipe_friction(13672.6) / 8) * 0.5, 1.2e-5);
  EXPECT_GT(w.rf_y, 0);
  EXPECT_LT(w.rf_y, real(0.0137) / 10);
}

TEST(NearWall, RefusesFlowsWithoutAFrictionFactor) {
  struct Case {
    const char* why;
    real den_fluid, u_fluid, mu_fluid, fluid_thickness;
    std::vector<std::string> phrases;
  };
  const Case cases[] = {
      {"standing fluid", 998, 0, real(0.001), real(0.0137), {"no pipe flow", "u_fluid = 0 m/s"}},
      {"backward flow", 998, real(-0.5), real(0.001), real(0.0137), {"no pipe flow", "u_fluid = -0.5 m/s"}},
      {"zero viscosity: infinite Reynolds number", 998, real(0.5), 0, real(0.0137), {"no pipe flow", "inf"}},
      // The marching step jumps over the acceptance band at this Reynolds
      // number, in single and in double precision alike.
      {"Reynolds number 3.25: the search never ends", 1, real(3.25), 1, real(0.5),
       {"does not end", "u_fluid = 3.25 m/s (Reynolds number 3.25)"}},
      // Here the guess settles where 2.44 ln(Re sqrt(lam/32)) + 2 is negative.
      {"Reynolds number 0.04: the search ends off the law", 1, real(0.04), 1, real(0.5),
       {"ends on no friction factor", "(Reynolds number 0.04)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    try {
      y_plus_region(c.den_fluid, c.u_fluid, c.mu_fluid, 5, c.fluid_thickness);
      ADD_FAILURE() << "accepted";
    } catch (const RunError& e) {
      for (const std::string& phrase : c.phrases) {
        EXPECT_NE(std::string(e.what()).find(phrase), std::string::npos) << e.what();
      }
    }
  }
}

}  // namespace
}  // namespace gshe
