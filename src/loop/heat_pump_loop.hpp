// The heat pump (heatpump/heat_pump.hpp) as the loop model of a run, with the
// building data of each step: step k runs it on the data of step_of_year(k).
#pragma once

#include "heatpump/heat_pump.hpp"
#include "input/parameters.hpp"
#include "loop/loop_model.hpp"

namespace gshe {

// What the heat pump meets after the solve of a step: the state of the fluid
// leaving the pipe and the building data of step_of_year(state.step). Throws
// StepError when the series holds no data for that step of the year.
HeatPumpStep building_step(const BuildingSeries& building, int nt_peryear, const LoopState& state);

class HeatPumpLoop final : public LoopModel {
 public:
  // building: the year's data per step, nt_peryear entries each (s.nt_peryear).
  HeatPumpLoop(const Parameters& p, const Sizes& s, BuildingSeries building);
  // The heat pump's outcome of the step; also throws StepError when the series
  // holds no data for the step of the year.
  LoopResult exchange(const LoopState& state) override;

  const BuildingSeries& building() const { return building_; }

 private:
  HeatPump pump_;
  BuildingSeries building_;
  int nt_peryear_;
};

}  // namespace gshe
