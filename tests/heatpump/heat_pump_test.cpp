#include "heatpump/heat_pump.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "heatpump/psychrometrics.hpp"

namespace gshe {
namespace {

// A pipe of nz = 4 axial and nr = 6 radial nodes whose outlet column has the
// fluid control volumes j = 2..n_id-1, each of heat-capacity rate 1 W/K
// unless a test says otherwise. Every performance curve is the constant 1
// (a9 = b3 = c3 = 1) until a test changes it. Nodes that must not take part
// carry conspicuous values.
struct Loop {
  static constexpr int nz = 4;
  static constexpr int nr = 6;
  Sizes s;
  Grid g{nz, nr};
  Parameters p;
  BuildingSeries b;
  Material m{nz, nr};
  Field temp{nz, nr};
  BoundaryLines bl{nz, nr};

  explicit Loop(int n_id = 4, int nt_peryear = 3, int no_hour = 1) {
    s.nz = nz;
    s.nr = nr;
    s.no_hour = no_hour;
    s.nt_peryear = nt_peryear;
    g.n_id = n_id;
    b.heat_load = Line(nt_peryear);
    b.humidity_ratio = Line(nt_peryear);
    b.insidedb = Line(nt_peryear);
    b.humidity_ratio.fill(real(0.0093));
    b.insidedb.fill(real(24));
    temp.fill(real(555));
    for (int j = 1; j <= nr; ++j) {
      m.rho(nz, j) = m.cp(nz, j) = m.u(nz, j) = g.area_z(nz, j) = real(1);
    }
    temp(nz, 1) = real(999);      // centreline node: not a control volume
    temp(nz, n_id) = real(-999);  // tube wall
    set_outlet(real(10));
    bl.temp_west.fill(real(77));
    p.u_fluid = real(1);
    p.fluid_thickness = real(1);
    p.air_flow = real(1.5);
    for (int first_a : {1, 10, 19, 28}) p.chp[first_a + 8 - 1] = real(1);
    for (int first_bc : {37, 40, 43, 46, 49, 52, 55, 58}) p.chp[first_bc + 2 - 1] = real(1);
  }
  void set_outlet(real t) {
    for (int j = 2; j <= g.n_id - 1; ++j) temp(nz, j) = t;
  }
  void set_load(real load) { b.heat_load.fill(load); }
  HeatPumpResult run(int it = 1) { return heat_pump(it, s, g, p, b, m, temp, bl); }
};

TEST(StepOfYear, ReusesTheYearOfData) {
  struct Case {
    int nt_peryear, it, expected;
    const char* why;
  };
  const Case cases[] = {
      {8760, 1, 1, "first step"},
      {8760, 8760, 8760, "last step of the first year"},
      {8760, 8761, 1, "the second year starts over"},
      {8760, 17520, 8760, "last step of the second year"},
      {1251, 1251, 1251, "seven-hour steps: last of the year"},
      {1251, 1252, 1, "seven-hour steps: next year"},
      {1251, 3754, 1, "seven-hour steps: fourth year"},
      {1, 5, 1, "a year of one step"},
      // 2147483646 = 245146 x 8760 + 4686; a single-precision quotient would round up to 245147
      {8760, INT_MAX, 4687, "largest step number"},
      {1, INT_MAX, 1, "largest step number, one step per year"},
  };
  for (const Case& c : cases) EXPECT_EQ(step_of_year(c.it, c.nt_peryear), c.expected) << c.why;
}

TEST(HeatPump, UsesTheLoadOfTheStepOfTheYear) {
  Loop loop;  // three steps per year
  loop.b.heat_load(2) = real(-1000);
  EXPECT_EQ(loop.run(4).cop, real(30)) << "step 4 is step 1 of the second year: no load";
  EXPECT_NE(loop.run(5).cop, real(30)) << "step 5 is step 2 of the second year: cooling";
  EXPECT_NE(loop.run(2).cop, real(30));
}

TEST(HeatPump, ZeroLoadReturnsTheMixingCupTemperatureOfTheOutlet) {
  Loop loop(5);  // fluid control volumes j = 2, 3, 4
  // heat-capacity rates rho cp u area_z of 1, 2 and 5 W/K, each built from a different factor
  loop.m.cp(Loop::nz, 3) = real(2);
  loop.m.u(Loop::nz, 4) = real(0.5);
  loop.g.area_z(Loop::nz, 4) = real(10);
  loop.temp(Loop::nz, 2) = real(10);
  loop.temp(Loop::nz, 3) = real(20);
  loop.temp(Loop::nz, 4) = real(40);
  const HeatPumpResult r = loop.run();
  EXPECT_EQ(r.temp_exit, real(31.25));  // (1 x 10 + 2 x 20 + 5 x 40) / 8
  EXPECT_EQ(r.cop, real(30));
  for (int j = 1; j <= 4; ++j) EXPECT_EQ(loop.bl.temp_west(j), real(31.25)) << "j = " << j;
  for (int j = 5; j <= Loop::nr; ++j) EXPECT_EQ(loop.bl.temp_west(j), real(77)) << "solid row " << j;
}

TEST(HeatPump, CoolingIsOutOfRangeAbove4333) {
  struct Case {
    real outlet;
    real expected_cop;
    bool inlet_equals_outlet;
    const char* why;
  };
  const real limit = real(43.33);
  const Case cases[] = {
      {real(50), real(-1), true, "well above the range"},
      {std::nextafter(limit, real(100)), real(-1), true, "just above 43.33"},
      // curves 1 / 1 x 0.292875
      {limit, real(0.292875), false, "exactly 43.33 still uses the curves"},
  };
  for (const Case& c : cases) {
    Loop loop;
    loop.set_load(real(-2000));
    loop.set_outlet(c.outlet);
    const HeatPumpResult r = loop.run();
    EXPECT_EQ(r.temp_exit, c.outlet) << c.why;
    EXPECT_EQ(r.cop, c.expected_cop) << c.why;
    EXPECT_EQ(loop.bl.temp_west(1) == c.outlet, c.inlet_equals_outlet) << c.why;
  }
  // Out of range the curves are not needed, so a zero cooling power does not stop the run.
  Loop loop;
  loop.set_load(real(-2000));
  loop.set_outlet(real(50));
  loop.p.chp[18 - 1] = real(0);
  EXPECT_EQ(loop.run().cop, real(-1));
}

// The new entering temperature against the heat exchanged, worked out in double.
TEST(HeatPump, ExchangedHeatChangesTheEnteringTemperature) {
  struct Case {
    double load;      // W per step
    double capacity;  // constant heating or cooling capacity curve; power curve 1
    double outlet;    // degrees C
    const char* why;
  };
  const Case cases[] = {
      {5000, 10, 5, "heating: cop 2.92875 takes heat from the loop"},
      {800, 4, 0.5, "heating: cop 1.1715"},
      {5000, 2, 5, "heating: cop 0.58575 is raised to 1, no heat taken"},
      {-5000, 3, 25, "cooling: cop 0.878625 rejects heat to the loop"},
      {-300, 20, 12, "cooling: cop 5.8575"},
  };
  for (const Case& c : cases) {
    Loop loop;  // two fluid control volumes of 1 W/K: denom_sum = 2 W/K
    loop.set_load(real(c.load));
    loop.set_outlet(real(c.outlet));
    const bool heating = c.load > 0;
    loop.p.chp[(heating ? 27 : 9) - 1] = real(c.capacity);
    double cop = c.capacity / 1.0 * 0.292875;
    double e_out = 0;
    if (heating) {
      cop = std::max(cop, 1.0);
      e_out = c.load - c.load / cop;
    } else {
      e_out = c.load / cop + c.load;
    }
    const double expected = c.outlet - e_out / 2.0;
    const HeatPumpResult r = loop.run();
    EXPECT_NEAR(r.cop, cop, 1e-6 * cop) << c.why;
    EXPECT_NEAR(loop.bl.temp_west(1), expected, 1e-5 * std::fabs(e_out) + 1e-6) << c.why;
    if (e_out != 0) {
      EXPECT_EQ(loop.bl.temp_west(1) < real(c.outlet), heating) << c.why << ": heating cools, cooling warms";
    } else {
      EXPECT_EQ(loop.bl.temp_west(1), real(c.outlet)) << c.why;
    }
    EXPECT_EQ(loop.bl.temp_west(2), loop.bl.temp_west(1));
  }
}

TEST(HeatPump, TwoHourStepsGiveTheSameChangeForTheSameHourlyLoad) {
  for (double hourly : {4321.5, -2345.25}) {
    Loop one(4, 8760, 1);
    Loop two(4, 4380, 2);
    one.p.chp[27 - 1] = two.p.chp[27 - 1] = real(7);  // heating capacity
    one.p.chp[9 - 1] = two.p.chp[9 - 1] = real(5);    // cooling capacity
    one.set_load(real(hourly));
    two.set_load(real(hourly) + real(hourly));  // the sum of two hourly loads
    one.run(1);
    two.run(1);
    EXPECT_NE(one.bl.temp_west(1), real(10)) << hourly;
    EXPECT_EQ(two.bl.temp_west(1), one.bl.temp_west(1)) << hourly;
  }
}

// Each of the 60 coefficients in turn gets a small extra amount; the COP must
// move by the monomial that its position in the layout multiplies.
TEST(HeatPump, CoefficientLayout) {
  const double delta = 0.01;
  const double temp_in = 2;         // outlet, degrees C
  const double v_dot = double(pi);  // u_fluid 1 m/s, fluid_thickness 1 m
  const double air_flow = 1.5;
  const double insidedb = 7;
  const double insidewb = wet_bulb(real(insidedb), real(0.004)).insidewb;
  // monomials of a1..a9, b1..b3, c1..c3 (t: the air temperature of the quantity)
  auto f_term = [&](int k) {
    const int tp[9] = {2, 1, 0, 2, 1, 0, 2, 1, 0};
    const int vp[9] = {2, 2, 2, 1, 1, 1, 0, 0, 0};
    return std::pow(temp_in, tp[k]) * std::pow(v_dot, vp[k]);
  };
  auto quadratic = [](double x, int k) { return std::pow(x, 2 - k); };
  struct Quantity {
    const char* name;
    int a, b, c;    // first positions of a1, b1, c1
    bool heating;   // branch that uses it
    bool capacity;  // numerator (capacity) or denominator (power) of the COP
  };
  const Quantity quantities[] = {
      {"c_c", 1, 37, 49, false, true},
      {"c_p", 10, 43, 55, false, false},
      {"h_c", 19, 40, 52, true, true},
      {"h_p", 28, 46, 58, true, false},
  };
  for (const Quantity& q : quantities) {
    const double t = q.heating ? insidedb : insidewb;
    for (int slot = 0; slot < 15; ++slot) {
      Loop loop;
      loop.set_outlet(real(temp_in));
      loop.b.insidedb.fill(real(insidedb));
      loop.b.humidity_ratio.fill(real(0.004));
      loop.set_load(real(q.heating ? 1000 : -1000));
      // a heating capacity of 10 (its a9) keeps the heating COP above 1
      const double base_capacity = q.heating ? 10 : 1;
      loop.p.chp[27 - 1] = real(10);
      double f = q.capacity ? base_capacity : 1, g = 1, h = 1;
      int position = 0;
      if (slot < 9) {
        position = q.a + slot;
        f += delta * f_term(slot);
      } else if (slot < 12) {
        position = q.b + slot - 9;
        g += delta * quadratic(air_flow, slot - 9);
      } else {
        position = q.c + slot - 12;
        h += delta * quadratic(t, slot - 12);
      }
      loop.p.chp[static_cast<std::size_t>(position - 1)] += real(delta);
      const double changed = f * g * h;
      const double cop = (q.capacity ? changed / 1.0 : base_capacity / changed) * 0.292875;
      EXPECT_NEAR(loop.run().cop, cop, 2e-6 * cop) << q.name << " position " << position;
    }
  }
}

TEST(HeatPump, UndefinedEnteringTemperatureStopsTheRun) {
  struct Case {
    const char* why;
    std::function<void(Loop&)> setup;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {"fluid at rest",
       [](Loop& l) {
         for (int j = 1; j <= Loop::nr; ++j) l.m.u(Loop::nz, j) = 0;
       },
       {"denom_sum", "at rest"}},
      {"zero cooling power",
       [](Loop& l) {
         l.set_load(-100);
         l.p.chp[18 - 1] = 0;
       },
       {"cooling power c_p"}},
      {"zero heating power",
       [](Loop& l) {
         l.set_load(100);
         l.p.chp[36 - 1] = 0;
       },
       {"heating power h_p"}},
      {"zero cooling capacity",
       [](Loop& l) {
         l.set_load(-100);
         l.p.chp[9 - 1] = 0;
       },
       {"c_c", "zero"}},
      {"wet bulb below freezing",
       [](Loop& l) {
         l.set_load(-100);
         l.b.insidedb.fill(real(5));
         l.b.humidity_ratio.fill(real(0.0001));
       },
       {"wet-bulb", "dry bulb 5 degrees", "humidity ratio 0.0001 "}},
      {"outlet not a number",
       [](Loop& l) { l.set_outlet(std::numeric_limits<real>::quiet_NaN()); },
       {"entering fluid temperature", "nan"}},
      {"heat exchange overflows",
       [](Loop& l) {
         l.set_load(real(3e38));
         l.p.chp[27 - 1] = 10;
         for (int j = 1; j <= Loop::nr; ++j) l.g.area_z(Loop::nz, j) = std::numeric_limits<real>::min();
       },
       {"entering fluid temperature", "inf"}},
  };
  for (const Case& c : cases) {
    Loop loop;
    c.setup(loop);
    try {
      loop.run(17);
      ADD_FAILURE() << c.why << ": no error";
    } catch (const RunError& e) {
      const std::string message = e.what();
      EXPECT_EQ(message.rfind("step 17: ", 0), 0u) << c.why << ": " << message;
      for (const std::string& w : c.words) {
        EXPECT_NE(message.find(w), std::string::npos) << c.why << ": " << message;
      }
    }
    EXPECT_EQ(loop.bl.temp_west(1), real(77)) << c.why << ": the entering temperature must not change";
  }
}

}  // namespace
}  // namespace gshe
