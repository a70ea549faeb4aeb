#include "driver/model.hpp"

#include <string>

#include "common/error.hpp"
#include "flow/pipe_flow.hpp"
#include "input/checks.hpp"

namespace gshe {

void set_up_model(const Parameters& p, Model& m) {
  initialize(m.coefficients);
  NearWall near_wall{};
  try {
    near_wall = y_plus_region(p.den_fluid, p.u_fluid, p.mu_fluid, p.y_plus, p.fluid_thickness);
  } catch (const RunError& e) {
    // the flow comes from the parameter file: say where
    throw RunError(std::string("input_gshe.txt (channel 1), record 31 (u_fluid): ") + e.what());
  }
  check_near_wall(p, near_wall.rf_y);
  grids(p, near_wall.rf_y, p.y_cv, m.grid);
  set_field_quantities(m.grid, p, m.material, m.boundary, m.coefficients, m.temp);
  face(m.grid, m.material, m.faces);
  d_and_f(m.grid, m.faces, m.conductances);
  boundary_setup(m.boundary, m.grid.volume, m.conductances, m.coefficients);
  coefficients(p.dt, m.material, m.grid.volume, m.conductances, m.coefficients);
}

int advance_field(Model& m, LineSolver& solver) {
  m.temp_old = m.temp;
  combine_coefficients(m.grid.volume, m.coefficients, m.temp_old);
  const int pairs = solve(solver, m.coefficients, m.temp);
  boundary_fixup(m.boundary, m.temp);
  return pairs;
}

void renew_boundary_sources(Model& m) {
  m.coefficients.sc.fill(0);
  m.coefficients.sp.fill(0);
  boundary_setup(m.boundary, m.grid.volume, m.conductances, m.coefficients);
}

}  // namespace gshe
