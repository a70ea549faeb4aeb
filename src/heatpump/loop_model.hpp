// The far end of the ground loop: whatever the fluid leaving the pipe passes
// through before it re-enters. After each step's solve the driver hands a
// LoopModel the state of the fluid leaving the pipe and takes back the
// temperature at which it enters in the next step, with the figure recorded
// as that step's COP. The heat pump (heatpump/heat_pump.hpp) is one such model;
// a prescribed entering temperature per step would be another.
//
// An abstract class with one virtual call a step, not a std::variant: a new
// model is a class in its own files plus the line that builds it, with no
// closed list of alternatives (and their headers) in this one; the indirect
// call is nothing beside the solve of the step.
//
// A prescribed heat rate delivered within the step needs more than this call:
// the step is solved for two entering temperatures and the fields superposed
// so that the exchanged heat matches the rate, so such a model must be asked
// before the solve and given the solver; that belongs to the issue that adds it.
#pragma once

#include "common/liquid_range.hpp"
#include "common/real.hpp"

namespace gshe {


// What the driver knows of the loop after the solve of a step.
struct LoopState {
  int step;            // the time step just solved, 1-based
  real hours;          // h, length of a step: dt / 3600 truncated
  real temp_exit;      // degrees C, mixing-cup temperature of the fluid leaving the pipe
  real capacity_rate;  // W/K, heat-capacity rate of that fluid (sum of rho cp u area_z), > 0
};

// What a loop model hands back for that step.
struct LoopResult {
  real cop;           // the step's record in hourly_cop.txt (heat pump: 30 at no load, -1 out of range)
  real heat_to_loop;  // W, heat given to the fluid between outlet and inlet: > 0 warms it, < 0 cools it
  real temp_in_next;  // degrees C, entering fluid temperature of the next step, within entering_temp_min..max
};

class LoopModel {
 public:
  virtual ~LoopModel() = default;
  // One call a step. Throws StepError (the driver names the step) when the
  // model cannot give an entering temperature within entering_temp_min..max.
  virtual LoopResult exchange(const LoopState& state) = 0;
};

}  // namespace gshe
