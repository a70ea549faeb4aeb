#include "solver/field_guard.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace gshe {

namespace {

// The reals of one 16-byte register (SSE2, which every x86-64 processor has):
// four (two in double precision) running bounds at once.
using Several = real __attribute__((vector_size(16)));
constexpr int several = int(16 / sizeof(real));

// The first interior node of temp (in the order of interior_bounds_reference) that equals 0.
real first_zero(const Field& temp) {
  for (int j = 2; j <= temp.nr() - 1; ++j) {
    const real* row = temp.row(j);
    for (int i = 1; i < temp.nz() - 1; ++i)
      if (row[i] == 0) return row[i];
  }
  return 0;
}

}  // namespace

FieldBounds interior_bounds_reference(const Field& temp) {
  const int nz = temp.nz();
  const int nr = temp.nr();
  real lo = temp(2, 2);
  real hi = lo;
  for (int j = 2; j <= nr - 1; ++j) {
    const real* row = temp.row(j);
    for (int i = 1; i < nz - 1; ++i) {
      lo = row[i] < lo ? row[i] : lo;
      hi = row[i] > hi ? row[i] : hi;
    }
  }
  return {lo, hi};
}

// Running bounds over interleaved parts of the nodes, two registers of them,
// each started from the first node, then the lowest (highest) of them. A
// bound replaces only on a strict comparison, so the reference keeps the first
// node of the extreme value: of equal values only 0 and -0 differ in their
// bits, and those the first zero decides; a first node that is not a number
// stays, as in the reference, and later ones are never taken.
FieldBounds interior_bounds(const Field& temp) {
  const int nz = temp.nz();
  const int nr = temp.nr();
  const int n = nz - 2;  // interior nodes of a row
  const real first = temp(2, 2);
  Several lo_a = Several{} + first, lo_b = lo_a;
  Several hi_a = lo_a, hi_b = lo_a;
  real lo = first;
  real hi = first;
  for (int j = 2; j <= nr - 1; ++j) {
    const real* row = temp.row(j) + 1;
    int k = 0;
    for (; k + 2 * several <= n; k += 2 * several) {
      Several a, b;
      std::memcpy(&a, row + k, sizeof a);
      std::memcpy(&b, row + k + several, sizeof b);
      lo_a = a < lo_a ? a : lo_a;
      lo_b = b < lo_b ? b : lo_b;
      hi_a = a > hi_a ? a : hi_a;
      hi_b = b > hi_b ? b : hi_b;
    }
    for (; k < n; ++k) {
      lo = row[k] < lo ? row[k] : lo;
      hi = row[k] > hi ? row[k] : hi;
    }
  }
  for (int l = 0; l < several; ++l) {
    lo = lo_a[l] < lo ? lo_a[l] : lo;
    lo = lo_b[l] < lo ? lo_b[l] : lo;
    hi = hi_a[l] > hi ? hi_a[l] : hi;
    hi = hi_b[l] > hi ? hi_b[l] : hi;
  }
  if (lo == 0) lo = first_zero(temp);
  if (hi == 0) hi = first_zero(temp);
  return {lo, hi};
}

FieldBounds step_bounds(const Field& temp_old, const BoundaryLines& b) {
  return step_bounds(interior_bounds(temp_old), b);
}

FieldBounds step_bounds(FieldBounds interior, const BoundaryLines& b) {
  const int nz = b.temp_south.size();
  const int nr = b.temp_west.size();
  real lo = interior.lo;
  real hi = interior.hi;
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

InteriorRange interior_range(const Field& temp) {
  InteriorRange r{temp(2, 2), temp(2, 2), false};
  for (int j = 2; j <= temp.nr() - 1; ++j)
    for (int i = 2; i <= temp.nz() - 1; ++i) {
      const real v = temp(i, j);
      r.lo = v < r.lo ? v : r.lo;
      r.hi = v > r.hi ? v : r.hi;
      r.unordered = r.unordered || v != v;
    }
  return r;
}

FieldCheck check_field(const Field& temp, FieldBounds bounds, const InteriorRange& interior) {
  const real magnitude = std::fmax(std::fabs(bounds.lo), std::fabs(bounds.hi));
  const real allowance = field_guard_allowance * magnitude;
  const real lo = bounds.lo - allowance;
  const real hi = bounds.hi + allowance;
  // Every interior node lies within [lo, hi] exactly when none is not a number
  // and the lowest and highest do (a comparison with a bound that is not a
  // number fails either way).
  bool inside = !interior.unordered && interior.lo >= lo && interior.hi <= hi;
  const int nz = temp.nz();
  const int nr = temp.nr();
  const auto take = [&](real v) { inside = inside & (v >= lo) & (v <= hi); };
  for (const int j : {1, nr}) {
    const real* row = temp.row(j);
    for (int i = 0; i < nz; ++i) take(row[i]);
  }
  for (int j = 2; j <= nr - 1; ++j) {
    take(temp(1, j));
    take(temp(nz, j));
  }
  if (inside) return FieldCheck{true, 0, 0, 0, 0, allowance, bounds};
  return check_field(temp, bounds);
}

FieldBounds widen(FieldBounds a, FieldBounds b) { return {std::min(a.lo, b.lo), std::max(a.hi, b.hi)}; }

}  // namespace gshe
