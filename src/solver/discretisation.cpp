// Conductances, flow strengths, the hybrid weighting function and the
// assembly of the discretised equations.
#include <cmath>

#include "solver/solver.hpp"

namespace gshe {

real profile(real pe) {
  const real x = real(1) - real(0.5) * std::fabs(pe);
  return x < real(0) ? real(0) : x;
}

real link_upstream(real d, real f) {
  const real pe = f / (d + peclet_guard);
  return d * profile(pe) + (f > real(0) ? f : real(0));
}

real link_downstream(real d, real f) {
  const real pe = f / (d + peclet_guard);
  return d * profile(pe) + (-f > real(0) ? -f : real(0));
}

void face_conductances(const Grid& g, const FaceValues& f, Conductances& c) {
  const int nz = g.nz;
  const int nr = g.nr;
  for (int j = 2; j <= nr; ++j) {
    for (int i = 2; i <= nz; ++i) {
      c.dz(i, j) = f.kcondz(i, j) * g.area_z(i, j) / g.zdif(i);
      c.dr(i, j) = f.kcondr(i, j) * g.area_r(i, j) / g.rdif(j);
      c.fz(i, j) = f.rhoz(i, j) * f.cpz(i, j) * f.uz(i, j) * g.area_z(i, j);
      c.fr(i, j) = f.rhor(i, j) * f.cpr(i, j) * f.vr(i, j) * g.area_r(i, j);
    }
  }
  for (int j = 1; j <= nr; ++j) {
    c.dz(1, j) = c.dr(1, j) = c.fz(1, j) = c.fr(1, j) = real(0);
  }
  for (int i = 1; i <= nz; ++i) {
    c.dz(i, 1) = c.dr(i, 1) = c.fz(i, 1) = c.fr(i, 1) = real(0);
  }
}

namespace {

// Which neighbour coefficients of a node point to interior nodes.
struct Block {
  bool west, east, south, north;
};

void node_coefficients(int i, int j, Block k, real dt, const Material& m, const Field& volume,
                       const Conductances& c, const Coefficients::Fixed& e) {
  if (k.west) e.aw(i, j) = link_upstream(c.dz(i, j), c.fz(i, j));
  if (k.east) e.ae(i, j) = link_downstream(c.dz(i + 1, j), c.fz(i + 1, j));
  if (k.south) e.as(i, j) = link_upstream(c.dr(i, j), c.fr(i, j));
  if (k.north) e.an(i, j) = link_downstream(c.dr(i, j + 1), c.fr(i, j + 1));
  e.apo(i, j) = m.rho(i, j) * m.cp(i, j) * volume(i, j) / dt;
}

}  // namespace

void assemble_fixed_coefficients(real dt, const Material& m, const Field& volume, const Conductances& c, Coefficients& e) {
  const int nz = volume.nz();
  const int nr = volume.nr();
  if (nz < 3 || nr < 3) return;  // no interior node
  const Coefficients::Fixed w = e.fixed();
  auto run = [&](int i, int j, Block k) { node_coefficients(i, j, k, dt, m, volume, c, w); };
  // The interior in nine blocks: the bulk, the four edges, the four corner-adjacent
  // nodes; each block sets only the coefficients that point to interior nodes.
  for (int j = 3; j <= nr - 2; ++j)
    for (int i = 3; i <= nz - 2; ++i) run(i, j, {true, true, true, true});
  for (int i = 3; i <= nz - 2; ++i) run(i, 2, {true, true, false, true});
  for (int i = 3; i <= nz - 2; ++i) run(i, nr - 1, {true, true, true, false});
  for (int j = 3; j <= nr - 2; ++j) run(2, j, {false, true, true, true});
  for (int j = 3; j <= nr - 2; ++j) run(nz - 1, j, {true, false, true, true});
  run(2, 2, {false, true, false, true});
  run(2, nr - 1, {false, true, true, false});
  run(nz - 1, 2, {true, false, false, true});
  run(nz - 1, nr - 1, {true, false, true, false});
}

namespace {

// The interior nodes i = 2..nz-1 of one row j. The fields are distinct arrays
// (restrict), so the compiler may do several nodes per instruction: each node
// still takes exactly the operations below, in their order.
void centre_row(int n, const real* __restrict aw, const real* __restrict ae, const real* __restrict as,
                const real* __restrict an, const real* __restrict apo, const real* __restrict sp,
                const real* __restrict volume, real* __restrict ap) {
  for (int k = 0; k < n; ++k) ap[k] = aw[k] + ae[k] + as[k] + an[k] + apo[k] - sp[k] * volume[k];
}

void constant_row(int n, const real* __restrict apo, const real* __restrict sc, const real* __restrict volume,
                  const real* __restrict temp_old, real* __restrict bcon) {
  for (int k = 0; k < n; ++k) bcon[k] = sc[k] * volume[k] + apo[k] * temp_old[k];
}

constexpr int first = 1;  // offset of node i = 2 in its row

}  // namespace

void combine_coefficients(const Field& volume, Coefficients& e, const Field& temp_old) {
  const int nz = volume.nz();
  const int nr = volume.nr();
  Field& ap = e.fixed().ap;
  for (int j = 2; j <= nr - 1; ++j) {
    centre_row(nz - 2, e.aw.row(j) + first, e.ae.row(j) + first, e.as.row(j) + first, e.an.row(j) + first,
               e.apo.row(j) + first, e.sp.row(j) + first, volume.row(j) + first, ap.row(j) + first);
  }
  constant_parts(volume, e, temp_old);
}

void constant_parts(const Field& volume, Coefficients& e, const Field& temp_old) {
  const int nz = volume.nz();
  const int nr = volume.nr();
  for (int j = 2; j <= nr - 1; ++j) {
    constant_row(nz - 2, e.apo.row(j) + first, e.sc.row(j) + first, volume.row(j) + first, temp_old.row(j) + first,
                 e.bcon.row(j) + first);
  }
}

}  // namespace gshe
