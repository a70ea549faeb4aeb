#include "run/simulation.hpp"

#include <unistd.h>

#include <cstdint>
#include <ctime>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include "common/error.hpp"
#include "files/input_files.hpp"
#include "input/checks.hpp"
#include "input/parameter_file.hpp"
#include "input/reader.hpp"
#include "model/wall_series.hpp"
#include "loop/couplings.hpp"
#include "loop/loop_kinds.hpp"
#include "output/writers.hpp"
#include "run/dump_schedule.hpp"
#include "run/dump_writer.hpp"
#include "run/stop_signals.hpp"
#include "solver/field_guard.hpp"
#include "solver/heat_balance.hpp"
#include "solver/heat_flux.hpp"

namespace gshe {

namespace {

// The storage the machine can give: its physical memory.
std::int64_t storage_limit() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page = sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || page <= 0) return std::int64_t(1) << 34;
  return std::int64_t(pages) * std::int64_t(page);
}

double now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// How the step loop accounts its phases: each phase is a callable run by
// solver() or records(), step_done() closes a step. The loop is compiled once
// for each kind, so the program's own run (Untimed) reads no clock at all.
struct Untimed {
  template <class Phase>
  auto solver(Phase&& phase) { return phase(); }
  template <class Phase>
  void records(Phase&& phase) { phase(); }
  void step_done(int) {}
};

// For the benchmark tools: adds each phase's seconds to its RunStats field.
class Timed {
 public:
  explicit Timed(RunStats& stats) : stats_(stats) {}
  template <class Phase>
  auto solver(Phase&& phase) { return timed(stats_.solver_seconds, phase); }
  template <class Phase>
  void records(Phase&& phase) { timed(stats_.records_seconds, phase); }
  void step_done(int pairs) {
    ++stats_.steps;
    stats_.sweep_pairs += pairs;
    if (pairs > stats_.max_sweep_pairs) stats_.max_sweep_pairs = pairs;
  }

 private:
  template <class Phase>
  static auto timed(double& seconds, Phase& phase) {
    const double start = now();
    if constexpr (std::is_void_v<decltype(phase())>) {
      phase();
      seconds += now() - start;
    } else {
      const auto result = phase();
      seconds += now() - start;
      return result;
    }
  }
  RunStats& stats_;
};

// Elapsed hours after step it: it x dt / 3600, formed in double and stored
// once, so long runs keep whole hours whole.
real elapsed_hours(int it, real dt) { return static_cast<real>(double(it) * double(dt) / 3600.0); }

// A stop signal ends the run between records: before the first step's
// records (it = 0) or after step it's.
void stop_if_asked(int it) {
  const int signal = stop_signal();
  if (signal == 0) return;
  throw RunError("stopped by " + signal_name(signal) +
                 (it == 0 ? std::string(" before the first step") : " after step " + std::to_string(it)));
}

constexpr int parameters_channel = input_channel("parameters");

// The run's far field: the choice of the command line, its file of boreholes
// (if it names one) read in the run's folder.
FarFieldChoice far_field_of_run(const FileSet& files, const FarFieldChoice& choice) {
  FarFieldChoice c = choice;
  if (c.field_file.empty()) return c;
  const int fd = files.input_fd(field_file_channel);
  const std::string& name = files.file_name(field_file_channel);
  read_field_file(c, read_whole_text(fd, name, field_file_channel, max_field_file_bytes), name, field_file_channel);
  return c;
}

}  // namespace

