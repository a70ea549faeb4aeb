// The heat-pump model: the mixing-cup temperature of the fluid leaving the
// pipe, the heat pump's coefficient of performance for the building load of
// the step, the heat it exchanges with the loop, and the temperature at which
// the fluid re-enters the pipe. Also the indoor wet-bulb search that the
// cooling curves need. Nothing here writes files: the driver writes the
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

// Outcome of the indoor wet-bulb search.
struct WetBulb {
  bool found;     // false: no guess up to wet_bulb_guess_limit met the test
  real insidewb;  // degrees C, the wet bulb computed at the last guess tried
  int passes;     // guesses tried, 0.001 K apart in accumulated real arithmetic
};

// The search gives up once its next guess would lie above this temperature,
// degrees C. It is far above any indoor wet bulb, and above the 83.4 degrees C
// where the saturation pressure of the model reaches the 101.3 kPa of the air.
inline constexpr double wet_bulb_guess_limit = 100.0;

// The indoor wet-bulb temperature for a dry bulb (degrees C) and a humidity
// ratio (kg/kg): the first of the guesses 0, 0.001, 0.002, ... whose computed
// wet bulb lies within 0.01 of it. Skips ahead over stretches of guesses that
// provably cannot meet the test and gives exactly the outcome of
// wet_bulb_plain, at a small fraction of the cost.
WetBulb wet_bulb(real insidedb, real humidity_ratio);

// The same search, guess by guess: the reference that wet_bulb must match.
WetBulb wet_bulb_plain(real insidedb, real humidity_ratio);

}  // namespace gshe
