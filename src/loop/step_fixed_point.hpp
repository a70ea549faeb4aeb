// The entering temperature at which a time step and the heat pump agree, for
// a loop whose heat reaches the fluid within the step it is computed for.
//
// The equations of a step are linear in the entering temperature T, so the
// exiting temperature is a straight line in T: E(T) = E0 + s (T - T0), from
// the step solved with T0 (exit E0) and the share s of the step's unit inlet
// response. The heat pump, fed the fluid at E, gives the fluid the heat
// q(E) before it re-enters; the step is consistent when
//
//   T = h(T) = E(T) + q(E(T)) / C,       C the loop's capacity rate,
//
// that is where g(T) = h(T) - T vanishes. A pure scalar kernel: no I/O, no
// field; q is whatever the caller evaluates (the heat pump of the step).
//
// Iteration. g is evaluated in double; every trial lies within a range of
// entering temperatures (the liquid range of the pipe model by default), and
// where g keeps its sign up to an end of that range the answer lies beyond
// it (beyond_range). The first trial is T0; the second is
// where g would vanish if q did not change with E, T0 + g(T0) / (1 - s).
// Until g changes sign the search goes on by secant extrapolation (at most
// four times the last step onward, at least the last step); once it has, the
// root is closed in by false position with the Illinois weighting, and a
// bisection wherever a step leaves more than half the bracket of the step
// before. With q nearly constant (its slope over C is a few per cent in the
// heat pump's curves) the second trial already lies within a few millikelvin,
// and the search ends after three to six evaluations of q.
//
// Tolerance: the answer T satisfies |g(T)| <= fixed_point_tolerance, 1e-6 K,
// the solver's own convergence tolerance of a step: the fluid re-enters within
// 1e-6 K of what the heat pump makes of the fluid leaving, and the heat given
// to it differs from the heat pump's by at most C x 1e-6 K.
//
// A switch of branch inside the bracket. g may jump, as where cooling stops
// above the heat pump's highest entering fluid temperature and the heat it
// rejects falls to zero at once: below the threshold the heat pump warms the
// fluid above what the step returns, above it the fluid comes back unwarmed
// and cooler than it went in, and no T satisfies the balance. The bracket
// then closes on the threshold itself, T* with E(T*) at the switch, to
// switch_width (1e-9 K); the answer is T*, with the exiting temperature held
// at the threshold and the heat given to the fluid C (T* - E(T*)), between
// the two branches' heats: the heat pump works part of the step. Its record
// (at_switch) comes from the end of the bracket where the heat is the larger
// in magnitude, the branch that works. Continuous kinks (the heating COP held
// at 1, where the heat taken from the fluid goes continuously to zero) need
// nothing of this: g stays continuous and has its root.
#pragma once

#include <functional>

#include "common/liquid_range.hpp"

namespace gshe {

// The residual |T - h(T)| the answer keeps, K.
inline constexpr double fixed_point_tolerance = 1e-6;
// The bracket width, K, at which a sign change without a residual within the
// tolerance is taken for a jump of g (a switch of branch).
inline constexpr double switch_width = 1e-9;
// Evaluations of q after which the search gives up (it never needs a tenth).
inline constexpr int fixed_point_evaluations_max = 200;

// The step as a straight line in its entering temperature.
struct StepLine {
  double temp_start;     // degrees C, T0: the entering temperature the step was solved with
  double exit_start;     // degrees C, E0: the exiting temperature of that solve
  double share;          // K/K, s: the change of the exiting temperature per K of entering temperature, 0 <= s < 1
  double capacity_rate;  // W/K, C > 0

  double exit_at(double temp_in) const { return exit_start + share * (temp_in - temp_start); }
};

struct FixedPoint {
  double temp_in;    // degrees C, the step's entering temperature T
  double temp_exit;  // degrees C, E(T)
  double heat;       // W, q of the evaluation the answer rests on (at a switch: that of the working branch)
  int evaluations;   // evaluations of q
  bool at_switch;    // g jumped across zero at T: no T satisfies the balance
  bool beyond_range;  // g keeps its sign at an end of the trial range: the answer lies beyond it
  bool converged;     // false: the evaluations ran out or the answer lies beyond the range (the other
                      // fields hold the last trial)
};

// The entering temperatures the trials may take, degrees C.
struct TrialRange {
  double lowest = entering_temp_min;
  double highest = entering_temp_max;
};

// q(E): W given to the fluid leaving the pipe at E degrees C (> 0 warms it).
// May throw; the exception leaves settle_entering unchanged.
using HeatToLoop = std::function<double(double temp_exit)>;

// line.temp_start must lie within range.
FixedPoint settle_entering(const StepLine& line, const HeatToLoop& heat, TrialRange range = {});

}  // namespace gshe
