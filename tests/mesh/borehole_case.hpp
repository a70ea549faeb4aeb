// A realistic borehole for the set-up tests: 100 m of water-filled HDPE tube
// (inner radius 13.7 mm, wall 3 mm) in 40 mm of grout and 3 m of earth, and
// the storage of one complete set-up built from such parameters.
#pragma once

#include "common/equations.hpp"
#include "common/field.hpp"
#include "flow/pipe_flow.hpp"
#include "input/parameters.hpp"
#include "mesh/fields.hpp"
#include "mesh/grid.hpp"

namespace gshe {

inline Parameters borehole_parameters() {
  Parameters p;
  p.dt = 3600;
  p.nt = 1;
  p.z_length = 100;
  p.fluid_thickness = real(0.0137);
  p.wall_thickness = real(0.003);
  p.grout_thickness = real(0.04);
  p.earth_thickness = 3;
  p.n_cv_z = 10;
  p.n_cv_fluid = 12;
  p.n_cv_wall = 3;
  p.n_cv_grout = 4;
  p.n_cv_earth = 15;
  p.exponz = 1;
  p.exponr_fluid = 1;
  p.exponr_wall = 1;
  p.exponr_grout = 1;
  p.exponr_earth = real(1.5);
  p.kcond_fluid = real(0.6);
  p.cp_fluid = 4180;
  p.den_fluid = 998;
  p.mu_fluid = real(0.001);
  p.kcond_tube = real(0.4);
  p.cp_tube = 2300;
  p.den_tube = 950;
  p.kcond_grout = real(1.5);
  p.cp_grout = 1100;
  p.den_grout = 1800;
  p.kcond_earth = real(2.2);
  p.cp_earth = 880;
  p.den_earth = 2600;
  p.u_fluid = real(0.5);  // Reynolds number about 13 700: turbulent, power law
  p.temp_fluid_in = 5;
  p.temp_earth_initial = 12;
  p.rin_boundary = 0;
  p.y_plus = 5;
  p.y_cv = 5;
  return p;
}

inline int nz_of(const Parameters& p) { return p.n_cv_z + 2; }
inline int nr_of(const Parameters& p) { return p.n_cv_fluid + p.n_cv_wall + p.n_cv_grout + p.n_cv_earth + 2; }

// The grid with the near-wall layer of rf_y.
inline Grid grid_of(const Parameters& p, real rf_y) {
  Grid g(nz_of(p), nr_of(p));
  build_grid(p, rf_y, p.y_cv, g);
  return g;
}

// The grid with the near-wall layer of the flow.
inline Grid grid_of(const Parameters& p) {
  return grid_of(p, y_plus_region(p.den_fluid, p.u_fluid, p.mu_fluid, p.y_plus, p.fluid_thickness).rf_y);
}

// Grid, fields and face values as the start-up sequence builds them.
struct Startup {
  Grid g;
  Material m;
  BoundaryLines b;
  Coefficients c;
  Field temp;
  FaceValues f;

  Startup(const Parameters& p, const Grid& grid)
      : g(grid), m(g.nz, g.nr), b(g.nz, g.nr), c(g.nz, g.nr), temp(g.nz, g.nr), f(g.nz, g.nr) {
    initialize(c);
    set_field_quantities(g, p, m, b, c, temp);
    face_values(g, m, f);
  }
  explicit Startup(const Parameters& p) : Startup(p, grid_of(p)) {}
};

}  // namespace gshe