// A run after its set-up: the inputs read, the model and its loop model set
// up, the records of time 0 written.
struct RunState {
  RunState(FileSet& files_, const RunOptions& options)
      : files(files_),
        ch1(files.input_fd(parameters_channel), files.file_name(parameters_channel), parameters_channel),
        p(read_parameter_records(ch1)),
        s(derive_sizes(p)),
        model(s),
        dumps(options.dumps, double(p.dt), p.nt),
        kind(*options.loop.kind),
        field(far_field_of_run(files, options.far_field)) {
    LoopInputs inputs{files, ch1, p, s, load_share(field)};
    loop = kind.build(inputs);

    set_up_model(p, model);
    const Grid& g = model.grid;
    // The dump writer's thread starts before the first stop check: from there
    // on every way out of the run, a stop included, joins it.
    if (dumps.count() > 0) {
      const int slots = options.dump_ring_slots > 0 ? options.dump_ring_slots : dump_ring_slots(g.nz, g.nr);
      dump_writer.emplace(contour_file, g.nz, g.nr, g.z, g.r, slots);
    }
    stop_if_asked(0);

    probe = probe_indices(g.nz, g.nr, g.n_grout);
    write_positions(positions_file, g.nz, g.nr, g.z, g.r);
    dump(/*last=*/false);
    write_probe_header(probes_file, g.z(probe.i1), g.z(probe.i2), g.z(probe.i3), g.r(probe.j1), g.r(probe.j2),
                       g.r(probe.j3));
    write_probe_record(probes_file, probe.i1, probe.i2, probe.i3, probe.j1, probe.j2, probe.j3, time, model.temp);

    entering_file = files.writes(result_id("entering")) ? &files.result(result_id("entering")) : nullptr;
    balance_file = files.writes(result_id("balance")) ? &files.result(result_id("balance")) : nullptr;
    wall_file = files.writes(result_id("wall")) ? &files.result(result_id("wall")) : nullptr;
    if (wall_file) {
      // The wall probes share the depths of the probe file's axial probes.
      const int depth_nodes[3] = {probe.i1, probe.i2, probe.i3};
      wall = wall_points(g, depth_nodes);
      const real depths[3] = {g.z(probe.i1), g.z(probe.i2), g.z(probe.i3)};
      write_wall_series_header(*wall_file, depths, wall.near_earth_r);
    }
    solver.emplace(g.nz, g.nr);
    if (field.line_source) far_field.emplace(field, p, g);
    run_bounds = step_bounds(model.temp, model.boundary);
  }

  // The dump of the field after step it (0: the initial field) handed to the
  // writer when the schedule asks for it. A failure of the writer, met by
  // an earlier dump, comes out here (RunError); after the last step the
  // writer is drained, so the run ends only once every dump is in the file.
  void dump(bool last) {
    if (!dump_writer) return;
    if (dumps.due(it)) {
      dump_writer->hand_over(time, model.temp);
    } else {
      dump_writer->check();
    }
    if (last) dump_writer->drain();
  }

  // Records 1 to 33; the rest follow on the same reader.
  static Parameters read_parameter_records(ValueReader& ch1) {
    Parameters p;
    read_parameters(ch1, p, check_record);
    check_storage(p, storage_limit());
    return p;
  }

  FileSet& files;
  ValueReader ch1;
  Parameters p;
  Sizes s;
  Model model;
  DumpSchedule dumps;
  const LoopKindRow& kind;
  FarFieldChoice field;  // the run's far field, its boreholes read
  std::unique_ptr<LoopModel> loop;
  ResultFile& positions_file = files.result(result_id("positions"));
  ResultFile& contour_file = files.result(result_id("contour"));
  ResultFile& probes_file = files.result(result_id("probes"));
  ResultFile& exiting_file = files.result(result_id("exiting"));
  ResultFile& cop_file = files.result(result_id("cop"));
  ResultFile& energy_file = files.result(result_id("energy"));
  ResultFile* entering_file = nullptr;
  ResultFile* balance_file = nullptr;
  ResultFile* wall_file = nullptr;  // wall_series.txt when asked for
  ProbeIndices probe{};
  WallPoints wall{};  // where wall_series.txt samples the field, when asked for
  std::optional<LineSolver> solver;
  std::optional<LineSourceFarField> far_field;  // a far field of the line-source kind, else none
  // The range every field of the run must keep, widened by each step's bounds.
  FieldBounds run_bounds{};
  real hours = static_cast<real>(s.no_hour);
  int it = 0;
  real time = 0;
  // The field dumps' writer, when the run writes any; after everything it
  // reads, so that it is joined first.
  std::optional<DumpWriter> dump_writer;
};

