#include "heatpump/heat_pump.hpp"

#include <cmath>
#include <string>

#include "common/error.hpp"
#include "common/show.hpp"
#include "heatpump/psychrometrics.hpp"

namespace gshe {

namespace {

// --- heat-pump performance -------------------------------------------------

constexpr real cop_factor = real(0.292875);     // capacity/power ratio of the curves to the COP
constexpr real cop_no_load = real(30);          // COP recorded for a step without load
constexpr real cop_out_of_range = real(-1);     // COP recorded when cooling is out of range
constexpr real cop_min_heating = real(1);       // lowest heating COP: no heat taken from the loop
constexpr real max_temp_cooling = real(43.33);  // degrees C, highest entering fluid temperature for cooling

// Positions (1-based) in chp of the nine loop-curve, three air-flow and three
// air-temperature coefficients of one performance quantity.
struct CurveSet {
  int a;  // a1..a9 of F(T, V)
  int b;  // b1..b3 of G(Q)
  int c;  // c1..c3 of H(t)
};
constexpr CurveSet cooling_capacity{1, 37, 49};
constexpr CurveSet cooling_power{10, 43, 55};
constexpr CurveSet heating_capacity{19, 40, 52};
constexpr CurveSet heating_power{28, 46, 58};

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

[[noreturn]] void stop(int it, const std::string& what) {
  throw RunError("step " + std::to_string(it) + ": " + what);
}

}  // namespace

// --- the heat pump -------------------------------------------------------------

int step_of_year(int it, int nt_peryear) {
  // Whole years before the step, kept in integers so that it is exact for every step number.
  const int years = (it - 1) / nt_peryear;
  return it - years * nt_peryear;
}

HeatPumpResult heat_pump(int it, const Sizes& s, const Grid& g, const Parameters& p, const BuildingSeries& b,
                         const Material& m, const Field& temp, BoundaryLines& bl) {
  const int new_it = step_of_year(it, s.nt_peryear);
  if (new_it < 1 || new_it > b.heat_load.size() || new_it > b.insidedb.size() ||
      new_it > b.humidity_ratio.size()) {
    stop(it, "no building data for step " + std::to_string(new_it) + " of the year");
  }

  // Mixing-cup average of the outlet column over the fluid control volumes.
  const int nz = g.nz;
  real numer_sum = 0;
  real denom_sum = 0;
  for (int j = 2; j <= g.n_id - 1; ++j) {
    const real w = m.rho(nz, j) * m.cp(nz, j) * m.u(nz, j) * g.area_z(nz, j);
    denom_sum = denom_sum + w;
    numer_sum = numer_sum + w * temp(nz, j);
  }
  if (denom_sum == 0) {
    stop(it,
         "no heat-capacity flow leaves the pipe (denom_sum is zero: the fluid is at rest in the outlet "
         "column); the exiting fluid temperature is undefined");
  }
  real temp_fluid_in = numer_sum / denom_sum;
  const real temp_exit = temp_fluid_in;

  const real v_dot = p.u_fluid * pi * (p.fluid_thickness * p.fluid_thickness);
  const real load = b.heat_load(new_it);
  const real insidedb = b.insidedb(new_it);
  const real hours = static_cast<real>(s.no_hour);
  real cop = cop_no_load;

  if (load < 0) {
    const real w = b.humidity_ratio(new_it);
    const WetBulb wb = wet_bulb(insidedb, w);
    if (!wb.found) {
      stop(it, "the indoor wet-bulb search found no temperature between 0 and " + show(real(wet_bulb_guess_limit)) +
                   " degrees C for dry bulb " + show(insidedb) + " degrees C and humidity ratio " +
                   show(w) + " (the wet bulb of this state lies below -0.01 degrees C)");
    }
    if (temp_fluid_in > max_temp_cooling) {
      cop = cop_out_of_range;
    } else {
      const real c_c = performance(p.chp, cooling_capacity, temp_fluid_in, v_dot, p.air_flow, wb.insidewb);
      const real c_p = performance(p.chp, cooling_power, temp_fluid_in, v_dot, p.air_flow, wb.insidewb);
      if (c_p == 0) {
        stop(it, "the heat pump's cooling power c_p is zero; its coefficient of performance is undefined");
      }
      cop = (c_c / c_p) * cop_factor;
      if (cop == 0) {
        stop(it,
             "the heat pump's cooling coefficient of performance is zero (cooling capacity c_c is zero); "
             "the heat rejected to the loop is undefined");
      }
    }
    real e_out = load / cop + load;
    e_out = e_out / hours;
    temp_fluid_in = temp_fluid_in - e_out / denom_sum;
  } else if (load > 0) {
    const real h_c = performance(p.chp, heating_capacity, temp_fluid_in, v_dot, p.air_flow, insidedb);
    const real h_p = performance(p.chp, heating_power, temp_fluid_in, v_dot, p.air_flow, insidedb);
    if (h_p == 0) {
      stop(it, "the heat pump's heating power h_p is zero; its coefficient of performance is undefined");
    }
    cop = (h_c / h_p) * cop_factor;
    if (cop < cop_min_heating) cop = cop_min_heating;
    real e_out = load - load / cop;
    e_out = e_out / hours;
    temp_fluid_in = temp_fluid_in - e_out / denom_sum;
  }

  if (!std::isfinite(temp_fluid_in)) {
    stop(it, "the new entering fluid temperature is " + show(temp_fluid_in) + " (exiting fluid " +
                 show(temp_exit) + " degrees C, coefficient of performance " + show(cop) + ")");
  }
  for (int j = 1; j <= g.n_id - 1; ++j) bl.temp_west(j) = temp_fluid_in;
  return {temp_exit, cop};
}

}  // namespace gshe
