// Random diagonally dominant systems and fields for the line solvers' tests,
// and the bitwise comparison of fields.
#pragma once

#include <cstring>
#include <random>

#include "common/equations.hpp"
#include "common/field.hpp"

namespace gshe::solver_fixture {

inline bool same_bits(const Field& a, const Field& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(real)) == 0;
}

// Coefficients of a diagonally dominant system. With `invariant` the boundary
// nodes carry ap = 1 and zeros and the interior coefficients towards them are 0,
// as in the model; otherwise every node, boundary rows included, is coupled.
// `transient` scales the transient coefficients: well below 1 the system is
// stiff and the iteration needs many more sweep pairs.
inline Coefficients random_equations(int nz, int nr, bool invariant, std::mt19937& rng, double transient = 1) {
  std::uniform_real_distribution<double> unit(0, 1);
  Coefficients e(nz, nr);
  const Coefficients::Fixed w = e.fixed();
  for (int j = 1; j <= nr; ++j) {
    for (int i = 1; i <= nz; ++i) {
      const bool edge = i == 1 || i == nz || j == 1 || j == nr;
      if (invariant && edge) {
        w.ap(i, j) = 1;
        continue;
      }
      auto link = [&](bool towards_boundary) {
        return invariant && towards_boundary ? real(0) : static_cast<real>(unit(rng) * 50);
      };
      w.aw(i, j) = link(i == 2);
      w.ae(i, j) = link(i == nz - 1);
      w.as(i, j) = link(j == 2);
      w.an(i, j) = link(j == nr - 1);
      w.apo(i, j) = static_cast<real>((0.05 + unit(rng) * 5) * transient);
      w.ap(i, j) = e.aw(i, j) + e.ae(i, j) + e.as(i, j) + e.an(i, j) + e.apo(i, j);
      e.bcon(i, j) = static_cast<real>((unit(rng) * 60 - 20) * e.apo(i, j));
    }
  }
  return e;
}

inline Field random_field(int nz, int nr, std::mt19937& rng) {
  std::uniform_real_distribution<double> t(-20, 40);
  Field f(nz, nr);
  for (int j = 1; j <= nr; ++j)
    for (int i = 1; i <= nz; ++i) f(i, j) = static_cast<real>(t(rng));
  return f;
}

}  // namespace gshe::solver_fixture
