#include <cmath>

#include "mesh/fields.hpp"

namespace gshe {

namespace {

// W/(m K), added to each node conductivity of the harmonic mean so that a
// zero-conductivity node gives a practically zero face value, not 0/0.
constexpr real conductivity_floor = real(1e-30);

// Harmonic mean over the half-distances a (from node minus) and b (to node plus).
real harmonic(real dif, real a, real b, real k_minus, real k_plus) {
  return dif / (a / (k_minus + conductivity_floor) + b / (k_plus + conductivity_floor));
}

real linear(real dif, real a, real b, real p_minus, real p_plus) { return (a * p_plus + b * p_minus) / dif; }

// The upstream node's value when fluid crosses the face, else linear.
real upstream(real velocity, real dif, real a, real b, real p_minus, real p_plus) {
  if (std::abs(velocity) > 0) return velocity > 0 ? p_minus : p_plus;
  return linear(dif, a, b, p_minus, p_plus);
}

// Axial-face field x from node field p: row 1 holds no face, the end faces
// take their boundary node's value.
void axial_ends(const Field& p, Field& x) {
  const int nz = p.nz();
  for (int j = 1; j <= p.nr(); ++j) {
    x(1, j) = 0;
    x(2, j) = p(1, j);
    x(nz, j) = p(nz, j);
  }
}

// Radial-face field x from node field p: column 1 holds no face, the inner and
// outer boundary faces take their boundary node's value.
void radial_ends(const Field& p, Field& x) {
  const int nr = p.nr();
  for (int i = 1; i <= p.nz(); ++i) {
    x(i, 1) = 0;
    x(i, 2) = p(i, 1);
    x(i, nr) = p(i, nr);
  }
}

}  // namespace

void face_values(const Grid& g, const Material& m, FaceValues& f) {
  const int nz = g.nz;
  const int nr = g.nr;
  const Line& zf = g.zf;
  const Line& z = g.z;
  const Line& zdif = g.zdif;
  const Line& rf = g.rf;
  const Line& r = g.r;
  const Line& rdif = g.rdif;

  axial_ends(m.kcond, f.kcondz);
  for (int j = 1; j <= nr; ++j) {
    for (int i = 3; i <= nz - 1; ++i) {
      f.kcondz(i, j) = harmonic(zdif(i), zf(i) - z(i - 1), z(i) - zf(i), m.kcond(i - 1, j), m.kcond(i, j));
    }
  }
  radial_ends(m.kcond, f.kcondr);
  for (int j = 3; j <= nr - 1; ++j) {
    const real a = rf(j) - r(j - 1);
    const real b = r(j) - rf(j);
    for (int i = 1; i <= nz; ++i) f.kcondr(i, j) = harmonic(rdif(j), a, b, m.kcond(i, j - 1), m.kcond(i, j));
  }

  axial_ends(m.u, f.uz);
  for (int j = 1; j <= nr; ++j) {
    for (int i = 3; i <= nz - 1; ++i) {
      f.uz(i, j) = linear(zdif(i), zf(i) - z(i - 1), z(i) - zf(i), m.u(i - 1, j), m.u(i, j));
    }
  }
  radial_ends(m.v, f.vr);
  for (int j = 3; j <= nr - 1; ++j) {
    const real a = rf(j) - r(j - 1);
    const real b = r(j) - rf(j);
    for (int i = 1; i <= nz; ++i) f.vr(i, j) = linear(rdif(j), a, b, m.v(i, j - 1), m.v(i, j));
  }

  // Density and specific heat follow the face velocities.
  const Field* node[] = {&m.rho, &m.cp};
  Field* axial[] = {&f.rhoz, &f.cpz};
  Field* radial[] = {&f.rhor, &f.cpr};
  for (int k = 0; k < 2; ++k) {
    const Field& p = *node[k];
    Field& xz = *axial[k];
    Field& xr = *radial[k];
    axial_ends(p, xz);
    for (int j = 1; j <= nr; ++j) {
      for (int i = 3; i <= nz - 1; ++i) {
        xz(i, j) = upstream(f.uz(i, j), zdif(i), zf(i) - z(i - 1), z(i) - zf(i), p(i - 1, j), p(i, j));
      }
    }
    radial_ends(p, xr);
    for (int j = 3; j <= nr - 1; ++j) {
      const real a = rf(j) - r(j - 1);
      const real b = r(j) - rf(j);
      for (int i = 1; i <= nz; ++i) xr(i, j) = upstream(f.vr(i, j), rdif(j), a, b, p(i, j - 1), p(i, j));
    }
  }
}

}  // namespace gshe
