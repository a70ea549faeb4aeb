#include "model/model.hpp"

#include <cmath>
#include <limits>
#include <string>

#include "common/error.hpp"
#include "common/show.hpp"
#include "flow/pipe_flow.hpp"
#include "input/checks.hpp"
#include "input/records.hpp"

namespace gshe {

namespace {

// The largest magnitude a fixed value of the equations may have: its products
// with temperatures up to 1000 degrees, and sums of up to ten such products,
// must stay finite in every statement of a step.
constexpr real largest_fixed_value = std::numeric_limits<real>::max() / real(1e4);

bool within_range(real v) { return std::fabs(v) <= largest_fixed_value; }

// What a rerun can do about round-off, for the messages.
std::string round_off_advice() {
  if (sizeof(real) == sizeof(double)) return "this run is in double precision: look for the cause in records 1 to 33";
  return "where round-off is the cause, a run in double precision (--precision double) resolves it";
}

std::string node_text(const Grid& g, int i, int j) {
  return "node (" + std::to_string(i) + ", " + std::to_string(j) + ") in the " + region_name(g, j) + " (z = " +
         show(g.z(i)) + " m, r = " + show(g.r(j)) + " m)";
}

[[noreturn]] void refuse_overflow(const Grid& g, const char* quantity, int i, int j, real v) {
  throw RunError(std::string(parameter_file) +
                 ": the properties, sizes and time step give coefficients beyond the range of a real (an overflow): " +
                 quantity + " of " + node_text(g, i, j) + " is " + show(v) + "; check the magnitudes of records 1 to 33");
}

// Every value fixed for the run that a step multiplies by temperatures or sums:
// the conductances and flow strengths, the neighbour and transient
// coefficients, the boundary sources, ap and bcon of the first step, the
// loop's heat-capacity rate (outlet_mixing_cup weighs the outlet column by
// rho cp u area_z, the flow strengths of the outlet face) and the wall
// coupling of the heat flux.
void check_ranges(const Model& m) {
  const Grid& g = m.grid;
  const Conductances& c = m.conductances;
  const Coefficients& e = m.equations;
  const struct {
    const char* name;
    const Field* f;
  } fields[] = {{"the axial conductance dz", &c.dz},         {"the radial conductance dr", &c.dr},
                {"the axial flow strength fz", &c.fz},       {"the radial flow strength fr", &c.fr},
                {"the coefficient aw", &e.aw.field()},       {"the coefficient ae", &e.ae.field()},
                {"the coefficient as", &e.as.field()},       {"the coefficient an", &e.an.field()},
                {"the coefficient apo", &e.apo.field()},     {"the source sc", &e.sc},
                {"the source sp", &e.sp},                    {"the centre coefficient ap", &e.ap.field()},
                {"the constant part bcon", &e.bcon}};
  for (const auto& f : fields) {
    for (int j = 1; j <= g.nr; ++j)
      for (int i = 1; i <= g.nz; ++i)
        if (!within_range((*f.f)(i, j))) refuse_overflow(g, f.name, i, j, (*f.f)(i, j));
  }
  real loop_rate = 0;
  for (int j = 2; j <= g.n_id - 1; ++j) loop_rate = loop_rate + c.fz(g.nz, j);
  if (!within_range(loop_rate)) refuse_overflow(g, "the loop's heat-capacity rate", g.nz, g.n_id - 1, loop_rate);
  real wall = 0;
  for (int i = 2; i <= g.nz - 1; ++i) {
    const real coupling = e.an(i, g.n_id - 1);  // the fluid node next to the wall and its wall neighbour
    wall = wall + coupling;
    const real per_area = coupling / g.area_r(i, g.n_id);
    if (!within_range(per_area)) refuse_overflow(g, "the wall coupling per area", i, g.n_id - 1, per_area);
  }
  if (!within_range(wall)) refuse_overflow(g, "the wall coupling of the whole pipe", g.nz - 1, g.n_id - 1, wall);
}

// The elimination of every line, as the solver will do it.
void check_elimination(const Model& m) {
  LineSolver trial(m.grid.nz, m.grid.nr);
  trial.prepare(m.equations);
  const LineSolver::Elimination& x = trial.elimination();
  if (x.sound) return;
  throw RunError(std::string(parameter_file) +
                 ": the properties, sizes and time step give equations the line solver cannot eliminate: the " +
                 (x.axial ? "axial" : "radial") + " line through " + node_text(m.grid, x.i, x.j) +
                 " leaves the denominator " + show(x.den) +
                 ", which diagonal dominance keeps positive (the conductances along the line outweigh its other "
                 "terms beyond what the precision holds); " +
                 round_off_advice());
}

}  // namespace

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
  m.links = boundary_links(m.boundary, m.conductances);
  boundary_setup(m.boundary, m.grid.volume, m.conductances, m.equations);
  assemble_fixed_coefficients(p.dt, m.material, m.grid.volume, m.conductances, m.equations);
  // Each value is finite by the input checks, but products of extreme ones can
  // overflow, and rounding can cancel an elimination denominator; the solver
  // would then turn the field into NaN. ap does not change during the run
  // (the boundary links are fixed), bcon of the first step is that of the
  // set-up field.
  combine_coefficients(m.grid.volume, m.equations, m.temp);
  check_ranges(m);
  check_elimination(m);
}

// ap is the one set_up_model formed: the neighbour coefficients, apo and sp
// (the links and volumes) stay as they are for the whole run.
void assemble_step(Model& m) {
  m.temp_old = m.temp;
  constant_parts(m.grid.volume, m.equations, m.temp_old);
}

void fix_up_step(Model& m) { boundary_fixup(m.boundary, m.temp); }

int advance_field(Model& m, LineSolver& solver) {
  assemble_step(m);
  const int pairs = solve(solver, m.equations, m.temp);
  fix_up_step(m);
  return pairs;
}

StepError field_breakdown(const FieldCheck& c, const Grid& g) {
  std::string held;
  if (std::isnan(c.value)) {
    held = " is not a number; the range is that of";
  } else {
    held = " holds " + show(c.value) + " degrees C, " + show(c.excess) + " K " +
           (c.value > c.bounds.hi ? "above the highest" : "below the lowest") + " of";
  }
  return StepError("the temperature field left the range of the step: " + node_text(g, c.i, c.j) + held +
                   " the previous field and the prescribed boundary temperatures (" + show(c.bounds.lo) + " to " +
                   show(c.bounds.hi) + " degrees C, allowance " + show(c.allowance) +
                   " K), which the equations of a step cannot leave unless rounding breaks them down (conductances "
                   "many orders apart, or very short or finely divided control volumes); " +
                   round_off_advice());
}

void renew_boundary_sources(Model& m) { boundary_sources(m.boundary, m.grid.volume, m.links, m.equations); }

Outlet outlet_mixing_cup(const Model& m) { return outlet_mixing_cup(m, m.temp); }

Outlet outlet_mixing_cup(const Model& m, const Field& temp) {
  const Grid& g = m.grid;
  const Material& mat = m.material;
  const int nz = g.nz;
  real numer_sum = 0;
  real denom_sum = 0;
  for (int j = 2; j <= g.n_id - 1; ++j) {
    const real w = mat.rho(nz, j) * mat.cp(nz, j) * mat.u(nz, j) * g.area_z(nz, j);
    denom_sum = denom_sum + w;
    numer_sum = numer_sum + w * temp(nz, j);
  }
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

real inlet_temperature(const Model& m) { return m.boundary.temp_west(2); }

}  // namespace gshe
