#include "loop/heat_pump_loop.hpp"

#include <string>
#include <utility>

#include "common/error.hpp"

namespace gshe {

HeatPumpLoop::HeatPumpLoop(const Parameters& p, const Sizes& s, BuildingSeries building)
    : pump_(p), building_(std::move(building)), nt_peryear_(s.nt_peryear) {}

LoopResult HeatPumpLoop::exchange(const LoopState& state) {
  const int k = step_of_year(state.step, nt_peryear_);
  const BuildingSeries& b = building_;
  if (k < 1 || k > b.heat_load.size() || k > b.insidedb.size() || k > b.humidity_ratio.size()) {
    throw StepError("no building data for step " + std::to_string(k) + " of the year");
  }
  const HeatPumpOutcome o = pump_.operate(
      {state.temp_exit, state.capacity_rate, b.heat_load(k), b.insidedb(k), b.humidity_ratio(k), state.hours});
  return {o.cop, o.heat_to_loop, o.temp_in_next};
}

}  // namespace gshe
