// The kernels of one time step on the bundled example's grid (32 x 44 nodes),
// built by the run's own readers and set-up from examples/borehole_100m and
// advanced through the first days of January with the heat pump coupled:
// the assembly of ap and bcon, one sweep pair of the line solver, the whole
// thermal step, the field guard, and the two per-step records of the field
// (a contour dump and a probe record) into a reused in-memory sink.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "common/error.hpp"
#include "common/record_sink.hpp"
#include "driver/model.hpp"
#include "driver/probes.hpp"
#include "heatpump/heat_pump.hpp"
#include "input/parameter_file.hpp"
#include "input/reader.hpp"
#include "output/writers.hpp"
#include "solver/field_guard.hpp"
#include "solver/solver.hpp"

namespace {

using namespace gshe;

constexpr int warm_up_steps = 24 * 5;  // hourly steps run before measuring: five January days

const std::filesystem::path example_dir =
    std::filesystem::path(__FILE__).parent_path().parent_path() / "examples" / "borehole_100m";

// An open input file of the example, closed on the way out.
struct InputFile {
  int fd;
  explicit InputFile(const char* name) : fd(::open((example_dir / name).c_str(), O_RDONLY)) {
    if (fd < 0) {
      std::fprintf(stderr, "driver_step: cannot open %s\n", (example_dir / name).c_str());
      std::exit(2);
    }
  }
  ~InputFile() { ::close(fd); }
};

// The example's inputs, the model set up from them and advanced by
// warm_up_steps steps, as the run does it.
struct Example {
  Parameters p;
  Sizes s{};
  std::unique_ptr<Model> model;
  std::unique_ptr<LineSolver> solver;
  std::unique_ptr<HeatPumpLoop> heat_pump;
  ProbeIndices probe{};
  int it = 0;

  Example() {
    InputFile f1("input_gshe.txt"), f2("input_building_heat_loads.txt"), f3("insidehumidity.txt"),
        f4("insidedrybulb.txt");
    ValueReader ch1(f1.fd, "input_gshe.txt", 1);
    read_parameters(ch1, p);
    s = derive_sizes(p);
    model = std::make_unique<Model>(s);
    ValueReader ch2(f2.fd, "input_building_heat_loads.txt", 2);
    ValueReader ch3(f3.fd, "insidehumidity.txt", 3);
    ValueReader ch4(f4.fd, "insidedrybulb.txt", 4);
    read_building_data(ch2, ch3, ch4, ch1, s.no_hour, s.nt_peryear, model->building, p);
    set_up_model(p, *model);
    solver = std::make_unique<LineSolver>(s.nz, s.nr);
    heat_pump = std::make_unique<HeatPumpLoop>(p, s, model->building);
    probe = probe_indices(s.nz, s.nr, model->grid.n_grout);
    while (it < warm_up_steps) step();
  }

  // One whole time step without its records.
  int step() {
    ++it;
    const int pairs = advance_field(*model, *solver);
    const Outlet outlet = outlet_mixing_cup(*model);
    const LoopResult loop =
        heat_pump->exchange({it, static_cast<real>(s.no_hour), outlet.temp_exit, outlet.capacity_rate,
                             inlet_temperature(*model)});
    set_inlet_temperature(*model, loop.temp_in_next);
    renew_boundary_sources(*model);
    return pairs;
  }
};

// Built once, on first use (the set-up reads the example's files).
Example& example() {
  static Example e = [] {
    try {
      return Example();
    } catch (const RunError& error) {
      std::fprintf(stderr, "driver_step: %s\n", error.what());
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
