#include "solver/field_guard.hpp"

#include <algorithm>

#include <cmath>

namespace gshe {

FieldBounds step_bounds(const Field& temp_old, const BoundaryLines& b) {
  const int nz = temp_old.nz();
  const int nr = temp_old.nr();
  real lo = temp_old(2, 2);
  real hi = lo;
  for (int j = 2; j <= nr - 1; ++j) {
    const real* row = temp_old.row(j);
    for (int i = 1; i < nz - 1; ++i) {
      lo = row[i] < lo ? row[i] : lo;
      hi = row[i] > hi ? row[i] : hi;
    }
  }
  auto take = [&](bool prescribed, real t) {
    if (!prescribed) return;
    lo = t < lo ? t : lo;
    hi = t > hi ? t : hi;
  };
  for (int j = 2; j <= nr - 1; ++j) {
    take(b.prescribed_west(j), b.temp_west(j));
    take(b.prescribed_east(j), b.temp_east(j));
  }
  for (int i = 2; i <= nz - 1; ++i) {
    take(b.prescribed_south(i), b.temp_south(i));
    take(b.prescribed_north(i), b.temp_north(i));
  }
  return {lo, hi};
}

FieldCheck check_field(const Field& temp, FieldBounds bounds) {
  const real magnitude = std::fmax(std::fabs(bounds.lo), std::fabs(bounds.hi));
  const real allowance = field_guard_allowance * magnitude;
  const real lo = bounds.lo - allowance;
  const real hi = bounds.hi + allowance;
  FieldCheck c{true, 0, 0, 0, 0, allowance, bounds};

  // The common case in one branch-free pass that vectorises: count the nodes
  // inside (a value that is not a number is never inside).
  const real* t = temp.data();
  const int n = static_cast<int>(temp.size());
  int inside = 0;
  for (int k = 0; k < n; ++k) inside += int(t[k] >= lo) & int(t[k] <= hi);
  if (inside == n) return c;

  // Find the worst node: the first that is not a number, else the furthest
  // out; interior nodes first, since the boundary nodes copy them.
  c.sound = false;
  c.excess = -1;
  auto search = [&](int first_i, int last_i, int first_j, int last_j) {
    for (int j = first_j; j <= last_j; ++j) {
      for (int i = first_i; i <= last_i; ++i) {
        const real v = temp(i, j);
        if (std::isnan(v)) {
          c.i = i, c.j = j, c.value = v, c.excess = v;
          return true;
        }
        const real beyond = v > bounds.hi ? v - bounds.hi : bounds.lo - v;
        if (beyond > c.excess) c.i = i, c.j = j, c.value = v, c.excess = beyond;
      }
    }
    return false;
  };
  if (!search(2, temp.nz() - 1, 2, temp.nr() - 1) && !(c.excess > allowance)) search(1, temp.nz(), 1, temp.nr());
  return c;
}

FieldBounds widen(FieldBounds a, FieldBounds b) { return {std::min(a.lo, b.lo), std::max(a.hi, b.hi)}; }

}  // namespace gshe
