// The readers of the run's inputs: the parameter file (records 1 to 33 at
// start-up, 34 to 96 after the hourly files), the three hourly building
// files and the loop file reduced to one value per time step, and the
// problem sizes.
#pragma once

#include <vector>

#include "input/parameters.hpp"
#include "input/reader.hpp"

namespace gshe {

inline constexpr int seconds_per_hour = 3600;  // s

// Called with the record number right after each record of the parameter
// file is stored (the run passes the range checks; null checks nothing).
using RecordCheck = void (*)(int record, const Parameters& p);
inline constexpr int near_wall_layer_cvs = 5;  // control volumes of the near-wall fluid layer, whatever record 96 says

// Records 1 to 33 of the parameter file, in file order, each read and stored
// as the record table (input/records.hpp) says, then
// rin_boundary = 0 and reynolds_no = den_fluid u_fluid 2 fluid_thickness / mu_fluid.
// Leaves ch1 after record 33. Throws RunError on a missing or malformed value.
void read_parameters(ValueReader& ch1, Parameters& p, RecordCheck check = nullptr);

// nz, nr, no_hour = dt / 3600 truncated, nt_peryear = 8760 / no_hour,
// steps = nt (at least 1: the step loop tests after its body). No
// checks, and no undefined arithmetic for absurd settings: values beyond the
// 32-bit range saturate, a dt that is not a number gives no_hour 0, and
// no_hour 0 gives nt_peryear 0; the range checks refuse them.
Sizes derive_sizes(const Parameters& p);

// The most humid indoor air the building files may hold at a dry bulb; the
// heat pump's psychrometrics give it (heatpump/psychrometrics.hpp: indoor_saturation).
struct SaturationLimit {
  real (*humidity_ratio)(real dry_bulb);  // kg/kg, of saturated air at a dry bulb in degrees C
  double margin;                          // fraction above that still taken
};

// 8760 hourly values of each of channels 2, 3 and 4, then records 34 to 96 of
// channel 1 by the record table (chp, air_flow, y_plus, y_cv; y_cv then set
// to 5), then the
// per-step series: heat_load(k) the sum of the hours of step k, the other two
// the means. b's lines must hold nt_peryear entries, 1 <= no_hour and
// nt_peryear x no_hour <= 8760 (std::invalid_argument otherwise, before any
// read). Throws RunError on a missing or malformed value, on an hourly value
// that is not finite or a negative humidity ratio, and, once the dry bulbs are
// read, on a humidity ratio above saturation at the same hour's dry bulb by more
// than the limit's margin.
void read_building_data(ValueReader& ch2, ValueReader& ch3, ValueReader& ch4, ValueReader& ch1, int no_hour,
                        int nt_peryear, BuildingSeries& b, Parameters& p, const SaturationLimit& saturation,
                        RecordCheck check = nullptr);

// Records 34 to 96 of channel 1, as read_building_data reads them after the
// hourly files (then y_cv = 5): for runs that read no building files.
void read_remaining_records(ValueReader& ch1, Parameters& p, RecordCheck check = nullptr);

// What the values of the loop file are.
struct LoopValues {
  const char* what;  // names a value in messages: "heat rate" gives "heat rate of hour 12"
  const char* unit;  // of a value, in messages: "W", "degrees C"
  real low;          // every value lies in low..high
  real high;
  const char* why;   // what the range stands for, in messages ("" for none)
};

// The loop file: one value per hour, from hour 1 for the hours the run's
// steps take (steps x no_hour; lines after them are never read). Step k takes
// the mean of its hours (k - 1) no_hour + 1 .. k no_hour, entry k - 1 of the
// result. Throws RunError on a malformed value or one that is not a finite
// number within values.low..high, and names the first hour missing when the
// file ends early. 1 <= no_hour and 1 <= steps (std::invalid_argument
// otherwise, before any read).
std::vector<real> read_loop_series(ValueReader& ch, const LoopValues& values, int steps, int no_hour);

}  // namespace gshe
