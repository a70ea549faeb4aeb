// The boundary links as source terms of the interior neighbours, and the
// boundary values of the field after a solve.
#include "solver/solver.hpp"

namespace gshe {

// Only a prescribed boundary node is linked to its neighbour. Where nothing
// is prescribed the gradient is zero: the neighbour meets its own
// temperature across the face, so the face carries no link (at the outlet
// the fluid still leaves: its heat-capacity flow is in the neighbour's
// upstream coefficient, and the outflow side of the link, max(-F, 0), is 0).
namespace {
real link(bool prescribed, real l) { return prescribed ? l : real(0); }
}  // namespace

real south_link(const BoundaryLines& b, const Conductances& c, int i) {
  return link(b.prescribed_south(i), link_upstream(c.dr(i, 2), c.fr(i, 2)));
}
real north_link(const BoundaryLines& b, const Conductances& c, int i) {
  const int nr = c.dr.nr();
  return link(b.prescribed_north(i), link_downstream(c.dr(i, nr), c.fr(i, nr)));
}
real west_link(const BoundaryLines& b, const Conductances& c, int j) {
  return link(b.prescribed_west(j), link_upstream(c.dz(2, j), c.fz(2, j)));
}
real east_link(const BoundaryLines& b, const Conductances& c, int j) {
  const int nz = c.dz.nz();
  return link(b.prescribed_east(j), link_downstream(c.dz(nz, j), c.fz(nz, j)));
}

BoundaryLinks boundary_links(const BoundaryLines& b, const Conductances& c) {
  const int nz = c.dz.nz();
  const int nr = c.dz.nr();
  BoundaryLinks l{Line(nz), Line(nz), Line(nr), Line(nr)};
  for (int i = 2; i <= nz - 1; ++i) {
    l.south(i) = south_link(b, c, i);
    l.north(i) = north_link(b, c, i);
  }
  for (int j = 2; j <= nr - 1; ++j) {
    l.west(j) = west_link(b, c, j);
    l.east(j) = east_link(b, c, j);
  }
  return l;
}

namespace {

// The links into sc (with the boundary value) and, with `centre`, into sp.
template <bool centre>
void add_links(const BoundaryLines& b, const Field& volume, const BoundaryLinks& l, Coefficients& e) {
  const int nz = volume.nz();
  const int nr = volume.nr();
  // Centreline (south) and far field (north). The link is multiplied by the
  // boundary value first, then divided by the volume.
  for (int i = 2; i <= nz - 1; ++i) {
    const real south = l.south(i);
    const real north = l.north(i);
    e.sc(i, 2) = e.sc(i, 2) + south * b.temp_south(i) / volume(i, 2);
    e.sc(i, nr - 1) = e.sc(i, nr - 1) + north * b.temp_north(i) / volume(i, nr - 1);
    if constexpr (centre) {
      e.sp(i, 2) = e.sp(i, 2) - south / volume(i, 2);
      e.sp(i, nr - 1) = e.sp(i, nr - 1) - north / volume(i, nr - 1);
    }
  }
  // Inlet end (west) and far end (east).
  for (int j = 2; j <= nr - 1; ++j) {
    const real west = l.west(j);
    const real east = l.east(j);
    e.sc(2, j) = e.sc(2, j) + west * b.temp_west(j) / volume(2, j);
    e.sc(nz - 1, j) = e.sc(nz - 1, j) + east * b.temp_east(j) / volume(nz - 1, j);
    if constexpr (centre) {
      e.sp(2, j) = e.sp(2, j) - west / volume(2, j);
      e.sp(nz - 1, j) = e.sp(nz - 1, j) - east / volume(nz - 1, j);
    }
  }
}

}  // namespace

void boundary_setup(const BoundaryLines& b, const Field& volume, const Conductances& c, Coefficients& e) {
  add_links<true>(b, volume, boundary_links(b, c), e);
}

void boundary_sources(const BoundaryLines& b, const Field& volume, const BoundaryLinks& links, Coefficients& e) {
  const int nz = volume.nz();
  const int nr = volume.nr();
  for (const int j : {2, nr - 1}) {
    real* row = e.sc.row(j);
    for (int i = 2; i <= nz - 1; ++i) row[i - 1] = 0;
  }
  for (int j = 3; j <= nr - 2; ++j) e.sc(2, j) = e.sc(nz - 1, j) = 0;
  add_links<false>(b, volume, links, e);
}

void boundary_fixup(const BoundaryLines& b, Field& temp) {
  const int nz = temp.nz();
  const int nr = temp.nr();
  for (int i = 2; i <= nz - 1; ++i) {
    temp(i, 1) = b.prescribed_south(i) ? b.temp_south(i) : temp(i, 2);
    temp(i, nr) = b.prescribed_north(i) ? b.temp_north(i) : temp(i, nr - 1);
  }
  for (int j = 2; j <= nr - 1; ++j) {
    temp(1, j) = b.prescribed_west(j) ? b.temp_west(j) : temp(2, j);
    temp(nz, j) = b.prescribed_east(j) ? b.temp_east(j) : temp(nz - 1, j);
  }
  // The corners belong to no boundary face: each copies the node beside it on
  // the inlet or far end.
  temp(1, 1) = temp(1, 2);
  temp(1, nr) = temp(1, nr - 1);
  temp(nz, 1) = temp(nz, 2);
  temp(nz, nr) = temp(nz, nr - 1);
}

}  // namespace gshe