// The steps of a run, compiled for its coupling and whether it writes the heat balance.
class SimulationSteps {
 public:
  virtual ~SimulationSteps() = default;
  virtual void start_step() = 0;
  virtual LaneProblem problem() = 0;
  virtual int solve_alone() = 0;
  virtual void finish_step(const LaneOutcome& solved) = 0;
  virtual int step() = 0;
  virtual void run_to_end(RunStats* stats) = 0;
};

namespace {

// Whether another step follows (a run of nt <= 0 steps makes one).
bool more_steps(const RunState& r) { return r.it == 0 || r.it < r.p.nt; }

// The steps of Simulation for one coupling (loop/couplings.hpp); Balance:
// whether the step's heat balance is written.
template <class Coupling, bool Balance>
class Stepping final : public SimulationSteps {
 public:
  Stepping(RunState& r, Coupling coupling) : r_(r), coupling_(std::move(coupling)) {}

  void start_step() override {
    ++r_.it;
    r_.time = elapsed_hours(r_.it, r_.p.dt);
    coupling_.before(r_.it);
    // The field becomes the previous one without a copy: the solve reads it
    // there and writes the new field over the storage of the one before
    // (problem(), solve_alone()). The rest of the assembly, bcon, with the solve.
    std::swap(r_.model.temp_old, r_.model.temp);
  }
  LaneProblem problem() override {
    Model& m = r_.model;
    return {&*r_.solver, &m.equations, &m.temp, &m.grid.volume, &m.temp_old};
  }
  int solve_alone() override {
    Model& m = r_.model;
    m.temp = m.temp_old;
    constant_parts(m.grid.volume, m.equations, m.temp_old);
    return solve(*r_.solver, m.equations, m.temp);
  }
  void finish_step(const LaneOutcome& solved) override {
    Untimed phases;
    finish(phases, solved.pairs, &solved);
  }
  int step() override {
    Untimed phases;
    const int pairs = solve_step(phases);
    finish(phases, pairs);
    return pairs;
  }
  void run_to_end(RunStats* stats) override {
    if (!stats) return step_loop(Untimed());
    step_loop(Timed(*stats));
    if (r_.dump_writer) {
      stats->dump_full_waits = r_.dump_writer->full_waits();
      stats->dump_slots_used = r_.dump_writer->slots_used();
    }
  }

  // The steps to the run's end, phases accounted by `phases`; a StepError
  // comes out naming its step.
  template <class Phases>
  void step_loop(Phases phases) {
    try {
      do {
        finish(phases, solve_step(phases));
      } while (more_steps(r_));
    } catch (const StepError& failure) {
      throw failure.at_step(r_.it);
    }
  }

  // The step's start and its solve by the run's solver; returns the sweep pairs.
  template <class Phases>
  int solve_step(Phases& phases) {
    return phases.solver([&] {
      start_step();
      return solve_alone();
    });
  }

