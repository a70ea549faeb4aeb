// The within-step solves: the step's field moved, without a second solve, to
// the entering temperature at which the fluid takes a prescribed heat rate
// between inlet and outlet, or to one a loop model found on the step's
// straight line (loop/step_fixed_point.hpp). Numerical kernels only: no I/O.
#pragma once

#include "common/field.hpp"
#include "common/real.hpp"
#include "loop/step_fixed_point.hpp"
#include "model/model.hpp"
#include "solver/solver.hpp"

namespace gshe {

// A prescribed heat rate. The equations of a step are linear
// in the entering temperature and their matrix is the same in every step, so
// the field solved for one entering temperature T0 becomes the field of any
// other T by adding (T - T0) times the response below, and the exiting
// temperature by adding (T - T0) times its mixing cup. The entering
// temperature that gives the fluid the rate Q between inlet and outlet,
// C (T - T_exit(T)) = Q with C the capacity rate, follows without a second
// solve.
//
// Rate tolerance. The rate is met on the field the step keeps, up to the
// rounding of the superposition: |C (T - T_exit) - Q| <= C (n + 3) u
// (max |T_node| + |T - T0|), n the fluid rows, u the unit round-off of real.
// The solver's convergence tolerance does not enter that identity; it bounds
// how far the kept field lies from a direct solve with T: each of the two
// solved fields stops within the iteration's last change (1e-6 K per sweep
// pair, 1e-6 per K for the response), so a direct solve at T gives an exiting
// temperature within about 1e-6 K (1 + |T - T0|) of the kept one, a rate
// within C times that.
struct InletResponse {
  Field field;     // K per K of entering temperature: the step's field from a field at 0 everywhere,
                   // every boundary at 0 but the fluid inlet at 1
  real temp_exit;  // K/K, its outlet mixing cup: the share of a change of the entering temperature
                   // that leaves the pipe within the step, below 1
};

// Solves for the response with the run's own equations (as set up by
// set_up_model, with the same boundary links). Throws RunError when the
// share is not below 1: no entering temperature sets the rate (or meets the
// loop model within the step) then.
InletResponse inlet_response(const Model& m, LineSolver& solver);

// After advance_field (the field solved with the entering temperature the
// inlet boundary holds): moves the field and the inlet to the entering
// temperature at which C (T - T_exit) = rate (W, > 0 warms the fluid) and
// gives the boundary nodes their values. Returns that temperature; throws
// StepError when it lies outside entering_temp_min..max or is not a number.
real deliver_heat_rate(Model& m, const InletResponse& response, real rate);

// After advance_field: the step as a straight line in its entering
// temperature, from the entering temperature the inlet boundary holds, the
// solved field's outlet and the response's share.
StepLine step_line(const Model& m, const InletResponse& response);

// After advance_field: moves the field and the inlet to the entering
// temperature temp_in (degrees C) by the response and gives the boundary
// nodes their values.
void move_to_entering(Model& m, const InletResponse& response, real temp_in);

}  // namespace gshe
