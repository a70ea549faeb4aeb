/*
 * Finds the entering temperature at which a step and the heat pump agree, then reports that step.
 * settle must run before exchange, which calls no pump and hands back the COP that settle stored.
 * When settle throws, the stored COP stays as it was.
 */
#include "heatpump/same_step_heat_pump.hpp"

#include <string>

#include "common/error.hpp"
#include "common/liquid_range.hpp"
#include "common/show.hpp"

namespace gshe {

SameStepHeatPump::SameStepHeatPump(const Parameters& p, const Sizes& s, const BuildingSeries& building)
    : pump_(p, s, building) {}

FixedPoint SameStepHeatPump::settle(int step, real hours, const StepLine& line) {
  const real capacity_rate = static_cast<real>(line.capacity_rate);
  const real temp_start = static_cast<real>(line.temp_start);
  // Only the exiting temperature varies between trials; capacity rate and starting temperature
  // stay those of the line.
  const auto at = [&](double temp_exit) {
    return pump_.exchange({step, hours, static_cast<real>(temp_exit), capacity_rate, temp_start});
  };
  const FixedPoint f = settle_entering(line, [&](double temp_exit) { return double(at(temp_exit).heat_to_loop); });
  if (!f.converged)
    throw StepError("no entering fluid temperature at which the step and the heat pump agree was found in " +
                    std::to_string(f.evaluations) + " trials (the last " + show(real(f.temp_in)) +
                    " degrees C, exiting fluid " + show(real(f.temp_exit)) + " degrees C)");
  const real temp_in = static_cast<real>(f.temp_in);
  // Written as a negated range test so that a NaN is refused too.
  if (!(temp_in >= entering_temp_min && temp_in <= entering_temp_max))
    throw StepError("the entering fluid temperature at which the step and the heat pump agree is " + show(temp_in) +
                    " degrees C, outside " + show(entering_temp_min) + " to " + show(entering_temp_max) +
                    " degrees C, the liquid range the pipe model holds (exiting fluid " + show(real(f.temp_exit)) +
                    " degrees C)");
  // The evaluation the answer rests on, again: the same exiting temperature gives the same branch and COP.
  cop_ = at(f.temp_exit).cop;
  return f;
}

LoopResult SameStepHeatPump::exchange(const LoopState& state) {
  // Heat follows from the solved state, not from the pump's last trial: at 400 W/K, entering at 10
  // and leaving at 12 gives -800 W, cooling the fluid.
  return {cop_, state.capacity_rate * (state.temp_in - state.temp_exit), state.temp_in};
}

}  // namespace gshe
