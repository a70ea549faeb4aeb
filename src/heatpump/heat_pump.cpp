#include "heatpump/heat_pump.hpp"

#include <limits>
#include <string>

#include "common/cop_markers.hpp"
#include "common/error.hpp"
#include "common/liquid_range.hpp"
#include "common/show.hpp"
#include "heatpump/psychrometrics.hpp"

namespace gshe {

namespace {

constexpr real cop_factor = real(0.292875);     // capacity/power ratio of the curves to the COP
constexpr real cop_min_heating = real(1);       // lowest heating COP: no heat taken from the loop
// Highest COP the curves may give. No vapour-compression heat pump comes near:
// even the Carnot COP of a 3 K lift at 300 K is 100. Above it the curves are
// read far outside the range they were fitted to.
constexpr real cop_max = real(100);
// Lowest COP the curves may give: far below any heat pump's, and still a
// number the COP records show (0.010000000, not 0.000000000).
constexpr real cop_min = real(0.01);
constexpr real max_temp_cooling = real(43.33);  // degrees C, highest entering fluid temperature for cooling

// One performance quantity: its name in messages, its unit, and the
// positions (1-based) in chp of its nine loop-curve, three air-flow and three
// air-temperature coefficients.
struct CurveSet {
  const char* name;  // "cooling capacity c_c" ...
  const char* unit;  // Btu/h for the capacities, W for the powers
  int a;             // a1..a9 of F(T, V)
  int b;             // b1..b3 of G(Q)
  int c;             // c1..c3 of H(t)
};
constexpr CurveSet cooling_capacity{"cooling capacity c_c", "Btu/h", 1, 37, 49};
constexpr CurveSet cooling_power{"cooling power c_p", "W", 10, 43, 55};
constexpr CurveSet heating_capacity{"heating capacity h_c", "Btu/h", 19, 40, 52};
constexpr CurveSet heating_power{"heating power h_p", "W", 28, 46, 58};

// X = F(T, V), then X = G(Q) x X x H(t). Squares are formed first, sums run left to right.
real performance(const std::array<real, 60>& chp, CurveSet set, real temp_in, real v_dot, real air_flow,
                 real air_temp) {
  auto k = [&chp](int n) { return chp[static_cast<std::size_t>(n - 1)]; };
  const int a = set.a;
  const real t2 = temp_in * temp_in;
  const real v2 = v_dot * v_dot;
  const real f = (k(a) * t2 + k(a + 1) * temp_in + k(a + 2)) * v2 +
                 (k(a + 3) * t2 + k(a + 4) * temp_in + k(a + 5)) * v_dot +
                 (k(a + 6) * t2 + k(a + 7) * temp_in + k(a + 8));
  const real g = k(set.b) * (air_flow * air_flow) + k(set.b + 1) * air_flow + k(set.b + 2);
  const real h = k(set.c) * (air_temp * air_temp) + k(set.c + 1) * air_temp + k(set.c + 2);
  real x = f;
  x = g * x * h;
  return x;
}

// Where the heat pump works in a step, as its stops name it.
struct OperatingPoint {
  const char* mode;      // "heating" or "cooling"
  real temp_exit;        // degrees C, fluid entering the heat pump
  const char* air_name;  // the air temperature of the curves: "indoor dry bulb" or "indoor wet bulb"
  real air_temp;         // degrees C
};

std::string described(const OperatingPoint& at) {
  // Built by appending: GCC 12 warns falsely (-Wrestrict) on a literal + a temporary string.
  std::string text = "(";
  text += at.mode;
  text += " mode, fluid entering the heat pump at ";
  text += show(at.temp_exit);
  text += " degrees C, ";
  text += at.air_name;
  text += " ";
  text += show(at.air_temp);
  text += " degrees C)";
  return text;
}

bool positive_and_finite(real v) { return v > 0 && v <= std::numeric_limits<real>::max(); }

std::string with_unit(real value, const CurveSet& q) { return show(value) + " " + q.unit; }

// A capacity or power of the curves must be positive and finite: the COP and
// the heat exchanged are meaningless otherwise.
void require_positive(real value, const CurveSet& q, const OperatingPoint& at) {
  if (positive_and_finite(value)) return;
  auto records = [](int first, int count) {
    return "chp(" + std::to_string(first) + ")..chp(" + std::to_string(first + count - 1) + ")";
  };
  throw StepError("the heat pump's " + std::string(q.name) + " is " + with_unit(value, q) + " " + described(at) +
                  ": it must be positive and finite; its curves are " + records(q.a, 9) + ", " + records(q.b, 3) +
                  " and " + records(q.c, 3));
}

// The COP of a positive capacity and power can still overflow or vanish.
void require_positive_cop(real cop, real capacity, const CurveSet& cap, real power, const CurveSet& pow,
                          const OperatingPoint& at) {
  if (positive_and_finite(cop) && cop >= cop_min && cop <= cop_max) return;
  throw StepError("the heat pump's " + std::string(at.mode) + " coefficient of performance is " + show(cop) +
                  ", from " + cap.name + " " + with_unit(capacity, cap) + " and " + pow.name + " " +
                  with_unit(power, pow) + " " + described(at) + ": it must be positive and finite" +
                  (!positive_and_finite(cop) ? std::string()
                   : cop > cop_max          ? ", and no heat pump reaches more than " + show(cop_max)
                                            : ", and at least " + show(cop_min)));
}

}  // namespace

int step_of_year(int it, int nt_peryear) {
  // Whole years before the step, kept in integers so that it is exact for every step number.
  const int years = (it - 1) / nt_peryear;
  return it - years * nt_peryear;
}

HeatPump::HeatPump(const Parameters& p)
    : chp(p.chp), v_dot(p.u_fluid * pi * (p.fluid_thickness * p.fluid_thickness)), air_flow(p.air_flow) {}

HeatPumpOutcome HeatPump::operate_on_trial(const HeatPumpStep& in) const {
  const real temp_exit = in.temp_exit;
  const real load = in.load;
  const real insidedb = in.insidedb;
  real cop = cop_no_load;
  real heat_to_loop = 0;
  real temp_in_next = temp_exit;
  // e_out, W summed over the step's hours, is taken from the fluid (negative: rejected to it).
  auto take_from_fluid = [&](real e_out) {
    e_out = e_out / in.hours;
    temp_in_next = temp_exit - e_out / in.capacity_rate;
    heat_to_loop = -e_out;
  };

  if (load < 0) {
    const real w = in.humidity_ratio;
    const WetBulb wb = wet_bulb(insidedb, w);
    if (!wb.found) {
      throw StepError("the indoor wet-bulb search found no temperature between 0 and " +
                      show(real(wet_bulb_guess_limit)) + " degrees C for dry bulb " + show(insidedb) +
                      " degrees C and humidity ratio " + show(w) +
                      " (the wet bulb of this state lies below -0.01 degrees C)");
    }
    if (temp_exit > max_temp_cooling) {
      cop = cop_out_of_range;
    } else {
      const OperatingPoint at{"cooling", temp_exit, "indoor wet bulb", wb.insidewb};
      const real c_c = performance(chp, cooling_capacity, temp_exit, v_dot, air_flow, wb.insidewb);
      const real c_p = performance(chp, cooling_power, temp_exit, v_dot, air_flow, wb.insidewb);
      if (c_p == 0) {
        throw StepError("the heat pump's cooling power c_p is zero; its coefficient of performance is undefined");
      }
      if (c_c == 0) {
        throw StepError(
            "the heat pump's cooling coefficient of performance is zero (cooling capacity c_c is zero); "
            "the heat rejected to the loop is undefined");
      }
      require_positive(c_c, cooling_capacity, at);
      require_positive(c_p, cooling_power, at);
      cop = (c_c / c_p) * cop_factor;
      require_positive_cop(cop, c_c, cooling_capacity, c_p, cooling_power, at);
    }
    take_from_fluid(load / cop + load);
  } else if (load > 0) {
    const OperatingPoint at{"heating", temp_exit, "indoor dry bulb", insidedb};
    const real h_c = performance(chp, heating_capacity, temp_exit, v_dot, air_flow, insidedb);
    const real h_p = performance(chp, heating_power, temp_exit, v_dot, air_flow, insidedb);
    if (h_p == 0) {
      throw StepError("the heat pump's heating power h_p is zero; its coefficient of performance is undefined");
    }
    require_positive(h_c, heating_capacity, at);
    require_positive(h_p, heating_power, at);
    cop = (h_c / h_p) * cop_factor;
    require_positive_cop(cop, h_c, heating_capacity, h_p, heating_power, at);
    if (cop < cop_min_heating) cop = cop_min_heating;
    take_from_fluid(load - load / cop);
  }

  return {cop, heat_to_loop, temp_in_next};
}

HeatPumpOutcome HeatPump::operate(const HeatPumpStep& in) const {
  const HeatPumpOutcome o = operate_on_trial(in);
  // The loop holds a liquid of constant properties: a temperature beyond its
  // range (or not a number) is the sign of curves or loads out of all measure.
  if (!(o.temp_in_next >= entering_temp_min && o.temp_in_next <= entering_temp_max)) {
    throw StepError("the new entering fluid temperature is " + show(o.temp_in_next) + " degrees C, outside " +
                    show(entering_temp_min) + " to " + show(entering_temp_max) +
                    " degrees C, the liquid range the pipe model holds (exiting fluid " + show(in.temp_exit) +
                    " degrees C, coefficient of performance " + show(o.cop) + ", building load of the step " +
                    show(in.load) + " W)");
  }
  return o;
}

}  // namespace gshe
