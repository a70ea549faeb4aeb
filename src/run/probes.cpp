/*
 * Places the probes by rounding fractions of the node counts: nz = 100 gives 10, 50, 90; nr = 50
 * with n_grout = 10 gives rows 1, 30, 46.
 */
#include "run/probes.hpp"

namespace gshe {

int nearest(real x) { return static_cast<int>(x + real(0.5)); }

ProbeIndices probe_indices(int nz, int nr, int n_grout) {
  ProbeIndices p{};
  p.i1 = nearest(real(0.1) * real(nz));
  p.i2 = nearest(real(0.5) * real(nz));
  p.i3 = nearest(real(0.9) * real(nz));
  p.j1 = 1;
  p.j2 = nearest(real(n_grout) + real(0.5) * real(nr - n_grout));
  p.j3 = nearest(real(n_grout) + real(0.9) * real(nr - n_grout));
  return p;
}

}  // namespace gshe
