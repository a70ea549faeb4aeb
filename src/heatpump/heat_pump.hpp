// The heat-pump model: the mixing-cup temperature of the fluid leaving the
// pipe, the heat pump's coefficient of performance for the building load of
// the step, the heat it exchanges with the loop, and the temperature at which
// the fluid re-enters the pipe. Nothing here writes files: the driver writes the
// exiting-temperature and performance records with the values returned.
#pragma once

#include "common/field.hpp"
#include "common/real.hpp"
#include "input/parameters.hpp"
#include "mesh/fields.hpp"
#include "mesh/grid.hpp"

namespace gshe {

// What one call of heat_pump hands back for the two result records of the step.
struct HeatPumpResult {
  real temp_exit;  // degrees C, mixing-cup temperature of the fluid leaving the pipe
  real cop;        // coefficient of performance of the step as recorded (30 at zero load, -1 out of range)
};

// Runs the heat pump on the solved field of step `it` (1-based) and writes the
// new entering fluid temperature into bl.temp_west(j), j = 1..n_id-1; the other
// entries of temp_west are left alone. Throws RunError naming the step when the
// new entering temperature would be undefined (fluid at rest in the outlet
// column, zero heating or cooling power, zero cooling performance, no indoor
// wet bulb at or above 0 degrees C, or a result that is not a finite number).
HeatPumpResult heat_pump(int it, const Sizes& s, const Grid& g, const Parameters& p, const BuildingSeries& b,
                         const Material& m, const Field& temp, BoundaryLines& bl);

// The step of the year, 1..nt_peryear, whose building data step `it` uses:
// the year of data is reused for every further year of the run.
int step_of_year(int it, int nt_peryear);

}  // namespace gshe
