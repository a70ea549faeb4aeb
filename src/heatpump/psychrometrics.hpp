// The indoor air state the cooling curves need: the wet-bulb temperature of a
// dry bulb and a humidity ratio, found by the model's guess-by-guess search of
// the adiabatic-saturation balance, and that search written plainly as the
// reference the fast one must match. Pure functions: no I/O, no state but a
// table of the guesses built once on first use.
#pragma once

#include "common/real.hpp"
#include "input/parameter_file.hpp"

namespace gshe {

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

// kg/kg, the humidity ratio of indoor air saturated at a dry bulb (degrees C):
// 0.622 pg / (101.3 - pg) with the saturation pressure pg = 0.6834 exp(0.0599
// t) kPa, the relation the wet-bulb search balances. Infinite where pg reaches
// the 101.3 kPa of the air (from about 83.4 degrees C): air at that pressure
// then holds any amount of vapour.
real saturation_humidity_ratio(real dry_bulb);

// How far an indoor humidity ratio may lie above saturation_humidity_ratio,
// as a fraction of it, before it is refused. The fit lies below tabulated
// saturation pressures from about 12 to 38 degrees C, by up to 3.7 % (at 25
// degrees C), and above them elsewhere, so humidity ratios of saturated air
// worked out from accurate tables pass; one given in percent, or as a
// relative humidity, does not.
inline constexpr double saturation_margin = 0.05;

// The limit the building files' humidity ratios are read against.
inline constexpr SaturationLimit indoor_saturation{saturation_humidity_ratio, saturation_margin};

// The indoor wet-bulb temperature for a dry bulb (degrees C) and a humidity
// ratio (kg/kg): the first of the guesses 0, 0.001, 0.002, ... whose computed
// wet bulb lies within 0.01 of it. Skips ahead over stretches of guesses that
// provably cannot meet the test and gives exactly the outcome of
// wet_bulb_plain, at a small fraction of the cost.
WetBulb wet_bulb(real insidedb, real humidity_ratio);

// The same search, guess by guess: the reference that wet_bulb must match.
WetBulb wet_bulb_plain(real insidedb, real humidity_ratio);

}  // namespace gshe
