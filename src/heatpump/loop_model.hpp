// The far end of the ground loop: whatever the fluid leaving the pipe passes
// through before it re-enters. Three kinds of loop model meet a time step in
// four ways (LoopKind):
//  - the heat pump (heatpump/heat_pump.hpp) takes the state of the fluid
//    leaving the pipe after the step's solve and gives back the temperature at
//    which it enters in the next step;
//  - the same heat pump within its step (heatpump/same_step_heat_pump.hpp):
//    the step is solved for the entering temperature at which the fluid
//    leaving it, passed through the heat pump, comes back at that temperature;
//  - a prescribed entering temperature (heatpump/prescribed_loop.hpp) is known
//    before the solve of its step and enters in that step;
//  - a prescribed heat rate is given to the fluid within its step: the step is
//    solved for the entering temperature at which capacity_rate x (entering -
//    exiting temperature) equals the rate (the driver's model does that).
// After the step every model hands back the step's record in hourly_cop.txt.
//
// An abstract class with one virtual call a step, not a std::variant: a new
// model is a class in its own files plus the line that builds it, with no
// closed list of alternatives (and their headers) in this one; the indirect
// call is nothing beside the solve of the step.
#pragma once

#include "common/liquid_range.hpp"
#include "common/real.hpp"

namespace gshe {


// The loop models a run can have, and how each meets a step.
enum class LoopKind {
  heat_pump,            // sets the next step's entering temperature from this step's exiting fluid
  heat_pump_same_step,  // sets each step's entering temperature from that step's own exiting fluid
  inlet_temperature,    // prescribes each step's entering temperature, degrees C
  heat_rate,            // prescribes the heat given to the fluid in each step, W
};

// Whether a kind reads the building files (the heat pump's loads and indoor
// air); the others read a loop file in their place.
constexpr bool reads_building(LoopKind kind) {
  return kind == LoopKind::heat_pump || kind == LoopKind::heat_pump_same_step;
}

// What the driver knows of the loop after the solve of a step.
struct LoopState {
  int step;            // the time step just solved, 1-based
  real hours;          // h, length of a step: dt / 3600 truncated
  real temp_exit;      // degrees C, mixing-cup temperature of the fluid leaving the pipe
  real capacity_rate;  // W/K, heat-capacity rate of that fluid (sum of rho cp u area_z), > 0
  real temp_in;        // degrees C, temperature at which the fluid entered in the step
};

// What a loop model hands back for that step.
struct LoopResult {
  real cop;           // the step's record in hourly_cop.txt (heat pump: 30 at no load, -1 out of range;
                      // a prescribed loop has no heat pump: 0)
  real heat_to_loop;  // W, heat given to the fluid between outlet and inlet: > 0 warms it, < 0 cools it
  real temp_in_next;  // degrees C, entering fluid temperature of the next step, within entering_temp_min..max
};

class LoopModel {
 public:
  virtual ~LoopModel() = default;
  // One call a step, after its solve. Throws StepError (the driver names the
  // step) when the model cannot give an entering temperature within
  // entering_temp_min..max.
  virtual LoopResult exchange(const LoopState& state) = 0;
};

}  // namespace gshe
