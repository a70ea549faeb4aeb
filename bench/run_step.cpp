// The kernels of one time step on the bundled example's grid (32 x 52 nodes),
// set up by the run's own Simulation from examples/borehole_100m and stepped
// through the first days of January with the heat pump coupled:
// the assembly of ap and bcon, one sweep pair of the line solver, the whole
// thermal step, the field guard, and the two per-step records of the field
// (a contour dump and a probe record) into a reused in-memory sink.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "common/error.hpp"
#include "common/record_sink.hpp"
#include "files/file_set.hpp"
#include "files/input_files.hpp"
#include "model/model.hpp"
#include "output/writers.hpp"
#include "run/dump_schedule.hpp"
#include "run/probes.hpp"
#include "run/simulation.hpp"
#include "solver/field_guard.hpp"
#include "solver/solver.hpp"

namespace {

using namespace gshe;

constexpr int warm_up_steps = 24 * 5;  // hourly steps run before measuring: five January days

const std::filesystem::path example_dir =
    std::filesystem::path(__FILE__).parent_path().parent_path() / "examples" / "borehole_100m";

// The example's inputs in a scratch folder (the run writes its result files
// there, without field dumps), its simulation set up and advanced by
// warm_up_steps steps: the run's own set-up and steps.
struct Example {
  std::filesystem::path dir;
  std::unique_ptr<FileSet> files;
  std::unique_ptr<Simulation> simulation;
  Model* model = nullptr;
  LineSolver* solver = nullptr;
  ProbeIndices probe{};
  int it = 0;

  Example() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/gshe_run_step.XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::fprintf(stderr, "run_step: cannot make a scratch folder %s\n", pattern.c_str());
      std::exit(2);
    }
    dir = pattern;
    for (const InputFileEntry& in : input_files)
      if (!in.name.empty()) std::filesystem::copy_file(example_dir / in.name, dir / in.name);
    RunOptions options;
    options.dumps = parse_dump_request("none").request;
    files = std::make_unique<FileSet>(dir.string(), result_buffer_bytes, options.results);
    files->open_files();
    simulation = std::make_unique<Simulation>(*files, options);
    model = &simulation->model();
    solver = &simulation->solver();
    probe = simulation->probe();
    while (simulation->steps_done() < warm_up_steps) simulation->step();
    it = simulation->steps_done();
  }
  ~Example() {
    simulation.reset();
    files.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

// Built once, on first use (the set-up reads the example's files).
Example& example() {
  static Example e = [] {
    try {
      return Example();
    } catch (const RunError& error) {
      std::fprintf(stderr, "run_step: %s\n", error.what());
      std::exit(2);
    }
  }();
  return e;
}

void BM_StepCombineCoefficients(benchmark::State& state) {
  Model& m = *example().model;
  m.temp_old = m.temp;
  for (auto _ : state) {
    combine_coefficients(m.grid.volume, m.equations, m.temp_old);
    benchmark::DoNotOptimize(m.equations.bcon.data());
  }
  state.counters["nodes"] = double(m.grid.nz) * double(m.grid.nr);
}
BENCHMARK(BM_StepCombineCoefficients);

// One sweep pair: solve() started from the field it converged to, which
// passes the test after its first pair.
void BM_StepSweepPair(benchmark::State& state) {
  Example& e = example();
  Model& m = *e.model;
  m.temp_old = m.temp;
  combine_coefficients(m.grid.volume, m.equations, m.temp_old);
  Field converged = m.temp;
  solve(*e.solver, m.equations, converged);
  Field start = converged;
  int64_t pairs = 0;
  for (auto _ : state) {
    m.temp = start;
    pairs += solve(*e.solver, m.equations, m.temp);
    benchmark::DoNotOptimize(m.temp.data());
  }
  m.temp = converged;  // the field the later benchmarks render
  state.counters["pairs_per_call"] = benchmark::Counter(double(pairs), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_StepSweepPair);

// The thermal part of a step as the run does it (temp_old, assembly, solve,
// boundary fix-up), always from the same field and equations.
void BM_StepAdvanceField(benchmark::State& state) {
  Example& e = example();
  Model& m = *e.model;
  const Field start = m.temp;
  int64_t pairs = 0;
  for (auto _ : state) {
    m.temp = start;
    pairs += advance_field(m, *e.solver);
    benchmark::DoNotOptimize(m.temp.data());
  }
  m.temp = start;
  state.counters["pairs_per_step"] = benchmark::Counter(double(pairs), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_StepAdvanceField);

// The field guard of a step: the bounds from the previous field and the
// prescribed temperatures, then the check of every node of the new field.
void BM_StepFieldGuard(benchmark::State& state) {
  Example& e = example();
  Model& m = *e.model;
  const Field start = m.temp;
  advance_field(m, *e.solver);  // temp_old, the new field and the step's boundary, as the run guards them
  bool sound = true;
  for (auto _ : state) {
    const FieldCheck c = check_field(m.temp, step_bounds(m.temp_old, m.boundary));
    sound = sound && c.sound;
    benchmark::DoNotOptimize(c);
  }
  m.temp = start;
  if (!sound) state.SkipWithError("the example's field broke its bounds");
  state.counters["nodes"] = double(m.grid.nz) * double(m.grid.nr);
}
BENCHMARK(BM_StepFieldGuard);

void BM_StepContourDump(benchmark::State& state) {
  Example& e = example();
  const Model& m = *e.model;
  const Grid& g = m.grid;
  StringSink sink;
  const real time = real(e.it);
  std::size_t bytes = 0;
  for (auto _ : state) {
    sink.text.clear();  // keeps its capacity
    write_field_dump(sink, g.nz, g.nr, time, g.z, g.r, m.temp);
    bytes += sink.text.size();
  }
  benchmark::DoNotOptimize(sink.text.data());
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["values"] = double(g.nz + 1) * double(g.nr + 1);
}
BENCHMARK(BM_StepContourDump);

void BM_StepProbeRecord(benchmark::State& state) {
  Example& e = example();
  const ProbeIndices& q = e.probe;
  StringSink sink;
  const real time = real(e.it);
  for (auto _ : state) {
    sink.text.clear();
    write_probe_record(sink, q.i1, q.i2, q.i3, q.j1, q.j2, q.j3, time, e.model->temp);
  }
  benchmark::DoNotOptimize(sink.text.data());
}
BENCHMARK(BM_StepProbeRecord);

}  // namespace
