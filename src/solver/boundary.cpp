// The boundary links as source terms of the interior neighbours, and the
// boundary values of the field after a solve.
#include <cmath>

#include "solver/solver.hpp"

namespace gshe {

void boundary_setup(const BoundaryLines& b, const Field& volume, const Conductances& c, Coefficients& e) {
  const int nz = volume.nz();
  const int nr = volume.nr();
  // Centreline (south) and far field (north). The link is multiplied by the
  // boundary value first, then divided by the volume.
  for (int i = 2; i <= nz - 1; ++i) {
    const real south = link_upstream(c.dr(i, 2), c.fr(i, 2));
    const real north = link_downstream(c.dr(i, nr), c.fr(i, nr));
    e.sc(i, 2) = e.sc(i, 2) + south * b.temp_south(i) / volume(i, 2);
    e.sc(i, nr - 1) = e.sc(i, nr - 1) + north * b.temp_north(i) / volume(i, nr - 1);
    e.sp(i, 2) = e.sp(i, 2) - south / volume(i, 2);
    e.sp(i, nr - 1) = e.sp(i, nr - 1) - north / volume(i, nr - 1);
  }
  // Inlet end (west) and far end (east).
  for (int j = 2; j <= nr - 1; ++j) {
    const real west = link_upstream(c.dz(2, j), c.fz(2, j));
    const real east = link_downstream(c.dz(nz, j), c.fz(nz, j));
    e.sc(2, j) = e.sc(2, j) + west * b.temp_west(j) / volume(2, j);
    e.sc(nz - 1, j) = e.sc(nz - 1, j) + east * b.temp_east(j) / volume(nz - 1, j);
    e.sp(2, j) = e.sp(2, j) - west / volume(2, j);
    e.sp(nz - 1, j) = e.sp(nz - 1, j) - east / volume(nz - 1, j);
  }
}

namespace {

bool prescribed(real t) { return std::fabs(t) > no_prescribed_temperature; }

}  // namespace

void boundary_fixup(const BoundaryLines& b, Field& temp) {
  const int nz = temp.nz();
  const int nr = temp.nr();
  for (int i = 2; i <= nz - 1; ++i) {
    temp(i, 1) = prescribed(b.temp_south(i)) ? b.temp_south(i) : temp(i, 2);
    temp(i, nr) = prescribed(b.temp_north(i)) ? b.temp_north(i) : temp(i, nr - 1);
  }
  for (int j = 2; j <= nr - 1; ++j) {
    temp(1, j) = prescribed(b.temp_west(j)) ? b.temp_west(j) : temp(2, j);
    temp(nz, j) = prescribed(b.temp_east(j)) ? b.temp_east(j) : temp(nz - 1, j);
  }
  // The corners belong to no boundary face: each copies the node beside it on
  // the inlet or far end.
  temp(1, 1) = temp(1, 2);
  temp(1, nr) = temp(1, nr - 1);
  temp(nz, 1) = temp(nz, 2);
  temp(nz, nr) = temp(nz, nr - 1);
}

}  // namespace gshe
