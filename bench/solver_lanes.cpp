// Cost of the lane solver: eight time steps of eight pipes of the same node
// counts solved together, against the same eight solved one after another.
// per_node_pair is the time per node per sweep pair per member (the lanes'
// pairs counted for every member, as each member alone would need them).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "solver_step.hpp"
#include "solver/lane_solver.hpp"

namespace {

using namespace gshe;
using gshe::solver_fixture::Pipe;
using gshe::solver_fixture::pipe_case;
using gshe::bench_support::Step;

// Pipe k of eight: lengths and ground properties differ, the node counts
// (32 x 45) do not.
Parameters design(int k) {
  Parameters s = pipe_case();
  s.z_length = static_cast<real>(60 + 10 * k);
  s.kcond_earth = static_cast<real>(1.5 + 0.1 * k);
  return s;
}

struct Members {
  std::vector<Step> steps;
  std::vector<LineSolver> solvers;
  Members() {
    for (int k = 0; k < lane_count; ++k) steps.emplace_back(design(k));
    for (Step& s : steps) solvers.emplace_back(s.pipe.nz(), s.pipe.nr());
  }
  double nodes() const { return double(steps[0].pipe.nz()) * double(steps[0].pipe.nr()); }
};

void count(benchmark::State& state, int64_t pairs, double nodes) {
  state.counters["pairs_per_call"] = benchmark::Counter(double(pairs), benchmark::Counter::kAvgIterations);
  state.counters["per_node_pair"] =
      benchmark::Counter(double(pairs) * nodes, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_eight_alone(benchmark::State& state) {
  Members m;
  int64_t pairs = 0;
  for (auto _ : state) {
    for (int k = 0; k < lane_count; ++k) {
      Pipe& p = m.steps[std::size_t(k)].pipe;
      p.temp = m.steps[std::size_t(k)].start;
      pairs += solve(m.solvers[std::size_t(k)], p.e, p.temp);
      benchmark::DoNotOptimize(p.temp.data());
    }
  }
  count(state, pairs, m.nodes());
}

void BM_eight_in_lanes(benchmark::State& state) {
  Members m;
  const LaneSolver::Kernel kinds[] = {LaneSolver::Kernel::fastest, LaneSolver::Kernel::portable,
                                      LaneSolver::Kernel::avx2};
  const LaneSolver::Kernel kernel = kinds[state.range(0)];
  LaneSolver lanes(m.steps[0].pipe.nz(), m.steps[0].pipe.nr(), kernel);
  std::vector<LaneProblem> problems;
  for (int k = 0; k < lane_count; ++k)
    problems.push_back({&m.solvers[std::size_t(k)], &m.steps[std::size_t(k)].pipe.e, &m.steps[std::size_t(k)].pipe.temp});
  std::vector<LaneOutcome> outcome(lane_count);
  int64_t pairs = 0;
  for (auto _ : state) {
    for (Step& s : m.steps) s.pipe.temp = s.start;
    lanes.solve(problems, outcome);
    for (const LaneOutcome& o : outcome) pairs += o.pairs;
    benchmark::DoNotOptimize(m.steps[0].pipe.temp.data());
  }
  state.SetLabel(lanes.kernel_name());
  count(state, pairs, m.nodes());
}

BENCHMARK(BM_eight_alone);
// kernel 0: the fastest the processor has, 1: portable, 2: AVX2 (the label says which ran)
BENCHMARK(BM_eight_in_lanes)->Arg(0)->Arg(1)->Arg(2)->ArgName("kernel");

}  // namespace
