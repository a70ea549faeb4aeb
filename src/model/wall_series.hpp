// The temperatures a design report follows step by step without the field
// dumps: the mean fluid temperature and the borehole wall, the face between
// the grout and the earth (r = r_grout; the outer face of the tube when the
// borehole has no grout).
#pragma once

#include "common/real.hpp"
#include "model/model.hpp"

namespace gshe {

struct WallSeries {
  real fluid_mean;         // degrees C, mean of the entering and the exiting fluid temperature
  real fluid_volume_mean;  // degrees C, mean of the fluid control volumes weighted by their volume
  real wall_mean;          // degrees C, borehole-wall temperature averaged along the pipe by cell length
  real wall_at[3];         // degrees C, borehole-wall temperature at the axial nodes depth_nodes[0..2]
};

// The wall's face temperature at node i is the one that carries the radial
// conduction flux between the last node inside the borehole and the first
// earth node (the half-distance resistances of the face conductivity):
// T1 + (T2 - T1) (a / k1) / (a / k1 + b / k2).
real borehole_wall_temperature(const Model& m, int i);

// The series of the current field; temp_in and temp_exit are the step's
// entering and exiting fluid temperatures, degrees C; depth_nodes the three
// axial node indices of wall_at.
WallSeries wall_series(const Model& m, real temp_in, real temp_exit, const int (&depth_nodes)[3]);

}  // namespace gshe
