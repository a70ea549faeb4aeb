// The water-to-air heat pump at the far end of the loop. Its performance
// curves give the coefficient of performance for the step's building load and
// indoor air; the heat it takes from the fluid (heating) or rejects to it
// (cooling) sets the temperature at which the fluid re-enters the pipe.
// HeatPump is the model proper, plain values in and out (the loop model of a
// run puts it behind the LoopModel call: loop/heat_pump_loop.hpp). Nothing
// here writes files or touches the field.
#pragma once

#include <array>

#include "common/field.hpp"
#include "common/real.hpp"
#include "input/parameters.hpp"

namespace gshe {

// The step of the year, 1..nt_peryear, whose building data step `it` uses:
// the year of data is reused for every further year of the run.
int step_of_year(int it, int nt_peryear);

// What the heat pump meets in one step.
struct HeatPumpStep {
  real temp_exit;       // degrees C, fluid leaving the pipe and entering the heat pump: the T of the curves
  real capacity_rate;   // W/K, heat-capacity rate of that fluid, > 0
  real load;            // W, building load of the step, summed over its hours: > 0 heating, < 0 cooling, 0 none
  real insidedb;        // degrees C, indoor dry bulb
  real humidity_ratio;  // kg/kg, indoor humidity ratio
  real hours;           // h, length of the step
};

// What the heat pump makes of one step.
struct HeatPumpOutcome {
  real cop;           // the step's record in hourly_cop.txt: the COP, or cop_no_load, cop_out_of_range
  real heat_to_loop;  // W, heat given to the fluid (> 0 warms it), the mean over the step
  real temp_in_next;  // degrees C, the temperature at which the fluid re-enters the pipe
};

// The heat pump's constants, set once from the parameters.
struct HeatPump {
  std::array<real, 60> chp;  // curve coefficients; chp[n - 1] is chp(n)
  real v_dot;                // m3/s, fluid volume flow u_fluid x pi x fluid_thickness^2: the V of the curves
  real air_flow;             // indoor air flow: the Q of the curves

  explicit HeatPump(const Parameters& p);

  // The COP as recorded (cop_no_load at zero load, cop_out_of_range for cooling with the fluid above
  // 43.33 degrees C), the heat given to the fluid (the mean over the step of
  // the load minus or plus the compressor's power; 0 at zero load and out of
  // range) and the new entering temperature temp_exit + heat_to_loop /
  // capacity_rate. Throws StepError, naming the mode, the temperature of the
  // fluid entering the heat pump and the quantity, when a capacity, a power or
  // the COP of the curves is zero, negative or not finite (the heating COP is
  // checked before it is raised to 1), when there is no indoor wet bulb at or
  // above 0 degrees C, and when the new entering temperature lies outside
  // entering_temp_min..max or is not a number.
  HeatPumpOutcome operate(const HeatPumpStep& in) const;
  // The same without the check of the new entering temperature against the
  // liquid range: for trial temperatures of the fluid leaving the pipe, whose
  // new entering temperature the step never takes. Still throws every other
  // StepError of operate.
  HeatPumpOutcome operate_on_trial(const HeatPumpStep& in) const;
};

}  // namespace gshe
