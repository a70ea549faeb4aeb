#include "loop/step_fixed_point.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace gshe {
namespace {

// g(T) = E(T) + q(E(T)) / C - T, the balance the answer must meet.
double residual(const StepLine& line, const HeatToLoop& heat, double t) {
  const double e = line.exit_at(t);
  return e + heat(e) / line.capacity_rate - t;
}

// A heat linear in the exiting temperature, q = a + b E, has the fixed point
// T = E k + a / C with E = E0 + s (T - T0) and k = 1 + b / C, so
// T = (k (E0 - s T0) + a / C) / (1 - s k).
TEST(SettleEntering, LinearHeatMeetsItsClosedForm) {
  const struct Case {
    const char* what;
    StepLine line;
    double a, b;  // W and W/K
  } cases[] = {
      {"heating: heat taken from the fluid, less where it is colder", {10, 11, 0.4, 2000}, -4500, 50},
      {"cooling: heat rejected, more where the fluid is warmer", {25, 27, 0.6, 1981}, 6000, 80},
      {"no heat: the fluid comes back as it left", {12, 12.5, 0.45, 2000}, 0, 0},
      {"no share: the exit does not move with the inlet", {8, 9, 0, 2000}, -3000, 20},
      {"a heat so steep the map is no contraction (s k = 1.2)", {10, 11, 0.4, 2000}, -40000, 4000},
      {"a far start: the last step 30 K away", {-5, 0, 0.5, 700}, 9000, -30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const HeatToLoop q = [&](double e) { return c.a + c.b * e; };
    const StepLine& l = c.line;
    const double k = 1 + c.b / l.capacity_rate;
    const double expected = (k * (l.exit_start - l.share * l.temp_start) + c.a / l.capacity_rate) / (1 - l.share * k);
    const FixedPoint f = settle_entering(l, q);
    EXPECT_TRUE(f.converged);
    EXPECT_FALSE(f.at_switch);
    // |g| <= tol and g has the slope s k - 1: the distance to the root is at most tol / |1 - s k|
    EXPECT_LE(std::fabs(residual(l, q, f.temp_in)), fixed_point_tolerance);
    EXPECT_NEAR(f.temp_in, expected, fixed_point_tolerance / std::fabs(1 - l.share * k));
    EXPECT_EQ(f.temp_exit, l.exit_at(f.temp_in));
    EXPECT_EQ(f.heat, q(f.temp_exit));
    // g is a straight line: the start, the root for a constant heat, and one secant
    EXPECT_LE(f.evaluations, 3);
  }
}

// Curved heats, against a plain bisection of g to 1e-12 K.
TEST(SettleEntering, CurvedHeatAgreesWithBisection) {
  const struct Case {
    const char* what;
    StepLine line;
    HeatToLoop q;
  } cases[] = {
      {"a COP that saturates", {10, 10.5, 0.5, 2000}, [](double e) { return -3000 - 1500 * std::tanh((e - 8) / 3); }},
      {"a cubic heat", {30, 31, 0.55, 1500}, [](double e) { return 4000 + 0.3 * (e - 25) * (e - 25) * (e - 25); }},
      {"a start far from the answer", {0, 2, 0.3, 600}, [](double e) { return 12000 / (1 + std::exp(-(e - 20))); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    double lo = -40, hi = 100;  // g > 0 at lo, < 0 at hi in every case
    ASSERT_GT(residual(c.line, c.q, lo), 0);
    ASSERT_LT(residual(c.line, c.q, hi), 0);
    while (hi - lo > 1e-12) {
      const double mid = 0.5 * (lo + hi);
      (residual(c.line, c.q, mid) > 0 ? lo : hi) = mid;
    }
    const FixedPoint f = settle_entering(c.line, c.q);
    EXPECT_TRUE(f.converged);
    EXPECT_FALSE(f.at_switch);
    EXPECT_LE(std::fabs(residual(c.line, c.q, f.temp_in)), fixed_point_tolerance);
    EXPECT_NEAR(f.temp_in, lo, 1e-5);
    EXPECT_LE(f.evaluations, 12);
  }
}

// Cooling that stops above a threshold: 5000 W rejected while the fluid
// leaves at up to 43.33 C, none above; C = 2000 W/K, s = 0.5. Below, the
// balance is T = E + 2.5 K; above, T = E.
TEST(SettleEntering, BranchSwitchHoldsTheExitAtTheThreshold) {
  const double threshold = 43.33;
  const HeatToLoop q = [&](double e) { return e <= threshold ? 5000.0 : 0.0; };
  const struct Case {
    const char* what;
    StepLine line;
    bool at_switch;
    double temp_in, temp_exit, heat;
  } cases[] = {
      // below: T = 30 + 0.5 (T - 30) + 2.5 gives T = 35, E = 32.5
      {"the root below the threshold", {30, 30, 0.5, 2000}, false, 35, 32.5, 5000},
      // above: T = 48 + 0.5 (T - 50) gives T = E = 46
      {"the root above the threshold", {50, 48, 0.5, 2000}, false, 46, 46, 0},
      // below it would be T = 48, E = 45.5 (above); above, T = E = 43 (below): no
      // root; E(T*) = 43.33 at T* = 42 + (43.33 - 42.5) / 0.5 = 43.66
      {"no root: the switch inside the bracket", {42, 42.5, 0.5, 2000}, true, 43.66, threshold, 5000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const FixedPoint f = settle_entering(c.line, q);
    EXPECT_TRUE(f.converged);
    EXPECT_EQ(f.at_switch, c.at_switch);
    const double within = c.at_switch ? switch_width : 2 * fixed_point_tolerance;
    EXPECT_NEAR(f.temp_in, c.temp_in, within);
    EXPECT_NEAR(f.temp_exit, c.temp_exit, within);
    EXPECT_EQ(f.heat, c.heat);
    // at the switch the exit stays on the working branch's side
    if (c.at_switch) {
      EXPECT_LE(f.temp_exit, threshold);
    }
    EXPECT_LE(f.evaluations, 80);
  }
}

// The heating COP held at 1 makes the heat taken fall continuously to zero: a
// kink, not a jump. Here the root lies on the kink itself: with no heat
// T = 4.5 + 0.5 (T - 4) gives T = E = 5, where the heat starts.
TEST(SettleEntering, KinkIsAnOrdinaryRoot) {
  const HeatToLoop q = [](double e) { return e <= 5 ? 0.0 : -400 * (e - 5); };
  const FixedPoint f = settle_entering({4, 4.5, 0.5, 2000}, q);
  EXPECT_TRUE(f.converged);
  EXPECT_FALSE(f.at_switch);
  EXPECT_NEAR(f.temp_in, 5, 2 * fixed_point_tolerance);
}

TEST(SettleEntering, HeatThatFailsIsNoNumberOrTakesTheAnswerOutOfRange) {
  const StepLine line{10, 11, 0.4, 2000};
  EXPECT_THROW(settle_entering(line, [](double) -> double { throw std::runtime_error("curves"); }),
               std::runtime_error);
  const FixedPoint f = settle_entering(line, [](double) { return std::nan(""); });
  EXPECT_FALSE(f.converged);
  EXPECT_EQ(f.evaluations, fixed_point_evaluations_max);
  // 1 MW warms the fluid by 500 K: the root, T = 11 + 0.4 (T - 10) + 500, lies at 828.3 C
  for (const double heat : {1e6, -1e6}) {
    SCOPED_TRACE(heat);
    double farthest = 10;
    const FixedPoint beyond = settle_entering(line, [&](double e) {
      farthest = std::max(farthest, std::fabs(e));
      return heat;
    });
    EXPECT_TRUE(beyond.beyond_range);
    EXPECT_FALSE(beyond.converged);
    EXPECT_EQ(beyond.temp_in, heat > 0 ? 100.0 : -40.0);
    EXPECT_LE(farthest, 100.0) << "a trial outside the liquid range";
  }
  const FixedPoint narrow = settle_entering(line, [](double) { return 1e5; }, {0, 20});
  EXPECT_TRUE(narrow.beyond_range);
  EXPECT_EQ(narrow.temp_in, 20.0);
}

}  // namespace
}  // namespace gshe
