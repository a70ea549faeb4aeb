// The heat pump coupled within its own step: the heat it gives the fluid
// leaving the pipe reaches the fluid entering it in the same step, instead of
// setting the next step's inlet. The step's entering temperature is the fixed
// point of loop/step_fixed_point.hpp, with the heat pump of the step as the
// heat q of the fluid leaving at E. Nothing here writes files or touches the
// field: the coupling moves the field to the entering temperature found.
#pragma once

#include "common/real.hpp"
#include "heatpump/heat_pump.hpp"
#include "input/parameters.hpp"
#include "loop/loop_model.hpp"
#include "loop/step_fixed_point.hpp"

namespace gshe {

class SameStepHeatPump final : public LoopModel {
 public:
  // building: the year's data per step, nt_peryear entries each (s.nt_peryear).
  SameStepHeatPump(const Parameters& p, const Sizes& s, BuildingSeries building);

  // The entering temperature of step `step`, solved as `line`. The trials
  // feed the heat pump without the check of its new entering temperature;
  // the answer is checked as the heat pump checks its own (with its
  // messages). Throws the heat pump's StepError for the fluid leaving at a
  // trial temperature or at the answer, and StepError when the answer lies
  // outside entering_temp_min..max or is not found.
  real settle(int step, const StepLine& line) override;

  // The record of the step settled last: the heat pump's COP at the answer's
  // exiting temperature, or cop_out_of_range where the exit is held at the
  // heat pump's cooling limit (the fluid takes only part of the heat the
  // building's cooling would reject); heat_to_loop = capacity_rate (temp_in - temp_exit),
  // what the field was given; the next step starts from temp_in.
  LoopResult exchange(const LoopState& state) override;

 private:
  HeatPump pump_;
  BuildingSeries building_;
  int nt_peryear_;
  real hours_;  // h, length of a step
  real cop_ = 0;
};

}  // namespace gshe
