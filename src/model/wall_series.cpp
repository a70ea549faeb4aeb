#include "model/wall_series.hpp"

namespace gshe {

namespace {
// W/(m K), as in the face conductivities: a node of zero conductivity gives a
// practically infinite resistance, not 0/0.
constexpr real conductivity_floor = real(1e-30);
}  // namespace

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

WallSeries wall_series(const Model& m, real temp_in, real temp_exit, const int (&depth_nodes)[3]) {
  const Grid& g = m.grid;
  WallSeries s{};
  s.fluid_mean = real(0.5) * (temp_in + temp_exit);

  real fluid_sum = 0;
  real fluid_volume = 0;
  for (int j = 2; j <= g.n_id - 1; ++j) {
    for (int i = 2; i <= g.nz - 1; ++i) {
      fluid_sum = fluid_sum + g.volume(i, j) * m.temp(i, j);
      fluid_volume = fluid_volume + g.volume(i, j);
    }
  }
  s.fluid_volume_mean = fluid_sum / fluid_volume;

  real wall_sum = 0;
  for (int i = 2; i <= g.nz - 1; ++i) wall_sum = wall_sum + (g.zf(i + 1) - g.zf(i)) * borehole_wall_temperature(m, i);
  s.wall_mean = wall_sum / (g.zf(g.nz) - g.zf(2));
  for (int k = 0; k < 3; ++k) s.wall_at[k] = borehole_wall_temperature(m, depth_nodes[k]);
  return s;
}

}  // namespace gshe
