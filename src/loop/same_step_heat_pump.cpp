#include "loop/same_step_heat_pump.hpp"

#include <string>
#include <utility>

#include "common/cop_markers.hpp"
#include "common/error.hpp"
#include "common/liquid_range.hpp"
#include "common/show.hpp"
#include "loop/heat_pump_loop.hpp"

namespace gshe {

namespace {

std::string liquid_range_text() {
  return show(entering_temp_min) + " to " + show(entering_temp_max) +
         " degrees C, the liquid range the pipe model holds";
}

}  // namespace

SameStepHeatPump::SameStepHeatPump(const Parameters& p, const Sizes& s, BuildingSeries building)
    : pump_(p), building_(std::move(building)), nt_peryear_(s.nt_peryear), hours_(static_cast<real>(s.no_hour)) {}

real SameStepHeatPump::settle(int step, const StepLine& line) {
  const LoopState solved{step, hours_, static_cast<real>(line.exit_start), static_cast<real>(line.capacity_rate),
                         static_cast<real>(line.temp_start)};
  HeatPumpStep at = building_step(building_, nt_peryear_, solved);
  const FixedPoint f = settle_entering(line, [&](double temp_exit) {
    at.temp_exit = static_cast<real>(temp_exit);
    return double(pump_.operate_on_trial(at).heat_to_loop);
  });
  const real temp_in = static_cast<real>(f.temp_in);
  const auto where = [&] {
    return " (the fluid leaving at " + show(static_cast<real>(f.temp_exit)) + " degrees C would come back at " +
           show(static_cast<real>(f.temp_exit + f.heat / line.capacity_rate)) + " degrees C)";
  };
  if (f.beyond_range)
    throw StepError("the entering fluid temperature at which the step and the heat pump agree lies beyond " +
                    show(temp_in) + " degrees C, outside " + liquid_range_text() + where());
  if (!f.converged)
    throw StepError("no entering fluid temperature at which the step and the heat pump agree was found in " +
                    std::to_string(f.evaluations) + " trials (the last " + show(temp_in) + " degrees C)" +
                    where());
  if (!(temp_in >= entering_temp_min && temp_in <= entering_temp_max))
    throw StepError("the entering fluid temperature at which the step and the heat pump agree is " + show(temp_in) +
                    " degrees C, outside " + liquid_range_text() + where());
  // The answer's own evaluation, with the heat pump's check: the same exiting
  // temperature gives the same branch, heat and COP as in the search.
  at.temp_exit = static_cast<real>(f.temp_exit);
  cop_ = pump_.operate(at).cop;
  // A step held at the cooling limit rejects only part of its heat: it is
  // recorded as out of range, so that every reader counts its whole load as
  // unmet (more than the part the fluid could not take: the safe side for a
  // design).
  if (f.at_switch) cop_ = cop_out_of_range;
  return temp_in;
}

LoopResult SameStepHeatPump::exchange(const LoopState& state) {
  return {cop_, state.capacity_rate * (state.temp_in - state.temp_exit), state.temp_in};
}

}  // namespace gshe
