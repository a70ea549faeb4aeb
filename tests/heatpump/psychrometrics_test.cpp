#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "heatpump/psychrometrics.hpp"

namespace gshe {
namespace {

bool same_bits(real a, real b) { return std::memcmp(&a, &b, sizeof a) == 0; }

struct State {
  real db, w;
};

// The model's saturation balance at 0 degrees C, solved for the humidity ratio
// that puts the computed wet bulb of the first guess at `wb0`.
real humidity_for_first_guess(double db, double wb0) {
  const double omega0 = 0.622 * 0.6834 / (101.3 - 0.6834);
  return real((1.005 * wb0 + omega0 * 2501 - 1.005 * db) / (1.8097 * db + 2501.2 - 0.1789));
}

TEST(WetBulb, SkippingAheadMatchesTheGuessByGuessSearch) {
  std::vector<State> states;
  // the indoor range, exhaustively on a grid
  for (int a = 0; a <= 50; ++a) {
    for (int b = 0; b <= 46; ++b) states.push_back({real(10 + 0.5 * a), real(0.002 + 0.0005 * b)});
  }
  // random states of the indoor range and somewhat beyond
  std::mt19937 rng(20240611);
  std::uniform_real_distribution<double> db(5, 40), w(0.0005, 0.03);
  for (int k = 0; k < 1500; ++k) states.push_back({real(db(rng)), real(w(rng))});
  // the edges: wet bulbs around the freezing point, where the first passes or no pass meet the test
  for (double wb0 : {-0.0101, -0.0099, -0.005, 0.0, 0.005, 0.0099, 0.0101, 0.02, 0.5}) {
    for (double d : {0.0, 10.0, 24.0}) states.push_back({real(d), humidity_for_first_guess(d, wb0)});
  }
  const real nan = std::numeric_limits<real>::quiet_NaN();
  const State odd[] = {
      {24, 0},          {35, real(0.025)}, {10, real(0.002)}, {0, 0},        {-10, real(0.001)},
      {60, real(0.12)}, {80, real(0.5)},   {24, real(-0.01)}, {24, real(2)}, {nan, real(0.01)},
      {24, nan},
  };
  states.insert(states.end(), std::begin(odd), std::end(odd));

  for (const State& s : states) {
    const WetBulb fast = wet_bulb(s.db, s.w);
    const WetBulb plain = wet_bulb_plain(s.db, s.w);
    ASSERT_EQ(fast.found, plain.found) << "db " << s.db << " w " << s.w;
    ASSERT_EQ(fast.passes, plain.passes) << "db " << s.db << " w " << s.w;
    ASSERT_TRUE(same_bits(fast.insidewb, plain.insidewb))
        << "db " << s.db << " w " << s.w << ": " << fast.insidewb << " vs " << plain.insidewb;
  }
}

// The hardest states for skipping ahead: the guess that ends a stretch of 16
// lies within rounding of the edge of the stopping test, -0.01, so that the
// rounded pass arithmetic may stop there while the exact value would not.
TEST(WetBulb, SkippingAheadIsExactAtTheEdgeOfTheTest) {
  for (int d = 0; d <= 20; ++d) {
    const double db = 10 + 1.2 * d;
    for (int stretch : {700, 1000, 1300, 1600}) {
      const int last = 16 * stretch + 15;  // the guess that ends the stretch
      real t_guess = 0;
      for (int n = 0; n < last; ++n) t_guess = t_guess + real(0.001);
      // the humidity ratio for which t_guess - insidewb = -0.01 at that guess, in double
      const double t = t_guess;
      const double pg = 0.6834 * std::exp(0.0599 * t);
      const double latent = 0.622 * pg / (101.3 - pg) * (2501 - 2.3757 * t);
      const double w0 =
          ((t + 0.01) * 1.005 + latent - 1.005 * db) / ((1.8097 * db + 2501.2) - (4.1845 * t + 0.1789));
      if (w0 <= 0) continue;
      // the neighbouring humidity ratios move the computed difference by about its rounding
      real w = real(w0);
      for (int k = 0; k < 5; ++k) w = std::nextafter(w, real(0));
      for (int k = 0; k < 11; ++k, w = std::nextafter(w, real(1))) {
        const WetBulb fast = wet_bulb(real(db), w);
        const WetBulb plain = wet_bulb_plain(real(db), w);
        ASSERT_EQ(fast.passes, plain.passes) << "db " << db << " w " << w;
        ASSERT_TRUE(same_bits(fast.insidewb, plain.insidewb)) << "db " << db << " w " << w;
      }
    }
  }
}

// Root of the model's adiabatic-saturation balance t = wb(t), by bisection in double.
double balance_root(double db, double w) {
  auto f = [&](double t) {
    const double pg = 0.6834 * std::exp(0.0599 * t);
    const double omega = 0.622 * pg / (101.3 - pg);
    const double hg = 1.8097 * db + 2501.2, hf = 4.1845 * t + 0.1789, hfg = 2501 - 2.3757 * t;
    return t - ((hg - hf) * w - omega * hfg + 1.005 * db) / 1.005;
  };
  double lo = -1, hi = 60;
  for (int k = 0; k < 100; ++k) {
    const double mid = 0.5 * (lo + hi);
    (f(mid) < 0 ? lo : hi) = mid;
  }
  return 0.5 * (lo + hi);
}

// Wet bulb by the standard psychrometric relation at 101.325 kPa with the
// Magnus saturation pressure, by bisection in double.
double standard_wet_bulb(double db, double w) {
  auto humidity = [&](double ts) {
    const double pws = 0.61094 * std::exp(17.625 * ts / (ts + 243.04));
    const double ws = 0.621945 * pws / (101.325 - pws);
    return ((2501 - 2.326 * ts) * ws - 1.006 * (db - ts)) / (2501 + 1.86 * db - 4.186 * ts);
  };
  double lo = 0, hi = db + 5;
  for (int k = 0; k < 100; ++k) {
    const double mid = 0.5 * (lo + hi);
    (humidity(mid) < w ? lo : hi) = mid;
  }
  return 0.5 * (lo + hi);
}

TEST(WetBulb, SolvesTheSaturationBalance) {
  const State states[] = {
      {24, real(0.0093)},  // about 17 degrees C
      {10, real(0.002)},  {10, real(0.007)}, {20, real(0.01)},
      {30, real(0.015)},  {35, real(0.002)}, {35, real(0.025)},
  };
  for (const State& s : states) {
    const WetBulb r = wet_bulb(s.db, s.w);
    ASSERT_TRUE(r.found);
    // the search stops within 0.01 K of its guess, the guesses being 0.001 K apart
    EXPECT_NEAR(r.insidewb, balance_root(s.db, s.w), 0.011) << "db " << s.db << " w " << s.w;
    // the model's saturation-pressure fit is up to 12 % off near 0 degrees C and a few % at indoor
    // temperatures, which moves the wet bulb by up to about half a kelvin
    EXPECT_NEAR(r.insidewb, standard_wet_bulb(s.db, s.w), 0.6) << "db " << s.db << " w " << s.w;
  }
}

TEST(WetBulb, GivesUpWhenTheWetBulbLiesBelowFreezing) {
  const State states[] = {
      {5, real(0.0001)},
      {0, 0},
      {-10, real(0.001)},
      {10, humidity_for_first_guess(10, -0.0101)},
  };
  for (const State& s : states) {
    const WetBulb r = wet_bulb(s.db, s.w);
    EXPECT_FALSE(r.found) << "db " << s.db << " w " << s.w;
    // guesses 0.001 K apart up to 100 degrees C; the accumulated sums drift by well under 1 %
    EXPECT_GT(r.passes, 99000);
    EXPECT_LT(r.passes, 101000);
  }
  // just inside the test: the first guess already meets it
  const WetBulb first = wet_bulb(10, humidity_for_first_guess(10, -0.0099));
  EXPECT_TRUE(first.found);
  EXPECT_EQ(first.passes, 1);
}

// The humidity ratio of saturated air: 0.622 pg / (101.3 - pg) with the fit's
// pg, without bound from where pg reaches 101.3 kPa, at ln(101.3 / 0.6834) /
// 0.0599 = 83.44 degrees C.
TEST(SaturationHumidityRatio, FollowsTheFitUpToItsBoilingPoint) {
  auto in_double = [](double t) {
    const double pg = 0.6834 * std::exp(0.0599 * t);
    return 0.622 * pg / (101.3 - pg);
  };
  for (double t : {-40.0, 0.0, 21.0, 35.0, 60.0, 83.0}) {
    EXPECT_NEAR(saturation_humidity_ratio(real(t)), in_double(t), 1e-5 * in_double(t)) << t;
  }
  const real inf = std::numeric_limits<real>::infinity();
  EXPECT_NEAR(saturation_humidity_ratio(real(83.4)), in_double(83.4), 1e-3 * in_double(83.4));  // about 1320
  EXPECT_EQ(saturation_humidity_ratio(real(83.5)), inf);
  EXPECT_EQ(saturation_humidity_ratio(real(1e30)), inf);
  EXPECT_EQ(saturation_humidity_ratio(real(-1e30)), 0);
}

// What the humidity check lets through, the search can handle: at every dry
// bulb from 0 to 50 degrees C it finds the wet bulb of saturated air (the
// dry bulb itself, to the 0.01 K of its test) and of air above saturation by
// the whole margin. Below 0 degrees C the wet bulb of saturated air lies below
// freezing, where the search gives up with its own message; from about 52
// degrees C its guesses, 0.001 K apart, step over the 0.02 K its test accepts
// near saturation, where the balance grows steeply.
TEST(SaturationHumidityRatio, TheSearchFindsTheWetBulbUpToTheMargin) {
  for (int k = 0; k <= 100; ++k) {
    const real db = real(0.5 * k);
    const real saturated = saturation_humidity_ratio(db);
    const WetBulb at = wet_bulb(db, saturated);
    ASSERT_TRUE(at.found) << "db " << db;
    EXPECT_NEAR(at.insidewb, db, 0.011) << "db " << db;
    const WetBulb above = wet_bulb(db, real(saturated * (1 + saturation_margin)));
    EXPECT_TRUE(above.found) << "db " << db;
    EXPECT_GT(above.insidewb, at.insidewb) << "db " << db;
  }
}

}  // namespace
}  // namespace gshe
