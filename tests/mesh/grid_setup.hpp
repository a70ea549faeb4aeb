// For the set-up tests: the node counts and the grid of a case, and the
// storage of one complete set-up built from its parameters.
#pragma once

#include "common/equations.hpp"
#include "common/field.hpp"
#include "flow/pipe_flow.hpp"
#include "input/parameters.hpp"
#include "mesh/fields.hpp"
#include "mesh/grid.hpp"

namespace gshe {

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
