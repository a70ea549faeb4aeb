// A small, self-contained ground heat-exchanger set-up for the solver tests and
// benchmark: a stretched cylindrical grid over fluid, tube wall, grout and
// earth, region-wise properties, a parabolic fluid velocity, face values by the
// harmonic / linear / upstream rules, and the boundary temperatures and
// boundary-node conductivities of a real run. Built from first principles here
// so the solver can be exercised without the mesh and flow subsystems; only
// the case's parameters (sizes, radii, properties, mean velocity, step and
// temperatures) are taken, nothing derived from them.
#pragma once

#include <cmath>

#include "common/equations.hpp"
#include "common/field.hpp"
#include "input/parameters.hpp"
#include "mesh/fields.hpp"
#include "mesh/grid.hpp"
#include "solver/solver.hpp"
#include "support/sound_parameters.hpp"

namespace gshe::solver_fixture {

// The sound case on the grid of the solver tests: 30 axial control volumes
// and 12 + 4 + 8 + 19 radial ones, 32 x 45 nodes, as fine as a real run's.
inline Parameters pipe_case() {
  Parameters p = test_support::sound_parameters();
  p.n_cv_z = 30;
  p.n_cv_fluid = 12;
  p.n_cv_wall = 4;
  p.n_cv_grout = 8;
  p.n_cv_earth = 19;
  return p;
}

// Everything a time step needs, assembled as the run does at set-up.
struct Pipe {
  Parameters design;
  Grid g;
  Material m;
  FaceValues f;
  Conductances c;
  BoundaryLines b;
  Coefficients e;
  Field temp, temp_old;
  int n_id = 0, n_od = 0, n_grout = 0;

  explicit Pipe(const Parameters& s) : design(s) {
    const int nz = s.n_cv_z + 2;
    const int nr = s.n_cv_fluid + s.n_cv_wall + s.n_cv_grout + s.n_cv_earth + 2;
    g = Grid(nz, nr);
    m = Material(nz, nr);
    f = FaceValues(nz, nr);
    c = Conductances(nz, nr);
    b = BoundaryLines(nz, nr);
    e = Coefficients(nz, nr);
    temp = Field(nz, nr);
    temp_old = Field(nz, nr);
    n_id = s.n_cv_fluid + 2;
    n_od = n_id + s.n_cv_wall;
    n_grout = n_od + s.n_cv_grout;
    build_grid();
    build_fields();
    build_faces();
    // As the run's set-up: ap = 1 on the boundary, conductances, links, coefficients, ap and bcon.
    for (int j = 1; j <= nr; ++j)
      for (int i = 1; i <= nz; ++i)
        if (i == 1 || i == nz || j == 1 || j == nr) e.fixed().ap(i, j) = 1;
    face_conductances(g, f, c);
    boundary_setup(b, g.volume, c, e);
    assemble_fixed_coefficients(s.dt, m, g.volume, c, e);
    combine_coefficients(g.volume, e, temp);
  }

  // The assembly of a step as the run does it: bcon from the field, which
  // becomes the previous one (ap stays the set-up's).
  void assemble_step() {
    temp_old = temp;
    constant_parts(g.volume, e, temp_old);
  }

  int nz() const { return g.nz; }
  int nr() const { return g.nr; }

  // Sets the entering fluid temperature and renews the boundary sources, as the
  // end of a step does after the heat pump.
  void set_inlet(real t_in) {
    for (int j = 2; j <= n_id - 1; ++j) b.temp_west(j) = t_in;
    boundary_sources(b, g.volume, boundary_links(b, c), e);
  }

 private:
  // Power-law faces between two anchors, the last reproducing the outer one.
  static void stretch(Line& rf, int from, int to, real inner, real outer, real expo) {
    for (int j = from + 1; j <= to; ++j)
      rf(j) = inner + (outer - inner) * std::pow(real(j - from) / real(to - from), expo);
  }

  void build_grid() {
    const int nz = g.nz, nr = g.nr;
    g.n_id = n_id;
    g.n_od = n_od;
    g.n_grout = n_grout;
    g.r_id = design.fluid_thickness;
    g.r_od = g.r_id + design.wall_thickness;
    g.r_grout = g.r_od + design.grout_thickness;
    g.rout_boundary = g.r_grout + design.earth_thickness;
    g.zf(1) = g.zf(2) = 0;
    for (int i = 3; i <= nz; ++i) g.zf(i) = design.z_length * real(i - 2) / real(nz - 2);
    g.z(1) = 0;
    for (int i = 2; i <= nz - 1; ++i) g.z(i) = real(0.5) * (g.zf(i) + g.zf(i + 1));
    g.z(nz) = g.zf(nz);
    for (int i = 2; i <= nz; ++i) g.zdif(i) = g.z(i) - g.z(i - 1);
    g.rf(2) = 0;
    stretch(g.rf, 2, n_id, 0, g.r_id, 1);
    stretch(g.rf, n_id, n_od, g.r_id, g.r_od, 1);
    stretch(g.rf, n_od, n_grout, g.r_od, g.r_grout, 1);
    stretch(g.rf, n_grout, nr, g.r_grout, g.rout_boundary, design.exponr_earth);
    g.r(1) = 0;
    for (int j = 2; j <= nr - 1; ++j) g.r(j) = real(0.5) * (g.rf(j) + g.rf(j + 1));
    g.r(nr) = g.rf(nr);
    for (int j = 2; j <= nr; ++j) g.rdif(j) = g.r(j) - g.r(j - 1);
    for (int j = 2; j <= nr - 1; ++j)
      for (int i = 2; i <= nz; ++i) g.area_z(i, j) = pi * (g.rf(j + 1) * g.rf(j + 1) - g.rf(j) * g.rf(j));
    for (int j = 2; j <= nr; ++j)
      for (int i = 2; i <= nz - 1; ++i) g.area_r(i, j) = two_pi * g.rf(j) * (g.zf(i + 1) - g.zf(i));
    for (int j = 2; j <= nr - 1; ++j)
      for (int i = 2; i <= nz - 1; ++i) g.volume(i, j) = (g.zf(i + 1) - g.zf(i)) * g.area_z(i, j);
  }

