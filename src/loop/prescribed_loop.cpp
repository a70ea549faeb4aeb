/*
 * Serves step values from a series fixed at construction; the heat comes from the passed state,
 * not from that series.
 */
#include "loop/prescribed_loop.hpp"

#include <string>
#include <utility>

#include "common/cop_markers.hpp"
#include "common/error.hpp"

namespace gshe {

PrescribedLoop::PrescribedLoop(const LoopValues& values, std::vector<real> per_step)
    : what_(values.what), per_step_(std::move(per_step)) {}

real PrescribedLoop::prescribed(int step) const {
  // Step 0 would pass the size comparison, so it needs its own test.
  if (step < 1 || static_cast<std::size_t>(step) > per_step_.size())
    throw StepError(std::string("the loop file gives no ") + what_ + " for this step (it covers " +
                    std::to_string(per_step_.size()) + " steps)");
  return per_step_[static_cast<std::size_t>(step - 1)];
}

LoopResult PrescribedLoop::exchange(const LoopState& state) {
  // Entering at 5 and leaving at 3 degrees C with 1000 W/K gives +2000 W.
  return {cop_prescribed_loop, state.capacity_rate * (state.temp_in - state.temp_exit), state.temp_in};
}

}  // namespace gshe
