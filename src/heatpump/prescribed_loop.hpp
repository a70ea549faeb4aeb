// The loops that are prescribed instead of modelled: an entering temperature
// or a heat rate for every time step, from the loop file (read by
// input/parameter_file.hpp, read_loop_series). Such a loop has no heat pump:
// its COP record is 0, a value the heat pump never writes. Nothing here
// touches the field or writes files.
#pragma once

#include <vector>

#include "common/real.hpp"
#include "heatpump/loop_model.hpp"
#include "input/parameter_file.hpp"

namespace gshe {

inline constexpr real cop_no_heat_pump = real(0);  // the COP record of a prescribed loop

// What the values of the loop file of kind are: entering temperatures in
// degrees C within entering_temp_min..max, or heat rates in W, any finite.
// std::invalid_argument for the heat pump.
LoopValues loop_values(LoopKind kind);

class PrescribedLoop final : public LoopModel {
 public:
  // kind is inlet_temperature or heat_rate (std::invalid_argument otherwise);
  // per_step[k - 1] is the value of step k: degrees C, or W given to the fluid
  // (> 0 warms it).
  PrescribedLoop(LoopKind kind, std::vector<real> per_step);

  LoopKind kind() const { return kind_; }
  // The value of step k; throws StepError for a step the series does not reach.
  real value(int step) const;

  // COP record 0; heat_to_loop = capacity_rate (temp_in - temp_exit), the heat
  // the loop gives the fluid leaving at temp_exit to bring it back to the
  // step's entering temperature; the next step enters at temp_in until the
  // driver sets that step's own.
  LoopResult exchange(const LoopState& state) override;

 private:
  LoopKind kind_;
  std::vector<real> per_step_;
};

}  // namespace gshe
