// The far end of the ground loop: whatever the fluid leaving the pipe passes
// through before it re-enters. A loop model is one class behind LoopModel and
// one row of the loop-kind table (loop/loop_kinds.cpp), which says how it
// meets a time step (loop/couplings.hpp), what it reads and records, and
// which function builds it.
//
// An abstract class with one virtual call a step, not a std::variant: the
// indirect call is nothing beside the solve of the step.
#pragma once

#include "common/real.hpp"
#include "loop/step_fixed_point.hpp"

namespace gshe {

// What the run knows of the loop after the solve of a step.
struct LoopState {
  int step;            // the time step just solved, 1-based
  real hours;          // h, length of a step: dt / 3600 truncated
  real temp_exit;      // degrees C, mixing-cup temperature of the fluid leaving the pipe
  real capacity_rate;  // W/K, heat-capacity rate of that fluid (sum of rho cp u area_z), > 0
  real temp_in;        // degrees C, temperature at which the fluid entered in the step
};

// What a loop model hands back for that step.
struct LoopResult {
  real cop;           // the step's record in hourly_cop.txt: a COP or a marker of common/cop_markers.hpp
  real heat_to_loop;  // W, heat given to the fluid between outlet and inlet: > 0 warms it, < 0 cools it
  real temp_in_next;  // degrees C, entering fluid temperature of the next step, within entering_temp_min..max
};

class LoopModel {
 public:
  virtual ~LoopModel() = default;

  // One call a step, after its solve. Throws StepError (the run names the
  // step) when the model cannot give an entering temperature within
  // entering_temp_min..max.
  virtual LoopResult exchange(const LoopState& state) = 0;

  // The value the loop prescribes for step `step` (1-based) before that
  // step's records: degrees C for a loop that sets the entering temperature,
  // W for one that sets a heat rate. Asked only by the couplings that take
  // one; the default throws std::logic_error. Throws StepError for a step it
  // has no value for.
  virtual real prescribed(int step) const;

  // The entering temperature (degrees C) of step `step` (1-based) at which a
  // loop coupled within its step agrees with the step solved as `line`
  // (loop/step_fixed_point.hpp), before that step's records, which the
  // following exchange gives. Asked only by that coupling; the default
  // throws std::logic_error. Throws StepError when there is none within
  // entering_temp_min..max.
  virtual real settle(int step, const StepLine& line);
};

}  // namespace gshe
