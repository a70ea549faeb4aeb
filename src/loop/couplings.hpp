// How a loop model meets a time step, in the parts around the solve of step
// it: before(it) ahead of the assembly, after(it) once the solved field has
// its boundary values, next(result) prepares the next step's inlet from what
// the model made of this one. records_entering: the run writes the entering
// temperature of each step; moves_field: after(it) changes the solved field.
// The step loop is compiled once for each coupling, so a step branches on
// none of them.
#pragma once

#include <utility>

#include "loop/heat_rate.hpp"
#include "loop/loop_model.hpp"
#include "model/model.hpp"
#include "solver/solver.hpp"

namespace gshe {

// The ways a loop meets a step; each row of the loop-kind table names one.
enum class Coupling {
  next_inlet,  // after the step: the next step enters at what the model makes of this step's exit
  inlet,       // before the solve: the model prescribes the step's own entering temperature
  heat_rate,   // within the step: the entering temperature that gives the fluid the prescribed heat rate
  same_step,   // within the step: the entering temperature at which the model, fed the step's own exiting
               // fluid, returns it at that temperature
};

// The heat pump's way: the next step enters at what it makes of this step's exit.
struct ExitCoupling {
  static constexpr bool records_entering = false;
  static constexpr bool moves_field = false;
  Model& model;
  void before(int) {}
  void after(int) {}
  void next(const LoopResult& r) {
    set_inlet_temperature(model, r.temp_in_next);
    renew_boundary_sources(model);
  }
};

// A prescribed entering temperature: set before the solve of its step.
struct InletCoupling {
  static constexpr bool records_entering = true;
  static constexpr bool moves_field = false;
  Model& model;
  const LoopModel& loop;
  void before(int it) {
    set_inlet_temperature(model, loop.prescribed(it));
    renew_boundary_sources(model);
  }
  void after(int) {}
  void next(const LoopResult&) {}
};

// A prescribed heat rate: the step is solved with the last entering
// temperature and moved to the one that delivers the rate; that one is the
// next step's start.
struct RateCoupling {
  static constexpr bool records_entering = true;
  static constexpr bool moves_field = true;
  Model& model;
  const LoopModel& loop;
  InletResponse response;
  void before(int) {}
  void after(int it) { deliver_heat_rate(model, response, loop.prescribed(it)); }
  void next(const LoopResult&) { renew_boundary_sources(model); }
};

// A loop model within its step (the heat pump's heat in the step it is
// computed for): the step solved with the last entering temperature is moved
// to the one the model settles on, on the step's straight line in its
// entering temperature; that one is the next step's start.
struct SameStepCoupling {
  static constexpr bool records_entering = true;
  static constexpr bool moves_field = true;
  Model& model;
  LoopModel& loop;
  InletResponse response;
  void before(int) {}
  void after(int it) { move_to_entering(model, response, loop.settle(it, step_line(model, response))); }
  void next(const LoopResult&) { renew_boundary_sources(model); }
};

// Calls f(coupling) with the coupling `way` for model and loop; the couplings
// within the step first solve for their inlet response with solver (RunError
// when no entering temperature sets a rate in this pipe).
template <class F>
void with_coupling(Coupling way, Model& model, LineSolver& solver, LoopModel& loop, F&& f) {
  switch (way) {
    case Coupling::next_inlet: return f(ExitCoupling{model});
    case Coupling::inlet: return f(InletCoupling{model, loop});
    case Coupling::heat_rate: return f(RateCoupling{model, loop, inlet_response(model, solver)});
    case Coupling::same_step: return f(SameStepCoupling{model, loop, inlet_response(model, solver)});
  }
}

}  // namespace gshe
