#include "model/wall_series.hpp"

#include <cmath>

namespace gshe {

namespace {
// W/(m K), as in the face conductivities: a node of zero conductivity gives a
// practically infinite resistance, not 0/0.
constexpr real conductivity_floor = real(1e-30);

// The volume mean of the interior nodes of rows first..last (first <= last).
real volume_mean(const Model& m, int first, int last) {
  const Grid& g = m.grid;
  real sum = 0;
  real volume = 0;
  for (int j = first; j <= last; ++j) {
    for (int i = 2; i <= g.nz - 1; ++i) {
      sum = sum + g.volume(i, j) * m.temp(i, j);
      volume = volume + g.volume(i, j);
    }
  }
  return sum / volume;
}

// The mean along the pipe, by cell length, of value(i) over the interior nodes.
template <class Value>
real mean_along_pipe(const Grid& g, Value value) {
  real sum = 0;
  for (int i = 2; i <= g.nz - 1; ++i) sum = sum + (g.zf(i + 1) - g.zf(i)) * value(i);
  return sum / (g.zf(g.nz) - g.zf(2));
}
}  // namespace

WallPoints wall_points(const Grid& g, const int (&depth_nodes)[3]) {
  WallPoints w;
  for (int k = 0; k < 3; ++k) w.depth_nodes[k] = depth_nodes[k];
  w.near_earth_row = g.n_grout;
  for (int j = g.n_grout + 1; j <= g.nr - 1; ++j)
    if (std::abs(g.r(j) - near_earth_radius) < std::abs(g.r(w.near_earth_row) - near_earth_radius))
      w.near_earth_row = j;
  w.near_earth_r = g.r(w.near_earth_row);
  return w;
}

real borehole_wall_temperature(const Model& m, int i) {
  const Grid& g = m.grid;
  const int j = g.n_grout;  // the first earth node; its south face is the borehole wall
  const real t1 = m.temp(i, j - 1);
  const real t2 = m.temp(i, j);
  // The conductivities of the face's harmonic mean; a node of zero
  // conductivity leaves the wall at the temperature of the other side.
  const real inner = (g.rf(j) - g.r(j - 1)) / (m.material.kcond(i, j - 1) + conductivity_floor);
  const real outer = (g.r(j) - g.rf(j)) / (m.material.kcond(i, j) + conductivity_floor);
  return t1 + (t2 - t1) * (inner / (inner + outer));
}

WallSeries wall_series(const Model& m, real temp_in, real temp_exit, const WallPoints& points) {
  const Grid& g = m.grid;
  WallSeries s{};
  s.fluid_mean = real(0.5) * (temp_in + temp_exit);
  s.fluid_volume_mean = volume_mean(m, 2, g.n_id - 1);
  s.wall_mean = mean_along_pipe(g, [&](int i) { return borehole_wall_temperature(m, i); });
  for (int k = 0; k < 3; ++k) s.wall_at[k] = borehole_wall_temperature(m, points.depth_nodes[k]);
  // the grout's rows, or the tube wall's when the borehole has no grout volumes
  s.grout_mean = volume_mean(m, g.n_od < g.n_grout ? g.n_od : g.n_id, g.n_grout - 1);
  const int j = points.near_earth_row;
  s.near_earth_mean = mean_along_pipe(g, [&](int i) { return m.temp(i, j); });
  return s;
}

}  // namespace gshe
