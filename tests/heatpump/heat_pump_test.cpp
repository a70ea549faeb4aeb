#include "heatpump/heat_pump.hpp"
#include "loop/heat_pump_loop.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "heatpump/psychrometrics.hpp"

namespace gshe {
namespace {

// A heat pump whose every performance curve is the constant 1 (a9 = b3 = c3 =
// 1) until a test changes it, with V = pi (u_fluid 1 m/s, fluid_thickness 1 m)
// and air flow 1.5.
HeatPump flat_pump() {
  Parameters p;
  p.u_fluid = real(1);
  p.fluid_thickness = real(1);
  p.air_flow = real(1.5);
  for (int first_a : {1, 10, 19, 28}) p.chp[first_a + 8 - 1] = real(1);
  for (int first_bc : {37, 40, 43, 46, 49, 52, 55, 58}) p.chp[first_bc + 2 - 1] = real(1);
  return HeatPump(p);
}

// An indoor state whose wet bulb is found (about 17 degrees C), 10 degrees C
// leaving the pipe at 2000 W/K (about the bundled example's loop), hourly steps.
HeatPumpStep step_with_load(real load) { return {real(10), real(2000), load, real(24), real(0.0093), real(1)}; }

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

TEST(HeatPump, TakesItsConstantsFromTheParameters) {
  Parameters p;
  p.u_fluid = real(0.5);
  p.fluid_thickness = real(0.02);
  p.air_flow = real(0.7);
  p.chp[59] = real(3);
  const HeatPump pump(p);
  EXPECT_EQ(pump.v_dot, real(0.5) * pi * (real(0.02) * real(0.02)));
  EXPECT_EQ(pump.air_flow, real(0.7));
  EXPECT_EQ(pump.chp[59], real(3));
}

TEST(HeatPump, NoLoadExchangesNothing) {
  const HeatPumpOutcome r = flat_pump().operate(step_with_load(0));
  EXPECT_EQ(r.cop, real(30));
  EXPECT_EQ(r.heat_to_loop, real(0));
  EXPECT_EQ(r.temp_in_next, real(10));
}

TEST(HeatPump, CoolingIsOutOfRangeAbove4333) {
  struct Case {
    real outlet;
    real expected_cop;
    bool exchanges;
    const char* why;
  };
  const real limit = real(43.33);
  const Case cases[] = {
      {real(50), real(-1), false, "well above the range"},
      {std::nextafter(limit, real(100)), real(-1), false, "just above 43.33"},
      // curves 1 / 1 x 0.292875
      {limit, real(0.292875), true, "exactly 43.33 still uses the curves"},
  };
  for (const Case& c : cases) {
    HeatPumpStep in = step_with_load(real(-2000));
    in.temp_exit = c.outlet;
    const HeatPumpOutcome r = flat_pump().operate(in);
    EXPECT_EQ(r.cop, c.expected_cop) << c.why;
    EXPECT_EQ(r.heat_to_loop != 0, c.exchanges) << c.why;
    EXPECT_EQ(r.temp_in_next != c.outlet, c.exchanges) << c.why;
  }
  // Out of range the curves are not needed, so a zero cooling power does not stop the run.
  HeatPump pump = flat_pump();
  pump.chp[18 - 1] = real(0);
  HeatPumpStep in = step_with_load(real(-2000));
  in.temp_exit = real(50);
  EXPECT_EQ(pump.operate(in).cop, real(-1));
}

// The heat exchanged, worked out in double, and the energy balance of the
// fluid: heat_to_loop = capacity_rate x (temp_in_next - temp_exit).
TEST(HeatPump, ExchangedHeatChangesTheEnteringTemperature) {
  struct Case {
    double load;      // W summed over the step
    double capacity;  // constant heating or cooling capacity curve; power curve 1
    double outlet;    // degrees C
    double rate;      // W/K
    double hours;     // per step
    const char* why;
  };
  const Case cases[] = {
      {5000, 10, 5, 2000, 1, "heating: cop 2.92875 takes heat from the loop"},
      {800, 4, 0.5, 20, 1, "heating: cop 1.1715"},
      {5000, 2, 5, 2000, 1, "heating: cop 0.58575 is raised to 1, no heat taken"},
      {9000, 10, -2, 350, 3, "heating: three-hour step"},
      {-5000, 3, 25, 2000, 1, "cooling: cop 0.878625 rejects heat to the loop"},
      {-300, 20, 12, 20, 1, "cooling: cop 5.8575"},
      {-12000, 12, 30, 736.5, 2, "cooling: two-hour step"},
  };
  for (const Case& c : cases) {
    const bool heating = c.load > 0;
    HeatPump pump = flat_pump();
    pump.chp[(heating ? 27 : 9) - 1] = real(c.capacity);
    const HeatPumpStep in{real(c.outlet), real(c.rate), real(c.load), real(24), real(0.0093), real(c.hours)};
    double cop = c.capacity / 1.0 * 0.292875;
    double e_out = 0;  // W summed over the step, taken from the loop
    if (heating) {
      cop = std::max(cop, 1.0);
      e_out = c.load - c.load / cop;
    } else {
      e_out = c.load / cop + c.load;
    }
    const double heat = -e_out / c.hours;
    const HeatPumpOutcome r = pump.operate(in);
    EXPECT_NEAR(r.cop, cop, 1e-6 * cop) << c.why;
    EXPECT_NEAR(r.heat_to_loop, heat, 1e-6 * std::fabs(heat)) << c.why;
    EXPECT_NEAR(r.temp_in_next, c.outlet + heat / c.rate, 1e-5 * std::fabs(heat / c.rate) + 1e-6) << c.why;
    // the balance of the returned values, to the rounding of the new temperature
    const double balance = c.rate * (double(r.temp_in_next) - double(in.temp_exit));
    const double scale = std::fabs(c.outlet) + std::fabs(double(r.temp_in_next));
    EXPECT_NEAR(balance, double(r.heat_to_loop), 1e-6 * (c.rate * scale + std::fabs(heat))) << c.why;
    if (heat != 0) {
      EXPECT_EQ(r.heat_to_loop < 0, heating) << c.why << ": heating takes heat, cooling rejects it";
      EXPECT_EQ(r.temp_in_next < real(c.outlet), heating) << c.why << ": heating cools, cooling warms";
    } else {
      EXPECT_EQ(r.temp_in_next, real(c.outlet)) << c.why;
    }
  }
}

TEST(HeatPump, TwoHourStepsGiveTheSameChangeForTheSameHourlyLoad) {
  HeatPump pump = flat_pump();
  pump.chp[27 - 1] = real(7);  // heating capacity
  pump.chp[9 - 1] = real(5);   // cooling capacity
  for (double hourly : {4321.5, -2345.25}) {
    HeatPumpStep one = step_with_load(real(hourly));
    HeatPumpStep two = step_with_load(real(hourly) + real(hourly));  // the sum of two hourly loads
    two.hours = real(2);
    const HeatPumpOutcome r1 = pump.operate(one);
    EXPECT_NE(r1.temp_in_next, one.temp_exit) << hourly;
    EXPECT_EQ(pump.operate(two).temp_in_next, r1.temp_in_next) << hourly;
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
      HeatPump pump = flat_pump();
      const HeatPumpStep in{real(temp_in), real(2000), real(q.heating ? 1000 : -1000), real(insidedb), real(0.004),
                            real(1)};
      // a heating capacity of 10 (its a9) keeps the heating COP above 1
      const double base_capacity = q.heating ? 10 : 1;
      pump.chp[27 - 1] = real(10);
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
      pump.chp[static_cast<std::size_t>(position - 1)] += real(delta);
      const double changed = f * g * h;
      const double cop = (q.capacity ? changed / 1.0 : base_capacity / changed) * 0.292875;
      EXPECT_NEAR(pump.operate(in).cop, cop, 2e-6 * cop) << q.name << " position " << position;
    }
  }
}

// The stops leave the step to the run: the message has no "step N: " yet.
// The three stops of zero quantities keep their words exactly; every other
// quantity that is not positive and finite is named with its value, the mode
// and the temperature of the fluid entering the heat pump (10 degrees C).
TEST(HeatPump, UndefinedEnteringTemperatureStops) {
  struct Case {
    const char* why;
    real load;  // W
    std::vector<std::pair<int, real>> chp;  // positions (1-based) changed from the flat pump
    std::vector<std::string> words;         // the message holds each
    bool whole = false;                     // the message is words[0] exactly
    real insidedb = 24;                     // degrees C
    real humidity_ratio = real(0.0093);     // kg/kg
  };
  const real big = std::numeric_limits<real>::max();  // times 10, or divided by 0.001, beyond the range
  const real tiny = std::numeric_limits<real>::min();  // divided by big, below it
  const Case cases[] = {
      {"zero cooling power", -100, {{18, 0}},
       {"the heat pump's cooling power c_p is zero; its coefficient of performance is undefined"}, true},
      {"zero heating power", 100, {{36, 0}},
       {"the heat pump's heating power h_p is zero; its coefficient of performance is undefined"}, true},
      {"zero cooling capacity", -100, {{9, 0}},
       {"the heat pump's cooling coefficient of performance is zero (cooling capacity c_c is zero); the heat "
        "rejected to the loop is undefined"},
       true},
      {"negative cooling capacity", -100, {{9, -1}},
       {"the heat pump's cooling capacity c_c is -1 Btu/h (cooling mode, fluid entering the heat pump at 10 "
        "degrees C, indoor wet bulb 1",
        "it must be positive and finite; its curves are chp(1)..chp(9), chp(37)..chp(39) and chp(49)..chp(51)"}},
      {"tiny negative cooling power: a COP that prints as -0.000000000", -100, {{18, real(-1e-30)}},
       {"cooling power c_p is -1e-30 W (cooling mode", "chp(10)..chp(18), chp(43)..chp(45) and chp(55)..chp(57)"}},
      {"cooling capacity beyond the range of a real", -100, {{9, big}, {39, 10}},
       {"cooling capacity c_c is inf Btu/h (cooling mode"}},
      {"cooling COP overflows", -100, {{9, big}, {18, real(1e-3)}},
       {"the heat pump's cooling coefficient of performance is inf, from cooling capacity c_c ",
        " Btu/h and cooling power c_p 0.001 W (cooling mode, fluid entering the heat pump at 10 degrees C",
        "it must be positive and finite"}},
      // c_c / c_p = 1e3 gives a COP of 292.875: finite, but beyond any heat pump
      {"cooling COP above any heat pump's", -100, {{9, real(1e3)}, {18, 1}},
       {"cooling coefficient of performance is 292.875", "no heat pump reaches more than 100"}},
      // c_c / c_p = 1e-2 gives a COP of 0.00292875: positive, but below any heat pump's
      {"cooling COP below any heat pump's", -100, {{9, real(1e-2)}, {18, 1}},
       {"cooling coefficient of performance is 0.00292875", "and at least 0.01"}},
      {"cooling COP vanishes", -100, {{9, tiny}, {18, big}},
       {"cooling coefficient of performance is 0, from"}},
      {"zero heating capacity: no longer raised to a COP of 1", 100, {{27, 0}},
       {"the heat pump's heating capacity h_c is 0 Btu/h (heating mode, fluid entering the heat pump at 10 "
        "degrees C, indoor dry bulb 24 degrees C)",
        "chp(19)..chp(27), chp(40)..chp(42) and chp(52)..chp(54)"}},
      {"negative heating capacity", 100, {{27, -5}}, {"heating capacity h_c is -5 Btu/h (heating mode"}},
      {"negative heating power", 100, {{36, -1}},
       {"heating power h_p is -1 W (heating mode", "chp(28)..chp(36), chp(46)..chp(48) and chp(58)..chp(60)"}},
      // a7 T^2 = +inf and a8 T = -inf at T = 10
      {"heating power not a number", 100, {{34, big}, {35, -big}}, {"heating power h_p is", "nan W (heating mode"}},
      {"heating COP overflows", 100, {{27, big}, {36, real(1e-3)}},
       {"heating coefficient of performance is inf, from heating capacity h_c "}},
      {"heating COP vanishes before it is raised to 1", 100, {{27, tiny}, {36, big}},
       {"heating coefficient of performance is 0, from"}},
      // cop 2.92875 takes 1e9 (1 - 1 / 2.92875) = 6.5856e8 W from 2000 W/K: 10 - 329279 degrees C
      {"a gigawatt of heating", real(1e9), {{27, 10}},
       {"the new entering fluid temperature is -3292", "degrees C, outside -40 to 100 degrees C",
        "(exiting fluid 10 degrees C, coefficient of performance 2.92875, building load of the step 1e+09 W)"}},
      // and rejects 1e9 (1 / 2.92875 + 1) = 1.34144e9 W: 10 + 670721 degrees C
      {"a gigawatt of cooling", real(-1e9), {{9, 10}},
       {"the new entering fluid temperature is 6707", "outside -40 to 100 degrees C",
        "building load of the step -1e+09 W"}},
      {"wet bulb below freezing", -100, {},
       {"wet-bulb", "between 0 and 100 degrees", "dry bulb 5 degrees", "humidity ratio 0.0001 "}, false, 5,
       real(0.0001)},
  };
  for (const Case& c : cases) {
    HeatPump pump = flat_pump();
    HeatPumpStep in = step_with_load(c.load);
    for (const auto& [position, value] : c.chp) pump.chp[static_cast<std::size_t>(position - 1)] = value;
    in.insidedb = c.insidedb;
    in.humidity_ratio = c.humidity_ratio;
    try {
      pump.operate(in);
      ADD_FAILURE() << c.why << ": no error";
    } catch (const StepError& e) {
      const std::string message = e.what();
      EXPECT_EQ(message.rfind("step", 0), std::string::npos) << c.why << ": " << message;
      if (c.whole) {
        EXPECT_EQ(message, c.words[0]) << c.why;
      }
      for (const std::string& w : c.words) {
        EXPECT_NE(message.find(w), std::string::npos) << c.why << ": " << message;
      }
    }
  }
}

// Whatever the heat pump gives, the new entering temperature must be a number
// within -40..100 degrees C; the limits themselves are allowed. At zero load
// the fluid returns at the exiting temperature.
TEST(HeatPump, EnteringTemperatureRange) {
  const real nan = std::numeric_limits<real>::quiet_NaN();
  const real inf = std::numeric_limits<real>::infinity();
  struct Case {
    real exiting;
    bool allowed;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {real(-40), true, {}},
      {real(100), true, {}},
      {real(12), true, {}},
      {std::nextafter(real(-40), -inf), false, {"entering fluid temperature is -40.0000"}},
      {std::nextafter(real(100), inf), false, {"entering fluid temperature is 100.0000"}},
      {nan, false, {"entering fluid temperature is nan", "coefficient of performance 30"}},
      {-inf, false, {"entering fluid temperature is -inf", "exiting fluid -inf degrees C"}},
  };
  for (const Case& c : cases) {
    HeatPumpStep in = step_with_load(0);
    in.temp_exit = c.exiting;
    try {
      EXPECT_EQ(flat_pump().operate(in).temp_in_next, c.exiting);
      EXPECT_TRUE(c.allowed) << c.exiting << ": no error";
    } catch (const StepError& e) {
      EXPECT_FALSE(c.allowed) << c.exiting << ": " << e.what();
      for (const std::string& w : c.words) EXPECT_NE(std::string(e.what()).find(w), std::string::npos) << e.what();
    }
    // a trial is not checked: the same result, allowed or not
    const HeatPumpOutcome trial = flat_pump().operate_on_trial(in);
    EXPECT_TRUE(trial.temp_in_next == c.exiting || (std::isnan(c.exiting) && std::isnan(trial.temp_in_next)));
    EXPECT_EQ(trial.cop, real(30));
  }
  // the heat exchanged overflows the division by a vanishing heat-capacity rate
  HeatPump pump = flat_pump();
  pump.chp[27 - 1] = 10;
  HeatPumpStep in = step_with_load(real(3e38));
  in.capacity_rate = std::numeric_limits<real>::min();
  try {
    pump.operate(in);
    ADD_FAILURE() << "no error";
  } catch (const StepError& e) {
    EXPECT_NE(std::string(e.what()).find("entering fluid temperature is -inf"), std::string::npos) << e.what();
  }
}

// The loop model: step k runs the heat pump on the building data of the step of the year.
TEST(HeatPumpLoop, UsesTheBuildingDataOfTheStepOfTheYear) {
  Parameters p;
  p.u_fluid = real(1);
  p.fluid_thickness = real(1);
  p.chp = flat_pump().chp;
  p.chp[27 - 1] = real(10);  // heating cop 2.92875
  Sizes s;
  s.nt_peryear = 3;
  BuildingSeries b{Line(3), Line(3), Line(3)};
  b.heat_load(1) = real(0);
  b.heat_load(2) = real(-1000);
  b.heat_load(3) = real(5000);
  b.humidity_ratio.fill(real(0.0093));
  b.insidedb.fill(real(24));
  b.insidedb(3) = real(-40);  // heating ignores the wet bulb; a cooling step here would stop
  HeatPumpLoop loop(p, s, b);  // a copy of the series
  const HeatPump pump(p);
  for (int it : {1, 2, 3, 4, 5, 6, 7}) {
    const int k = (it - 1) % 3 + 1;
    const LoopState state{it, real(1), real(8), real(4000), real(6)};
    const LoopResult r = loop.exchange(state);
    const HeatPumpOutcome direct =
        pump.operate({real(8), real(4000), b.heat_load(k), b.insidedb(k), b.humidity_ratio(k), real(1)});
    EXPECT_EQ(r.cop, direct.cop) << "step " << it;
    EXPECT_EQ(r.temp_in_next, direct.temp_in_next) << "step " << it;
    EXPECT_EQ(r.cop == real(30), k == 1) << "step " << it;
  }
}

}  // namespace
}  // namespace gshe