  void build_fields() {
    const int nz = g.nz, nr = g.nr;
    for (int j = 1; j <= nr; ++j) {
      real rho = design.den_earth, cp = design.cp_earth, k = design.kcond_earth, u = 0;
      if (j < n_id) {
        rho = design.den_fluid, cp = design.cp_fluid, k = design.kcond_fluid;
        const real q = g.r(j) / g.r_id;
        u = real(2) * design.u_fluid * (real(1) - q * q);
      } else if (j < n_od) {
        rho = design.den_tube, cp = design.cp_tube, k = design.kcond_tube;
      } else if (j < n_grout) {
        rho = design.den_grout, cp = design.cp_grout, k = design.kcond_grout;
      }
      for (int i = 1; i <= nz; ++i) {
        m.rho(i, j) = rho;
        m.cp(i, j) = cp;
        m.kcond(i, j) = k;
        m.u(i, j) = u;
      }
    }
    // Boundary nodes: no conduction through the centreline or the solid ends.
    for (int i = 1; i <= nz; ++i) {
      b.temp_south(i) = 0;
      b.temp_north(i) = design.temp_earth_initial;
      b.prescribed_north.set(i, true);
      m.kcond(i, 1) = 0;
      m.kcond(i, nr) = design.kcond_earth;
    }
    for (int j = 2; j <= nr - 1; ++j) {
      const bool fluid = j < n_id;
      b.temp_west(j) = fluid ? design.temp_fluid_in : 0;
      b.prescribed_west.set(j, fluid);
      b.temp_east(j) = 0;
      if (!fluid) m.kcond(1, j) = m.kcond(nz, j) = 0;
    }
    temp.fill(design.temp_earth_initial);
  }

  void build_faces() {
    const int nz = g.nz, nr = g.nr;
    constexpr real tiny = real(1e-30);
    for (int j = 1; j <= nr; ++j) {
      for (int i = 2; i <= nz; ++i) {
        if (i == 2 || i == nz) {
          const int at = i == 2 ? 1 : nz;
          f.kcondz(i, j) = m.kcond(at, j);
          f.uz(i, j) = m.u(at, j);
          f.rhoz(i, j) = m.rho(at, j);
          f.cpz(i, j) = m.cp(at, j);
          continue;
        }
        const real a = g.zf(i) - g.z(i - 1), bb = g.z(i) - g.zf(i);
        f.kcondz(i, j) = g.zdif(i) / (a / (m.kcond(i - 1, j) + tiny) + bb / (m.kcond(i, j) + tiny));
        f.uz(i, j) = (a * m.u(i, j) + bb * m.u(i - 1, j)) / g.zdif(i);
        const bool up = f.uz(i, j) > 0;
        f.rhoz(i, j) = up ? m.rho(i - 1, j) : (a * m.rho(i, j) + bb * m.rho(i - 1, j)) / g.zdif(i);
        f.cpz(i, j) = up ? m.cp(i - 1, j) : (a * m.cp(i, j) + bb * m.cp(i - 1, j)) / g.zdif(i);
      }
    }
    for (int i = 1; i <= nz; ++i) {
      for (int j = 2; j <= nr; ++j) {
        if (j == 2 || j == nr) {
          const int at = j == 2 ? 1 : nr;
          f.kcondr(i, j) = m.kcond(i, at);
          f.rhor(i, j) = m.rho(i, at);
          f.cpr(i, j) = m.cp(i, at);
          continue;
        }
        const real a = g.rf(j) - g.r(j - 1), bb = g.r(j) - g.rf(j);
        f.kcondr(i, j) = g.rdif(j) / (a / (m.kcond(i, j - 1) + tiny) + bb / (m.kcond(i, j) + tiny));
        f.rhor(i, j) = (a * m.rho(i, j) + bb * m.rho(i, j - 1)) / g.rdif(j);
        f.cpr(i, j) = (a * m.cp(i, j) + bb * m.cp(i, j - 1)) / g.rdif(j);
      }
    }
  }
};

}  // namespace gshe::solver_fixture
