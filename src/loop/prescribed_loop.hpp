// The loops that are prescribed instead of modelled: an entering temperature
// or a heat rate for every time step, from the loop file (read by
// input/parameter_file.hpp, read_loop_series). Such a loop has no heat pump:
// its COP record is cop_prescribed_loop. Nothing here touches the field or
// writes files.
#pragma once

#include <limits>
#include <vector>

#include "common/liquid_range.hpp"
#include "common/real.hpp"
#include "input/parameter_file.hpp"
#include "loop/loop_model.hpp"

namespace gshe {

// The values of a loop file of entering temperatures: degrees C within the liquid range.
inline constexpr LoopValues entering_temperature_values{"entering temperature", "degrees C", entering_temp_min,
                                                        entering_temp_max, "the liquid range the pipe model holds"};
// The values of a loop file of heat rates given to the fluid: W, any finite (> 0 warms it).
inline constexpr LoopValues heat_rate_values{"heat rate", "W", -std::numeric_limits<real>::infinity(),
                                             std::numeric_limits<real>::infinity(), ""};

class PrescribedLoop final : public LoopModel {
 public:
  // per_step[k - 1] is the value of step k, of the kind `values` describes.
  PrescribedLoop(const LoopValues& values, std::vector<real> per_step);

  // The value of step k; throws StepError for a step the series does not reach.
  real prescribed(int step) const override;

  // COP record cop_prescribed_loop; heat_to_loop = capacity_rate (temp_in -
  // temp_exit), the heat the loop gives the fluid leaving at temp_exit to
  // bring it back to the step's entering temperature; the next step enters
  // at temp_in until the coupling sets that step's own.
  LoopResult exchange(const LoopState& state) override;

 private:
  const char* what_;  // names a value in messages
  std::vector<real> per_step_;
};

}  // namespace gshe
