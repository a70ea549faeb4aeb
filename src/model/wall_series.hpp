// The temperatures a design report follows step by step without the field
// dumps: the mean fluid temperature, the grout, the borehole wall (the face
// between the grout and the earth, r = r_grout; the outer face of the tube
// when the borehole has no grout) and the earth near the borehole.
#pragma once

#include "common/real.hpp"
#include "mesh/grid.hpp"
#include "model/model.hpp"

namespace gshe {

// m from the axis: the earth node nearest this radius is the near earth. At
// half a metre it lies some ten borehole radii out, where the earth follows
// the weeks and seasons of the loads while the hours have faded (the daily
// swing reaches about 0.3 m in earth of 1e-6 m2/s), and well inside any far
// field the case check lets a run of more than a few weeks have.
inline constexpr real near_earth_radius = real(0.5);

// Where the series samples the field, fixed at set-up.
struct WallPoints {
  int depth_nodes[3] = {};  // axial node indices of wall_at
  int near_earth_row = 0;   // radial row j of the earth node nearest near_earth_radius
  real near_earth_r = 0;    // m, its radius r(near_earth_row)
};

// The points of the series: the axial nodes given and the earth row nearest
// near_earth_radius among the earth's interior rows (n_grout .. nr - 1; the
// far-field row nr is a boundary); of two equally near rows the inner one.
WallPoints wall_points(const Grid& g, const int (&depth_nodes)[3]);

struct WallSeries {
  real fluid_mean;         // degrees C, mean of the entering and the exiting fluid temperature
  real fluid_volume_mean;  // degrees C, mean of the fluid control volumes weighted by their volume
  real wall_mean;          // degrees C, borehole-wall temperature averaged along the pipe by cell length
  real wall_at[3];         // degrees C, borehole-wall temperature at the axial nodes depth_nodes[0..2]
  real grout_mean;         // degrees C, mean of the grout control volumes weighted by their volume (of
                           // the tube wall's, which then fills the borehole, when it has no grout volumes)
  real near_earth_mean;    // degrees C, the near-earth row averaged along the pipe by cell length
};

// The wall's face temperature at node i is the one that carries the radial
// conduction flux between the last node inside the borehole and the first
// earth node (the half-distance resistances of the face conductivity):
// T1 + (T2 - T1) (a / k1) / (a / k1 + b / k2).
real borehole_wall_temperature(const Model& m, int i);

// The series of the current field; temp_in and temp_exit are the step's
// entering and exiting fluid temperatures, degrees C.
WallSeries wall_series(const Model& m, real temp_in, real temp_exit, const WallPoints& points);

}  // namespace gshe
