// The model of one time step: every field a run works on, obtained once its
// sizes are known, the set-up sequence that fills them, the thermal part of
// one time step, and what a loop model meets of it: the fluid leaving the
// pipe and the inlet boundary.
#pragma once

#include "common/equations.hpp"
#include "common/error.hpp"
#include "common/field.hpp"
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
  BoundaryLinks links;         // W/K, the links of the boundary faces
  Coefficients equations;      // the discretised equations
  Field temp_old;              // degrees C, field of the previous step
  Field temp;                  // degrees C, the solution
  Line qflux;                  // W/m2, wall heat flux along the pipe

  explicit Model(const Sizes& s)
      : grid(s.nz, s.nr), material(s.nz, s.nr), faces(s.nz, s.nr), boundary(s.nz, s.nr),
        conductances(s.nz, s.nr), equations(s.nz, s.nr), temp_old(s.nz, s.nr), temp(s.nz, s.nr),
        qflux(s.nz) {}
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
// temperatures and the links of the set-up; sp, which the fixed links and
// volumes alone make, keeps the values of the set-up. sc holds boundary
// sources alone: nothing else writes it after the set-up clears it.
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

}  // namespace gshe
