/*
 * Sums the terms of the step's equations over the interior nodes, sorting them into stored heat,
 * fluid, far field and other boundaries. It only reads its arguments, and needs the coefficients
 * and links that produced temp.
 */
#include "solver/heat_balance.hpp"

#include "solver/solver.hpp"

namespace gshe {

HeatBalance heat_balance(const Coefficients& e, const BoundaryLines& b, const Conductances& c, const Field& temp,
                         const Field& temp_old) {
  const int nz = temp.nz();
  const int nr = temp.nr();
  // Widening before subtracting keeps the small differences between neighbouring temperatures from
  // being rounded again in single precision.
  auto t = [&temp](int i, int j) { return double(temp(i, j)); };
  HeatBalance h{};
  for (int j = 2; j <= nr - 1; ++j) {
    for (int i = 2; i <= nz - 1; ++i) {
      h.stored += double(e.apo(i, j)) * (t(i, j) - double(temp_old(i, j)));
      h.ap_sum += double(e.ap(i, j));
      h.radial_sum += double(e.an(i, j)) + double(e.as(i, j));
    }
  }
  // Faces between interior nodes: along z (i - 1 | i) and along r (j - 1 | j).
  for (int j = 2; j <= nr - 1; ++j) {
    // Starts at 3 because the face 2 | 3 is the first between interior nodes. With a flow of 2 W/K
    // towards larger i and temperatures 10 and 9, the term is -2 * (9 - 10) = 2 W.
    for (int i = 3; i <= nz - 1; ++i)
      h.fluid += (double(e.ae(i - 1, j)) - double(e.aw(i, j))) * (t(i, j) - t(i - 1, j));
  }
  for (int j = 3; j <= nr - 1; ++j) {
    for (int i = 2; i <= nz - 1; ++i)
      h.fluid += (double(e.an(i, j - 1)) - double(e.as(i, j))) * (t(i, j) - t(i, j - 1));
  }
  for (int j = 2; j <= nr - 1; ++j) {
    h.fluid += double(west_link(b, c, j)) * (double(b.temp_west(j)) - t(2, j));
    h.other += double(east_link(b, c, j)) * (double(b.temp_east(j)) - t(nz - 1, j));
  }
  for (int i = 2; i <= nz - 1; ++i) {
    h.far_field += double(north_link(b, c, i)) * (double(b.temp_north(i)) - t(i, nr - 1));
    h.other += double(south_link(b, c, i)) * (double(b.temp_south(i)) - t(i, 2));
  }
  h.imbalance = h.stored - h.fluid - h.far_field - h.other;
  return h;
}

}  // namespace gshe