  // The rest of the step after the solve that took `pairs` sweep pairs (and
  // gave `lanes`, if the lanes solved it); `phases` accounts the solver and
  // record phases (see Untimed, Timed).
  template <class Phases>
  void finish(Phases& phases, int pairs, const LaneOutcome* lanes = nullptr) {
    Model& model = r_.model;
    const Grid& g = model.grid;
    const int it = r_.it;
    phases.solver([&] {
      fix_up_step(model);
      coupling_.after(it);
    });
    const FieldCheck guard = phases.solver([&] {
      if (lanes == nullptr || !lanes->ranged) {
        r_.run_bounds = widen(r_.run_bounds, step_bounds(model.temp_old, model.boundary));
        return check_field(model.temp, r_.run_bounds);
      }
      // The lanes found the interior of the step's first field, and of the field they left, which the
      // loop leaves as it is unless it moves the solved field.
      r_.run_bounds = widen(r_.run_bounds, step_bounds(lanes->entry, model.boundary));
      if constexpr (Coupling::moves_field) return check_field(model.temp, r_.run_bounds);
      return check_field(model.temp, r_.run_bounds, lanes->left);
    });
    if (!guard.sound) throw field_breakdown(guard, g);
    const real qtot_wall_heat = heat_flux(g, model.conductances, model.temp, model.qflux);
    if constexpr (Balance) {
      const HeatBalance h =
          heat_balance(model.equations, model.boundary, model.conductances, model.temp, model.temp_old);
      const real terms[] = {real(h.stored),    real(h.fluid),  real(h.far_field), real(h.other),
                            real(h.imbalance), real(h.ap_sum), real(h.radial_sum)};
      phases.records([&] { write_scientific_record(*r_.balance_file, terms, std::size(terms)); });
    }
    const ProbeIndices& probe = r_.probe;
    phases.records([&] {
      write_total_energy(r_.energy_file, qtot_wall_heat);
      r_.dump(/*last=*/!more_steps(r_));
      write_probe_record(r_.probes_file, probe.i1, probe.i2, probe.i3, probe.j1, probe.j2, probe.j3, r_.time,
                         model.temp);
    });
    const Outlet outlet = outlet_mixing_cup(model);
    const real temp_in = inlet_temperature(model);
    const LoopResult loop = r_.loop->exchange({it, r_.hours, outlet.temp_exit, outlet.capacity_rate, temp_in});
    phases.records([&] {
      write_fixed_record(r_.exiting_file, outlet.temp_exit);
      write_fixed_record(r_.cop_file, loop.cop);
      if constexpr (Coupling::records_entering) write_fixed_record(*r_.entering_file, temp_in);
    });
    if (r_.wall_file) {
      const WallSeries w = phases.solver([&] { return wall_series(model, temp_in, outlet.temp_exit, r_.wall); });
      const real temps[wall_series_values] = {temp_in,      outlet.temp_exit, w.fluid_mean,  w.fluid_volume_mean,
                                              w.wall_mean,  w.wall_at[0],     w.wall_at[1],  w.wall_at[2],
                                              w.grout_mean, w.near_earth_mean};
      phases.records([&] { write_wall_series_record(*r_.wall_file, r_.time, temps); });
    }
    phases.solver([&] {
      if (r_.far_field) r_.far_field->next_step(qtot_wall_heat, more_steps(r_), model.boundary);
      coupling_.next(loop);
    });
    phases.step_done(pairs);
    stop_if_asked(it);
  }

 private:
  RunState& r_;
  Coupling coupling_;
};

// The steps of the run r: its coupling, with or without the heat balance.
std::unique_ptr<SimulationSteps> make_steps(RunState& r) {
  std::unique_ptr<SimulationSteps> steps;
  if (r.entering_file == nullptr && r.kind.coupling != Coupling::next_inlet)
    throw std::logic_error("a loop coupled before or within the step writes the entering temperatures");
  with_coupling(r.kind.coupling, r.model, *r.solver, *r.loop, [&](auto coupling) {
    using C = decltype(coupling);
    if (r.balance_file) {
      steps = std::make_unique<Stepping<C, true>>(r, std::move(coupling));
    } else {
      steps = std::make_unique<Stepping<C, false>>(r, std::move(coupling));
    }
  });
  return steps;
}

}  // namespace

Simulation::Simulation(FileSet& files, const RunOptions& options)
    : state_(std::make_unique<RunState>(files, options)), steps_(make_steps(*state_)) {}

Simulation::~Simulation() = default;

void Simulation::run_to_end(RunStats* stats) { steps_->run_to_end(stats); }
void Simulation::start_step() { steps_->start_step(); }
LaneProblem Simulation::problem() { return steps_->problem(); }
int Simulation::solve_alone() { return steps_->solve_alone(); }
void Simulation::finish_step(const LaneOutcome& solved) { steps_->finish_step(solved); }
int Simulation::step() { return steps_->step(); }
bool Simulation::more_steps() const { return gshe::more_steps(*state_); }
int Simulation::steps_done() const { return state_->it; }
const Sizes& Simulation::sizes() const { return state_->s; }
Model& Simulation::model() { return state_->model; }
LineSolver& Simulation::solver() { return *state_->solver; }
const ProbeIndices& Simulation::probe() const { return state_->probe; }

}  // namespace gshe
