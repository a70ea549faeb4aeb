// Cost of the line-by-line solver on a realistic pipe of 32 x 45 nodes:
// sweep pairs per time step and time per node per sweep pair, for the fast
// solver and the plain reference iteration, and the cost of the check that
// the prepared coefficients still apply (by their stamp; by their values).
#include <benchmark/benchmark.h>

#include <cstdint>

#include "solver_step.hpp"

namespace {

using namespace gshe;
using gshe::solver_fixture::Pipe;
using gshe::bench_support::Step;
using gshe::solver_fixture::pipe_case;

Parameters design_for(int64_t which) {
  Parameters s = pipe_case();  // 32 x 45 nodes, 100 m, one-hour steps
  if (which == 1) {  // a stiff one: 2.5 cm axial cells and week-long steps, many pairs per step
    s.z_length = 10;
    s.dt = 604800;
    s.temp_earth_initial = 20;
    s.temp_fluid_in = 28;
  }
  return s;
}

template <bool Reference>
void run(benchmark::State& state) {
  Step step(design_for(state.range(0)));
  Pipe& p = step.pipe;
  LineSolver ls(p.nz(), p.nr());
  ls.prepare(p.e);
  int64_t pairs = 0;
  for (auto _ : state) {
    p.temp = step.start;
    pairs += Reference ? solve_reference(p.e, p.temp) : solve(ls, p.e, p.temp);
    benchmark::DoNotOptimize(p.temp.data());
  }
  const double nodes = double(p.nz()) * double(p.nr());
  state.counters["pairs_per_step"] = benchmark::Counter(double(pairs), benchmark::Counter::kAvgIterations);
  // Shown as time per node per sweep pair (for example "13.2ns").
  state.counters["per_node_pair"] =
      benchmark::Counter(double(pairs) * nodes, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_solve(benchmark::State& state) { run<false>(state); }
void BM_solve_reference(benchmark::State& state) { run<true>(state); }

// What solve spends per call on making sure its prepared lines still fit
// (the stamp of the fixed coefficients), and what the comparison of the
// coefficients value by value, which the stamp stands for, would cost.
void BM_prepared_for(benchmark::State& state) {
  Step step(design_for(0));
  LineSolver ls(step.pipe.nz(), step.pipe.nr());
  ls.prepare(step.pipe.e);
  for (auto _ : state) benchmark::DoNotOptimize(ls.prepared_for(step.pipe.e));
}
void BM_holds(benchmark::State& state) {
  Step step(design_for(0));
  LineSolver ls(step.pipe.nz(), step.pipe.nr());
  ls.prepare(step.pipe.e);
  for (auto _ : state) benchmark::DoNotOptimize(ls.holds(step.pipe.e));
}

BENCHMARK(BM_solve)->Arg(0)->Arg(1)->ArgName("stiff");
BENCHMARK(BM_prepared_for);
BENCHMARK(BM_holds);
BENCHMARK(BM_solve_reference)->Arg(0)->Arg(1)->ArgName("stiff");

}  // namespace
