/*
 * Fills a Model once from the parameters, then advances its temperature field step by step and
 * exchanges temperatures with the loop at the pipe's two ends. All state lives in the Model passed
 * in, so the order of calls matters: set_up_model comes first. A new inlet temperature changes
 * only the boundary lines and enters the source terms when renew_boundary_sources runs, so that
 * call belongs between the inlet change and advance_field.
 */
#include "driver/model.hpp"

#include <cmath>
#include <cstddef>
#include <string>

#include "common/error.hpp"
#include "flow/pipe_flow.hpp"
#include "input/checks.hpp"
#include "input/records.hpp"

namespace gshe {

void set_up_model(const Parameters& p, Model& m) {
  initialize(m.equations);
  NearWall near_wall{};
  try {
    near_wall = y_plus_region(p.den_fluid, p.u_fluid, p.mu_fluid, p.y_plus, p.fluid_thickness);
  } catch (const RunError& e) {
    // the flow comes from the parameter file: say where
    throw RunError(record_place(record_number_of(&Parameters::u_fluid)) + ": " + e.what());
  }
  check_near_wall(p, near_wall.rf_y);
  build_grid(p, near_wall.rf_y, p.y_cv, m.grid);
  set_field_quantities(m.grid, p, m.material, m.boundary, m.equations, m.temp);
  face_values(m.grid, m.material, m.faces);
  face_conductances(m.grid, m.faces, m.conductances);
  // Needs the face conductances from the line above, and must precede the assembly below because
  // ap includes the sp set here.
  boundary_setup(m.boundary, m.grid.volume, m.conductances, m.equations);
  assemble_fixed_coefficients(p.dt, m.material, m.grid.volume, m.conductances, m.equations);
  // Each value is finite by the input checks, but products of extreme ones can
  // overflow; the solver would then turn the field into NaN without notice.
  const Coefficients& e = m.equations;
  // bcon is not in the list because advance_field forms it anew from the previous field.
  for (const Field* f : {&e.aw, &e.ae, &e.as, &e.an, &e.apo, &e.sc, &e.sp}) {
    for (std::size_t k = 0; k < f->size(); ++k) {
      if (!std::isfinite(f->data()[k]))
        throw RunError(
            std::string(parameter_file) +
            ": the properties, sizes and time step give coefficients beyond the range of a real (an overflow); "
            "check the magnitudes of records 1 to 33");
    }
  }
}

int advance_field(Model& m, LineSolver& solver) {
  // Saved before the solve overwrites temp, since bcon is built from the old field.
  m.temp_old = m.temp;
  combine_coefficients(m.grid.volume, m.equations, m.temp_old);
  const int pairs = solve(solver, m.equations, m.temp);
  boundary_fixup(m.boundary, m.temp);
  return pairs;
}

void renew_boundary_sources(Model& m) {
  m.equations.sc.fill(0);
  m.equations.sp.fill(0);
  boundary_setup(m.boundary, m.grid.volume, m.conductances, m.equations);
}

// Weights of 2 and 6 W/K at 10 and 20 degrees C give 140 / 8 = 17.5 degrees C.
Outlet outlet_mixing_cup(const Model& m) {
  const Grid& g = m.grid;
  const Material& mat = m.material;
  const int nz = g.nz;
  real numer_sum = 0;
  real denom_sum = 0;
  for (int j = 2; j <= g.n_id - 1; ++j) {
    const real w = mat.rho(nz, j) * mat.cp(nz, j) * mat.u(nz, j) * g.area_z(nz, j);
    denom_sum = denom_sum + w;
    numer_sum = numer_sum + w * m.temp(nz, j);
  }
  // Without this stop, a fluid at rest would give 0 / 0, a NaN passed on to the loop.
  if (denom_sum == 0) {
    throw StepError(
        "no heat-capacity flow leaves the pipe (denom_sum is zero: the fluid is at rest in the outlet "
        "column); the exiting fluid temperature is undefined");
  }
  return {numer_sum / denom_sum, denom_sum};
}

void set_inlet_temperature(Model& m, real temp_in) {
  for (int j = 1; j <= m.grid.n_id - 1; ++j) m.boundary.temp_west(j) = temp_in;
}

}  // namespace gshe
