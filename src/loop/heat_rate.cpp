#include "loop/heat_rate.hpp"

#include <string>

#include "common/error.hpp"
#include "common/liquid_range.hpp"
#include "common/show.hpp"

namespace gshe {

InletResponse inlet_response(const Model& m, LineSolver& solver) {
  const Grid& g = m.grid;
  // The run's coefficients with the sources of a unit inlet alone: the links,
  // and so ap, are the run's; only the boundary values differ.
  Coefficients e = m.equations;
  BoundaryLines unit = m.boundary;
  unit.temp_west.fill(0);
  unit.temp_east.fill(0);
  unit.temp_south.fill(0);
  unit.temp_north.fill(0);
  for (int j = 1; j <= g.n_id - 1; ++j) unit.temp_west(j) = 1;
  e.sc.fill(0);
  e.sp.fill(0);
  boundary_setup(unit, g.volume, m.conductances, e);
  const Field at_rest(g.nz, g.nr);
  combine_coefficients(g.volume, e, at_rest);
  InletResponse r{Field(g.nz, g.nr), 0};
  solve(solver, e, r.field);
  boundary_fixup(unit, r.field);
  r.temp_exit = outlet_mixing_cup(m, r.field).temp_exit;
  if (!(r.temp_exit < 1))
    throw RunError("a loop coupled within the step cannot be used with this pipe: a change of the entering "
                   "temperature leaves it undiminished within a step (share " + show(r.temp_exit) +
                   "), so no entering temperature sets the heat given to the fluid");
  return r;
}

real deliver_heat_rate(Model& m, const InletResponse& response, real rate) {
  const real temp_solved = inlet_temperature(m);
  const Outlet solved = outlet_mixing_cup(m);
  // C (T - T_exit0 - (T - T0) s) = rate, s the response's share, for the
  // change T - T0: evaluated in double, rounded once with T.
  const double lost_at_start = double(temp_solved) - double(solved.temp_exit);
  const double change =
      (double(rate) / double(solved.capacity_rate) - lost_at_start) / (1.0 - double(response.temp_exit));
  const real temp_in = static_cast<real>(double(temp_solved) + change);
  if (!(temp_in >= entering_temp_min && temp_in <= entering_temp_max))
    throw StepError("the entering fluid temperature that gives the fluid the heat rate of " + show(rate) + " W is " +
                    show(temp_in) + " degrees C, outside " + show(entering_temp_min) + " to " +
                    show(entering_temp_max) + " degrees C, the liquid range the pipe model holds (exiting fluid " +
                    show(solved.temp_exit) + " degrees C at the entering " + show(temp_solved) + " degrees C)");
  move_to_entering(m, response, temp_in);
  return temp_in;
}

StepLine step_line(const Model& m, const InletResponse& response) {
  const Outlet solved = outlet_mixing_cup(m);
  return {double(inlet_temperature(m)), double(solved.temp_exit), double(response.temp_exit),
          double(solved.capacity_rate)};
}

void move_to_entering(Model& m, const InletResponse& response, real temp_in) {
  const real shift = temp_in - inlet_temperature(m);  // the change as applied: the field matches temp_in
  real* const t = m.temp.data();
  const real* const d = response.field.data();
  for (std::size_t k = 0; k < m.temp.size(); ++k) t[k] = t[k] + shift * d[k];
  set_inlet_temperature(m, temp_in);
  boundary_fixup(m.boundary, m.temp);
}

}  // namespace gshe
