// The time step the solver benchmarks solve: a pipe some way into a heating
// run (24 one-hour steps with the fluid re-entering 3 K below its exit).
#pragma once

#include "../tests/solver/pipe_setup.hpp"

namespace gshe::bench_support {

using solver_fixture::Pipe;

// The field and equations of that step.
struct Step {
  Pipe pipe;
  Field start;  // temp on entry to solve
  explicit Step(const Parameters& s) : pipe(s) {
    LineSolver ls(pipe.nz(), pipe.nr());
    for (int it = 1; it <= 24; ++it) {
      pipe.assemble_step();
      solve(ls, pipe.e, pipe.temp);
      boundary_fixup(pipe.b, pipe.temp);
      pipe.set_inlet(pipe.temp(pipe.nz(), 2) - real(3));
    }
    pipe.assemble_step();
    start = pipe.temp;
  }
};

}  // namespace gshe::bench_support
