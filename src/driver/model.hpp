// The model a run works on: every field obtained once its sizes are known,
// the set-up sequence that fills them, the thermal part of one time step, and
// its coupling to the loop model: the fluid leaving the pipe and the inlet.
#pragma once

#include "common/equations.hpp"
#include "common/error.hpp"
#include "common/field.hpp"
#include "heatpump/step_fixed_point.hpp"
#include "input/parameters.hpp"
#include "mesh/fields.hpp"
#include "mesh/grid.hpp"
#include "solver/field_guard.hpp"
#include "solver/solver.hpp"

namespace gshe {

struct Model {
  Grid grid;                   // control volumes, areas, volumes, region bounds
  Material material;           // node properties and velocities
  FaceValues faces;            // face properties and velocities
  BoundaryLines boundary;      // boundary temperatures; the inlet is renewed every step
  Conductances conductances;   // face conductances and flow strengths
  Coefficients equations;      // the discretised equations
  Field temp_old;              // degrees C, field of the previous step
  Field temp;                  // degrees C, the solution
  Line qflux;                  // W/m2, wall heat flux along the pipe
  BuildingSeries building;     // the year's building data per step

  explicit Model(const Sizes& s)
      : grid(s.nz, s.nr), material(s.nz, s.nr), faces(s.nz, s.nr), boundary(s.nz, s.nr),
        conductances(s.nz, s.nr), equations(s.nz, s.nr), temp_old(s.nz, s.nr), temp(s.nz, s.nr),
        qflux(s.nz), building{Line(s.nt_peryear), Line(s.nt_peryear), Line(s.nt_peryear)} {}
};

// The set-up after the inputs are read: cleared equations, near-wall layer
// (checked to lie inside the fluid), grid, fields, face values, conductances,
// the first boundary sources, the fixed neighbour coefficients and ap. Refuses
// (RunError naming the parameter file) equations with a value beyond the
// range a step's products need, or a line the solver cannot eliminate.
void set_up_model(const Parameters& p, Model& m);

// Assembly, solution and boundary fix-up of one time step; returns the sweep
// pairs the solver used (throws NotConverged). The assembly forms bcon from
// the previous field; ap stays the one set_up_model formed, since nothing it
// is made of (neighbour coefficients, apo, sp) changes during a run.
int advance_field(Model& m, LineSolver& solver);
// The same in parts, for a caller that solves elsewhere (several runs in the
// lanes of one solver): the assembly before the solve, the fix-up after it.
void assemble_step(Model& m);
void fix_up_step(Model& m);

// The error stop for a field the guard found outside its bounds (the step
// loop names the step): the node, its region and position, the bounds and the excess.
StepError field_breakdown(const FieldCheck& c, const Grid& g);

// The boundary sources sc for the next step, from the current boundary
// temperatures; sp, which the fixed links and volumes alone make, keeps the
// values of the set-up.
void renew_boundary_sources(Model& m);

// The fluid leaving the pipe: the fluid control volumes j = 2..n_id-1 of the
// outlet column i = nz, each weighted by its heat-capacity rate rho cp u area_z.
struct Outlet {
  real temp_exit;      // degrees C, mixing-cup temperature
  real capacity_rate;  // W/K, sum of the weights
};

// Throws StepError when the weights sum to zero (the fluid at rest in the
// outlet column): the exiting temperature is then undefined.
Outlet outlet_mixing_cup(const Model& m);
// The same for another field on the model's grid (with the model's weights).
Outlet outlet_mixing_cup(const Model& m, const Field& temp);

// The entering fluid temperature (degrees C) into the inlet boundary:
// temp_west(j), j = 1..n_id-1; the rows of the solids keep theirs.
void set_inlet_temperature(Model& m, real temp_in);
// The entering fluid temperature the inlet boundary holds, degrees C.
real inlet_temperature(const Model& m);

// A prescribed heat rate within the step. The equations of a step are linear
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
// heat pump within the step) then.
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
