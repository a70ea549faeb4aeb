/*
 * Answers for loops whose values are known in advance: it describes what a loop file may hold,
 * looks up a step's value and turns the solved step's temperatures into a heat record.
 */
#include "heatpump/prescribed_loop.hpp"

#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include "common/error.hpp"

namespace gshe {

LoopValues loop_values(LoopKind kind) {
  // Infinite bounds let every finite heat rate pass the range test in read_loop_series, which
  // refuses non-finite values beforehand.
  constexpr real any = std::numeric_limits<real>::infinity();
  switch (kind) {
    case LoopKind::inlet_temperature:
      return {"entering temperature", "degrees C", entering_temp_min, entering_temp_max,
              "the liquid range the pipe model holds"};
    case LoopKind::heat_rate: return {"heat rate", "W", -any, any, ""};
    case LoopKind::heat_pump:
    case LoopKind::heat_pump_same_step: break;
  }
  throw std::invalid_argument("loop_values: the heat pump reads no loop file");
}

PrescribedLoop::PrescribedLoop(LoopKind kind, std::vector<real> per_step)
    : kind_(kind), per_step_(std::move(per_step)) {
  if (kind != LoopKind::inlet_temperature && kind != LoopKind::heat_rate)
    throw std::invalid_argument("PrescribedLoop: the heat pump is not a prescribed loop");
}

real PrescribedLoop::value(int step) const {
  // Testing step < 1 first keeps a negative step from wrapping to a huge index in the cast. With 3
  // values, step 3 reads index 2 and step 4 throws.
  if (step < 1 || static_cast<std::size_t>(step) > per_step_.size())
    throw StepError(std::string("the loop file gives no ") + loop_values(kind_).what + " for this step (it covers " +
                    std::to_string(per_step_.size()) + " steps)");
  return per_step_[static_cast<std::size_t>(step - 1)];
}

LoopResult PrescribedLoop::exchange(const LoopState& state) {
  return {cop_no_heat_pump, state.capacity_rate * (state.temp_in - state.temp_exit), state.temp_in};
}

}  // namespace gshe
