/*
 * Feeds the heat pump after each solved step: the fluid's exit state is joined to that step's
 * building data, and the pump's outcome becomes the loop's result.
 */
#include "loop/heat_pump_loop.hpp"

#include <string>
#include <utility>

#include "common/error.hpp"

namespace gshe {

HeatPumpLoop::HeatPumpLoop(const Parameters& p, const Sizes& s, BuildingSeries building)
    : pump_(p), building_(std::move(building)), nt_peryear_(s.nt_peryear) {}

HeatPumpStep building_step(const BuildingSeries& b, int nt_peryear, const LoopState& state) {
  const int k = step_of_year(state.step, nt_peryear);
  if (k < 1 || k > b.heat_load.size() || k > b.insidedb.size() || k > b.humidity_ratio.size()) {
    throw StepError("no building data for step " + std::to_string(k) + " of the year");
  }
  // One k indexes all three series, so the check above bounds it by the shortest.
  return {state.temp_exit, state.capacity_rate, b.heat_load(k), b.insidedb(k), b.humidity_ratio(k), state.hours};
}

LoopResult HeatPumpLoop::exchange(const LoopState& state) {
  const HeatPumpOutcome o = pump_.operate(building_step(building_, nt_peryear_, state));
  return {o.cop, o.heat_to_loop, o.temp_in_next};
}

}  // namespace gshe
