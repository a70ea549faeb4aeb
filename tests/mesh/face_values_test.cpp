#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "grid_setup.hpp"
#include "mesh/fields.hpp"
#include "support/sound_parameters.hpp"

namespace gshe {
namespace {

using test_support::sound_parameters;

constexpr double eps = std::numeric_limits<real>::epsilon();

struct Pair {
  const char* name;
  const Field Material::*node;
  Field FaceValues::*face;
};
const Pair axial[] = {{"kcondz", &Material::kcond, &FaceValues::kcondz},
                      {"uz", &Material::u, &FaceValues::uz},
                      {"rhoz", &Material::rho, &FaceValues::rhoz},
                      {"cpz", &Material::cp, &FaceValues::cpz}};
const Pair radial[] = {{"kcondr", &Material::kcond, &FaceValues::kcondr},
                       {"vr", &Material::v, &FaceValues::vr},
                       {"rhor", &Material::rho, &FaceValues::rhor},
                       {"cpr", &Material::cp, &FaceValues::cpr}};

// Boundary faces take the boundary node's value; row 1 of the axial-face
// fields and column 1 of the radial-face fields hold no face and are cleared.
TEST(Face, BoundaryFacesTakeTheBoundaryNode) {
  const Parameters p = sound_parameters();
  const Startup s(p);
  const Grid& g = s.g;
  FaceValues f(g.nz, g.nr);
  for (const Pair& x : axial) (f.*x.face).fill(7);
  for (const Pair& x : radial) (f.*x.face).fill(7);
  face_values(g, s.m, f);
  for (const Pair& x : axial) {
    const Field& node = s.m.*x.node;
    const Field& fx = f.*x.face;
    for (int j = 1; j <= g.nr; ++j) {
      EXPECT_EQ(fx(1, j), 0) << x.name << "(1, " << j << ")";
      EXPECT_EQ(fx(2, j), node(1, j)) << x.name << "(2, " << j << "): inlet face";
      EXPECT_EQ(fx(g.nz, j), node(g.nz, j)) << x.name << "(nz, " << j << "): outlet face";
    }
  }
  for (const Pair& x : radial) {
    const Field& node = s.m.*x.node;
    const Field& fx = f.*x.face;
    for (int i = 1; i <= g.nz; ++i) {
      EXPECT_EQ(fx(i, 1), 0) << x.name << "(" << i << ", 1)";
      EXPECT_EQ(fx(i, 2), node(i, 1)) << x.name << "(" << i << ", 2): axis face";
      EXPECT_EQ(fx(i, g.nr), node(i, g.nr)) << x.name << "(" << i << ", nr): far-field face";
    }
  }
  // No heat crosses the axis, nor the ends of the solids.
  for (int i = 1; i <= g.nz; ++i) EXPECT_EQ(f.kcondr(i, 2), 0);
  for (int j = g.n_id; j <= g.nr - 1; ++j) {
    EXPECT_EQ(f.kcondz(2, j), 0);
    EXPECT_EQ(f.kcondz(g.nz, j), 0);
  }
}

// The face conductivity carries the heat flux of two half-cells in series: with
// node temperatures 1 and 0, the interface temperature t balances
// k1 (1 - t) / a = k2 t / b, and the face conductivity is that flux times the
// node distance. The end rows hold solid nodes of zero conductivity: no flux
// (the code leaves a practical zero of about 1e-30 there).
double series(double k1, double k2, double a, double b) {
  if (k1 == 0 || k2 == 0) return 0;
  const double t = (k1 / a) / (k1 / a + k2 / b);
  return k1 * (1 - t) / a * (a + b);
}

TEST(Face, HarmonicConductivityAcrossEveryRadialFace) {
  Parameters p = sound_parameters();
  p.exponr_wall = real(1.4);  // unequal half-cells on both sides of the tube surfaces
  const Startup s(p);
  const Grid& g = s.g;
  for (int j = 3; j <= g.nr - 1; ++j) {
    for (int i = 1; i <= g.nz; ++i) {
      const double k1 = s.m.kcond(i, j - 1);
      const double k2 = s.m.kcond(i, j);
      const double a = double(g.rf(j)) - double(g.r(j - 1));
      const double b = double(g.r(j)) - double(g.rf(j));
      EXPECT_NEAR(s.f.kcondr(i, j), series(k1, k2, a, b), 8 * eps * std::max(k1, k2) + 1e-28) << i << ", " << j;
    }
  }
  // The tube's inner surface: the fluid half-cell next to the wall in series
  // with the wall's first half-cell.
  const double kf = s.m.kcond(5, g.n_id - 1);
  const double kw = p.kcond_tube;
  const double at_tube = series(kf, kw, double(g.r_id) - double(g.r(g.n_id - 1)), double(g.r(g.n_id)) - double(g.r_id));
  EXPECT_NEAR(s.f.kcondr(5, g.n_id), at_tube, 8 * eps * kw);
  EXPECT_GT(s.f.kcondr(5, g.n_id), std::min(kf, kw));
  EXPECT_LT(s.f.kcondr(5, g.n_id), std::max(kf, kw));
}

// Across interior axial faces with a node of zero conductivity the face
// conducts practically nothing, and never becomes 0/0.
TEST(Face, ZeroConductivityNodesBlockTheFace) {
  const Parameters p = sound_parameters();
  Startup s(p);
  const Grid& g = s.g;
  const int j = g.n_id + 1;  // a tube-wall line
  s.m.kcond(4, j) = 0;
  s.m.kcond(5, j) = 0;
  face_values(g, s.m, s.f);
  EXPECT_GT(s.f.kcondz(4, j), 0);
  EXPECT_LT(s.f.kcondz(4, j), 1e-28) << "one side without conductivity";
  EXPECT_NEAR(s.f.kcondz(5, j), 1e-30, 1e-30 * 8 * eps) << "both sides without conductivity";
  EXPECT_NEAR(s.f.kcondz(6, j), s.f.kcondz(4, j), 1e-30);
  EXPECT_NEAR(s.f.kcondz(7, j), p.kcond_tube, 8 * eps * p.kcond_tube) << "untouched neighbour faces";
}

// Velocity is interpolated linearly, so a velocity linear in z gives its exact
// value at the face position; density and specific heat come from the upstream
// node where fluid crosses the face and are linear (exact for linear fields)
// where it does not.
TEST(Face, LinearVelocityAndUpstreamProperties) {
  Parameters p = sound_parameters();
  p.exponz = real(1.7);
  p.exponr_earth = real(1.5);
  const Grid g = grid_of(p);
  Material m(g.nz, g.nr);
  const auto rho_of = [](double z, double r) { return 1000 + z + 100 * r; };
  const auto cp_of = [](double z, double r) { return 4000 + 2 * z - 300 * r; };
  const auto speed = [](double z) { return 1 + z / 100; };
  const auto direction = [](int j) { return j % 3 == 0 ? 1 : j % 3 == 1 ? -1 : 0; };
  for (int j = 1; j <= g.nr; ++j) {
    for (int i = 1; i <= g.nz; ++i) {
      m.rho(i, j) = static_cast<real>(rho_of(g.z(i), g.r(j)));
      m.cp(i, j) = static_cast<real>(cp_of(g.z(i), g.r(j)));
      m.u(i, j) = static_cast<real>(direction(j) * speed(g.z(i)));
      m.kcond(i, j) = 1;
    }
  }
  FaceValues f(g.nz, g.nr);
  face_values(g, m, f);
  for (int j = 1; j <= g.nr; ++j) {
    for (int i = 3; i <= g.nz - 1; ++i) {
      SCOPED_TRACE("axial face " + std::to_string(i) + " of line " + std::to_string(j));
      const int d = direction(j);
      EXPECT_NEAR(f.uz(i, j), d * speed(g.zf(i)), 8 * eps * 2);
      const int from = d > 0 ? i - 1 : i;
      const double rho = d == 0 ? rho_of(g.zf(i), g.r(j)) : double(m.rho(from, j));
      const double cp = d == 0 ? cp_of(g.zf(i), g.r(j)) : double(m.cp(from, j));
      EXPECT_NEAR(f.rhoz(i, j), rho, 8 * eps * rho);
      EXPECT_NEAR(f.cpz(i, j), cp, 8 * eps * cp);
      EXPECT_NEAR(f.kcondz(i, j), 1, 8 * eps);
    }
  }
  for (int j = 3; j <= g.nr - 1; ++j) {
    for (int i = 1; i <= g.nz; ++i) {
      SCOPED_TRACE("radial face " + std::to_string(j) + " at i = " + std::to_string(i));
      EXPECT_EQ(f.vr(i, j), 0);
      const double rho = rho_of(g.z(i), g.rf(j));
      const double cp = cp_of(g.z(i), g.rf(j));
      EXPECT_NEAR(f.rhor(i, j), rho, 8 * eps * rho);
      EXPECT_NEAR(f.cpr(i, j), cp, 8 * eps * cp);
    }
  }
}

// In the set-up of a run the velocity is uniform along the pipe: the axial
// faces carry the node velocity, the fluid lines (axis included) the upstream
// properties, and the solid lines, where nothing moves, the common node value.
TEST(Face, RunSetUpFaceVelocities) {
  const Parameters p = sound_parameters();
  const Startup s(p);
  const Grid& g = s.g;
  for (int j = 1; j <= g.nr; ++j) {
    for (int i = 3; i <= g.nz - 1; ++i) {
      EXPECT_NEAR(s.f.uz(i, j), s.m.u(i, j), 4 * eps * s.m.u(i, j)) << i << ", " << j;
      EXPECT_EQ(s.f.uz(i, j) > 0, j < g.n_id) << i << ", " << j;
      EXPECT_NEAR(s.f.rhoz(i, j), s.m.rho(i, j), 4 * eps * s.m.rho(i, j));
      EXPECT_NEAR(s.f.cpz(i, j), s.m.cp(i, j), 4 * eps * s.m.cp(i, j));
    }
  }
}

}  // namespace
}  // namespace gshe
