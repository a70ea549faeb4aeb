#include "loop/step_fixed_point.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace gshe {

namespace {

// One evaluation: the entering temperature tried, g there and the heat q.
struct Trial {
  double t;
  double g;
  double q;
};

bool within_tolerance(const Trial& x) { return std::fabs(x.g) <= fixed_point_tolerance; }

}  // namespace

FixedPoint settle_entering(const StepLine& line, const HeatToLoop& heat, TrialRange range) {
  int evaluations = 0;
  const auto trial = [&](double t) {
    const double e = line.exit_at(t);
    const double q = heat(e);
    ++evaluations;
    return Trial{t, e + q / line.capacity_rate - t, q};
  };
  const auto answer = [&](const Trial& x, bool at_switch, bool converged, bool beyond_range = false) {
    return FixedPoint{x.t, line.exit_at(x.t), x.q, evaluations, at_switch, beyond_range, converged};
  };
  const auto within_range = [&](double t) { return std::clamp(t, range.lowest, range.highest); };
  const auto out_of_evaluations = [&] { return evaluations >= fixed_point_evaluations_max; };

  // Onward until g changes sign: the second trial is the root for a constant
  // q, then secant steps, each at most four times the last one long.
  Trial a = trial(line.temp_start);
  if (within_tolerance(a)) return answer(a, false, true);
  Trial b = trial(within_range(a.t + a.g / (1 - line.share)));
  while ((b.g > 0) == (a.g > 0)) {
    if (within_tolerance(b)) return answer(b, false, true);
    if (out_of_evaluations()) return answer(b, false, false);
    const double step = b.t - a.t;
    double onward = -b.g * step / (b.g - a.g);
    if (!std::isfinite(onward)) onward = 2 * step;
    onward = std::clamp(onward, -4 * std::fabs(step), 4 * std::fabs(step));
    const double next = within_range(b.t + onward);
    if (next == b.t) return answer(b, false, false, true);  // at an end of the range, and g keeps its sign there
    a = b;
    b = trial(next);
  }

  // Closed in: false position with the Illinois weighting (the end kept twice
  // running has its g halved), bisecting where a step did not halve the bracket.
  double fa = a.g, fb = b.g;
  int kept = 0;  // -1: a was kept by the last step, +1: b was, 0: neither
  double width_before = std::numeric_limits<double>::infinity();
  for (;;) {
    if (within_tolerance(b)) return answer(b, false, true);
    if (within_tolerance(a)) return answer(a, false, true);
    const double width = std::fabs(b.t - a.t);
    if (width <= switch_width) return answer(std::fabs(a.q) >= std::fabs(b.q) ? a : b, true, true);
    if (out_of_evaluations()) return answer(std::fabs(a.g) <= std::fabs(b.g) ? a : b, false, false);
    const bool bisect = width > 0.5 * width_before;
    width_before = width;
    double t = (fa * b.t - fb * a.t) / (fa - fb);
    const double lo = std::min(a.t, b.t), hi = std::max(a.t, b.t);
    if (bisect || !(t > lo && t < hi)) {
      t = 0.5 * (a.t + b.t);
      kept = 0;
    }
    const Trial c = trial(t);
    if ((c.g > 0) == (b.g > 0)) {
      b = c;
      fb = c.g;
      if (kept == -1) fa = 0.5 * fa;
      kept = -1;
    } else {
      a = c;
      fa = c.g;
      if (kept == +1) fb = 0.5 * fb;
      kept = +1;
    }
  }
}

}  // namespace gshe
