#include "solver/heat_flux.hpp"

#include <algorithm>

#include "solver/solver.hpp"

namespace gshe {

real heat_flux(const Grid& g, const Conductances& c, const Field& temp, Line& qflux) {
  const int n_id = g.n_id;
  real qtot_wall_heat = 0;
  for (int i = 2; i <= g.nz - 1; ++i) {
    // The wall face of the fluid node next to the wall, coupled as in the
    // north neighbour coefficient of that node, evaluated afresh.
    const real dr = c.dr(i, n_id);
    const real fr = c.fr(i, n_id);
    const real pe = fr / (dr + peclet_guard);
    const real a = dr * profile(pe) + std::max(-fr, real(0));
    const real area = g.area_r(i, n_id);
    qflux(i) = (temp(i, n_id) - temp(i, n_id - 1)) * a / area;
    qtot_wall_heat = qtot_wall_heat + qflux(i) * area;
  }
  return qtot_wall_heat;
}

}  // namespace gshe
