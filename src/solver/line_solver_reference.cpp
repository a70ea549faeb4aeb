// The line-by-line iteration in its plain form: the work lines are obtained on
// every call and each line goes through tdma. The fast solver must give the
// same field, bit for bit, and the same number of sweep pairs.
#include <algorithm>
#include <cmath>

#include "solver/solver.hpp"

namespace gshe {

void tdma(int idir, int i, int j, int nzr, const Line& a, const Line& b, const Line& c, const Line& d, Field& temp) {
  Line p(nzr);
  Line q(nzr);
  p(1) = b(1) / a(1);
  q(1) = d(1) / a(1);
  for (int k = 2; k <= nzr; ++k) {
    const real den = a(k) - c(k) * p(k - 1);
    p(k) = b(k) / den;
    q(k) = (c(k) * q(k - 1) + d(k)) / den;
  }
  if (idir == 1) {
    temp(nzr, j) = q(nzr);
    for (int k = nzr - 1; k >= 1; --k) temp(k, j) = p(k) * temp(k + 1, j) + q(k);
  } else {
    temp(i, nzr) = q(nzr);
    for (int k = nzr - 1; k >= 1; --k) temp(i, k) = p(k) * temp(i, k + 1) + q(k);
  }
}

namespace {

real largest_change(const Field& temp, const Field& temp_eqn) {
  real largest = 0;
  for (int j = 1; j <= temp.nr(); ++j)
    for (int i = 1; i <= temp.nz(); ++i) {
      const real change = std::fabs(temp(i, j) - temp_eqn(i, j));
      if (change > largest) largest = change;
    }
  return largest;
}

}  // namespace

int solve_reference(const Coefficients& e, Field& temp, int max_pairs) {
  const int nz = temp.nz();
  const int nr = temp.nr();
  const int nmax = std::max(nz, nr);
  Line a(nmax), b(nmax), c(nmax), d(nmax);
  Field temp_eqn(nz, nr);
  int pairs = 0;
  for (;;) {
    temp_eqn = temp;
    for (int i = 2; i <= nz - 1; ++i) {
      for (int j = 1; j <= nr; ++j) {
        a(j) = e.ap(i, j);
        b(j) = e.an(i, j);
        c(j) = e.as(i, j);
        d(j) = (e.ae(i, j) * temp(i + 1, j) + e.aw(i, j) * temp(i - 1, j)) + e.bcon(i, j);
      }
      tdma(2, i, 0, nr, a, b, c, d, temp);
    }
    for (int j = 2; j <= nr - 1; ++j) {
      for (int i = 1; i <= nz; ++i) {
        a(i) = e.ap(i, j);
        b(i) = e.ae(i, j);
        c(i) = e.aw(i, j);
        d(i) = (e.an(i, j) * temp(i, j + 1) + e.as(i, j) * temp(i, j - 1)) + e.bcon(i, j);
      }
      tdma(1, 0, j, nz, a, b, c, d, temp);
    }
    ++pairs;
    // A node that is no longer a number ends the iteration as in solve.
    bool changed = false;
    for (int j = 1; j <= nr; ++j)
      for (int i = 1; i <= nz; ++i) {
        const real change = std::fabs(temp(i, j) - temp_eqn(i, j));
        if (std::isnan(change)) return pairs;
        if (change > convergence_tolerance) changed = true;
      }
    if (!changed) return pairs;
    if (pairs >= max_pairs) throw NotConverged(pairs, largest_change(temp, temp_eqn));
  }
}

}  // namespace gshe
