#include "driver/run.hpp"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <span>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "driver/clock.hpp"
#include "driver/file_set.hpp"
#include "driver/model.hpp"
#include "driver/probes.hpp"
#include "driver/stop_signals.hpp"
#include "heatpump/heat_pump.hpp"
#include "heatpump/loop_model.hpp"
#include "heatpump/prescribed_loop.hpp"
#include "heatpump/same_step_heat_pump.hpp"
#include "input/checks.hpp"
#include "input/parameter_file.hpp"
#include "input/reader.hpp"
#include "solver/heat_balance.hpp"
#include "output/writers.hpp"
#include "solver/heat_flux.hpp"
#include "solver/lane_solver.hpp"
#include "solver/solver.hpp"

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

// How a step meets its loop model, in the parts around the solve of step it:
// before(it) ahead of the assembly, after(it) once the solved field has its
// boundary values, next(result) prepares the next step's inlet from what the
// model made of this one. records_entering: the run writes the entering
// temperature of each step.
//
// The heat pump: the next step enters at what it makes of this step's exit.
struct ExitCoupling {
  static constexpr bool records_entering = false;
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
  Model& model;
  const PrescribedLoop& loop;
  void before(int it) {
    set_inlet_temperature(model, loop.value(it));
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
  Model& model;
  const PrescribedLoop& loop;
  const InletResponse& response;
  void before(int) {}
  void after(int it) { deliver_heat_rate(model, response, loop.value(it)); }
  void next(const LoopResult&) { renew_boundary_sources(model); }
};

// The heat pump within its step: the step solved with the last entering
// temperature is moved to the one at which the heat pump, fed the fluid that
// leaves, returns it at that temperature; that one is the next step's start.
struct SameStepCoupling {
  static constexpr bool records_entering = true;
  Model& model;
  SameStepHeatPump& loop;
  const InletResponse& response;
  real hours;
  void before(int) {}
  void after(int it) {
    const FixedPoint f = loop.settle(it, hours, step_line(model, response));
    move_to_entering(model, response, static_cast<real>(f.temp_in));
  }
  void next(const LoopResult&) { renew_boundary_sources(model); }
};

// A run after its set-up: the inputs read, the model and its loop model set
// up, the records of time 0 written.
struct RunState {
  RunState(FileSet& files_, const RunOptions& options)
      : files(files_),
        ch1(files.input_fd(1), files.file_name(1), 1),
        p(read_parameter_records(ch1)),
        s(derive_sizes(p)),
        model(s),
        dumps(options.dumps, double(p.dt), p.nt),
        loop_kind(options.loop.kind) {
    if (reads_building(loop_kind)) {
      ValueReader ch2(files.input_fd(2), files.file_name(2), 2);
      ValueReader ch3(files.input_fd(3), files.file_name(3), 3);
      ValueReader ch4(files.input_fd(4), files.file_name(4), 4);
      read_building_data(ch2, ch3, ch4, ch1, s.no_hour, s.nt_peryear, model.building, p, check_record);
    } else {
      // the loop file takes the place of the building files
      ValueReader ch5(files.input_fd(loop_file_channel), files.file_name(loop_file_channel), loop_file_channel);
      loop_series = read_loop_series(ch5, loop_values(loop_kind), s.steps, s.no_hour);
      read_remaining_records(ch1, p, check_record);
    }

    set_up_model(p, model);
    stop_if_asked(0);

    const Grid& g = model.grid;
    probe = probe_indices(g.nz, g.nr, g.n_grout);
    write_positions(positions_file, g.nz, g.nr, g.z, g.r);
    if (dumps.due(it)) write_field_dump(contour_file, g.nz, g.nr, time, g.z, g.r, model.temp);
    write_probe_header(probes_file, g.z(probe.i1), g.z(probe.i2), g.z(probe.i3), g.r(probe.j1), g.r(probe.j2),
                       g.r(probe.j3));
    write_probe_record(probes_file, probe.i1, probe.i2, probe.i3, probe.j1, probe.j2, probe.j3, time, model.temp);

    entering_file = files.writes(result_id("entering")) ? &files.result(result_id("entering")) : nullptr;
    balance_file = files.writes(result_id("balance")) ? &files.result(result_id("balance")) : nullptr;
    solver.emplace(g.nz, g.nr);
    run_bounds = step_bounds(model.temp, model.boundary);
    if (loop_kind == LoopKind::heat_pump) {
      heat_pump.emplace(p, s, model.building);
      return;
    }
    if (entering_file == nullptr)
      throw std::logic_error("a loop other than the plain heat pump writes the entering temperatures");
    if (loop_kind == LoopKind::heat_pump_same_step) {
      same_step.emplace(p, s, model.building);
      response.emplace(inlet_response(model, *solver));
      return;
    }
    prescribed.emplace(loop_kind, std::move(loop_series));
    if (loop_kind == LoopKind::heat_rate) response.emplace(inlet_response(model, *solver));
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
  LoopKind loop_kind;
  std::vector<real> loop_series;  // a prescribed loop's value of every step, until the loop takes it
  ResultFile& positions_file = files.result(result_id("positions"));
  ResultFile& contour_file = files.result(result_id("contour"));
  ResultFile& probes_file = files.result(result_id("probes"));
  ResultFile& exiting_file = files.result(result_id("exiting"));
  ResultFile& cop_file = files.result(result_id("cop"));
  ResultFile& energy_file = files.result(result_id("energy"));
  ResultFile* entering_file = nullptr;
  ResultFile* balance_file = nullptr;
  ProbeIndices probe{};
  std::optional<LineSolver> solver;
  // The range every field of the run must keep, widened by each step's bounds.
  FieldBounds run_bounds{};
  std::optional<HeatPumpLoop> heat_pump;
  std::optional<SameStepHeatPump> same_step;
  std::optional<PrescribedLoop> prescribed;
  std::optional<InletResponse> response;
  real hours = static_cast<real>(s.no_hour);
  int it = 0;
  real time = 0;
};

// The steps of a run, for a caller that solves them elsewhere (a batch).
class MemberSteps {
 public:
  virtual ~MemberSteps() = default;
  virtual void start_step() = 0;
  virtual LaneProblem problem() = 0;
  virtual void finish_step(int pairs) = 0;
};

// One time step in three parts, so that the solve in the middle may be done
// by the caller: start_step() takes the coupling's part before the solve and
// assembles the step's equations, the caller solves problem(), finish() does
// the rest of the step. A StepError leaving a part (or the caller's
// NotConverged) belongs to step r.it: the caller names it (at_step).
// Balance: whether the step's heat balance is written.
template <class Coupling, bool Balance>
class Stepping final : public MemberSteps {
 public:
  Stepping(RunState& r, LoopModel& loop_model, Coupling coupling)
      : r_(r), loop_model_(loop_model), coupling_(coupling) {}

  void start_step() override {
    ++r_.it;
    r_.time = elapsed_hours(r_.it, r_.p.dt);
    coupling_.before(r_.it);
    assemble_step(r_.model);
  }
  LaneProblem problem() override { return {&*r_.solver, &r_.model.equations, &r_.model.temp}; }
  void finish_step(int pairs) override {
    Untimed phases;
    finish(phases, pairs);
  }

  // The rest of the step after the solve that took `pairs` sweep pairs;
  // `phases` accounts the solver and record phases (see Untimed, Timed).
  template <class Phases>
  void finish(Phases& phases, int pairs) {
    Model& model = r_.model;
    const Grid& g = model.grid;
    const int it = r_.it;
    phases.solver([&] {
      fix_up_step(model);
      coupling_.after(it);
    });
    const FieldCheck guard = phases.solver([&] {
      r_.run_bounds = widen(r_.run_bounds, step_bounds(model.temp_old, model.boundary));
      return check_field(model.temp, r_.run_bounds);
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
      if (r_.dumps.due(it)) write_field_dump(r_.contour_file, g.nz, g.nr, r_.time, g.z, g.r, model.temp);
      write_probe_record(r_.probes_file, probe.i1, probe.i2, probe.i3, probe.j1, probe.j2, probe.j3, r_.time,
                         model.temp);
    });
    const Outlet outlet = outlet_mixing_cup(model);
    const real temp_in = inlet_temperature(model);
    const LoopResult loop = loop_model_.exchange({it, r_.hours, outlet.temp_exit, outlet.capacity_rate, temp_in});
    phases.records([&] {
      write_fixed_record(r_.exiting_file, outlet.temp_exit);
      write_fixed_record(r_.cop_file, loop.cop);
      if constexpr (Coupling::records_entering) write_fixed_record(*r_.entering_file, temp_in);
    });
    phases.solver([&] { coupling_.next(loop); });
    phases.step_done(pairs);
    stop_if_asked(it);
  }

 private:
  RunState& r_;
  LoopModel& loop_model_;
  Coupling coupling_;
};

// Calls f(coupling, loop_model, balance) with the coupling and loop model of
// the run and balance a std::bool_constant: whether the heat balance is written.
template <class F>
void with_coupling(RunState& r, F&& f) {
  auto by_balance = [&](auto coupling, LoopModel& loop_model) {
    if (r.balance_file) {
      f(coupling, loop_model, std::true_type{});
    } else {
      f(coupling, loop_model, std::false_type{});
    }
  };
  switch (r.loop_kind) {
    case LoopKind::heat_pump: return by_balance(ExitCoupling{r.model}, *r.heat_pump);
    case LoopKind::inlet_temperature: return by_balance(InletCoupling{r.model, *r.prescribed}, *r.prescribed);
    case LoopKind::heat_rate: return by_balance(RateCoupling{r.model, *r.prescribed, *r.response}, *r.prescribed);
    case LoopKind::heat_pump_same_step:
      return by_balance(SameStepCoupling{r.model, *r.same_step, *r.response, r.hours}, *r.same_step);
  }
}

// Whether another step follows (a run of nt <= 0 steps makes one).
bool more_steps(const RunState& r) { return r.it == 0 || r.it < r.p.nt; }

void simulate(FileSet& files, const RunOptions& options, RunStats* stats) {
  RunState r(files, options);
  with_coupling(r, [&](auto coupling, LoopModel& loop_model, auto balance) {
    Stepping<decltype(coupling), decltype(balance)::value> steps(r, loop_model, coupling);
    auto step_loop = [&](auto phases) {
      try {
        do {
          const int pairs = phases.solver([&] {
            steps.start_step();
            return solve(*r.solver, r.model.equations, r.model.temp);
          });
          steps.finish(phases, pairs);
        } while (more_steps(r));
      } catch (const StepError& failure) {
        throw failure.at_step(r.it);
      }
    };
    if (stats) {
      step_loop(Timed(*stats));
    } else {
      step_loop(Untimed());
    }
  });
}

}  // namespace

namespace {

// A run asked in the other precision than this library's is refused.
bool precision_refused(const RunOptions& options) {
  if (options.precision == this_precision) return false;
  std::fprintf(stderr, "gshe: this part of the program computes in %s precision only\n",
               this_precision == Precision::double_precision ? "double" : "single");
  return true;
}

// The files of a run in `directory` (a prescribed loop's file read there too).
std::unique_ptr<FileSet> file_set(const std::string& directory, const RunOptions& options) {
  return std::make_unique<FileSet>(directory, result_buffer_bytes, options.results,
                                   InputSelection{reads_building(options.loop.kind), options.loop.file});
}

// Opens the files of a run and writes its run header.
void begin_run(FileSet& files) {
  const auto [date, time_of_day] = local_date_time();
  files.open_files();
  write_run_header(files.result(result_id("positions")), date, time_of_day);
}

// Closes a complete run. The run-time records say that the run is complete:
// they come after every other file is closed whole, and go again if
// positions.txt itself cannot be closed.
void end_run(FileSet& files, double cpu_start_time, RunStats* stats) {
  const real cpu_run_time = static_cast<real>(cpu_seconds() - cpu_start_time);
  ResultFile& positions_file = files.result(result_id("positions"));
  files.close_all_but(result_id("positions"));
  positions_file.begin_final_records();
  write_run_time(positions_file, cpu_run_time);
  files.close();
  if (stats) {
    for (const ResultFile& out : files.results()) {
      stats->write_seconds += out.write_seconds();
      stats->bytes_written += out.bytes_written();
    }
  }
}

constexpr const char* no_storage = "the storage for the fields of this grid cannot be obtained";

}  // namespace

int run(const std::string& directory, const RunOptions& options, RunStats* stats) {
  if (precision_refused(options)) return exit_error;
  const double cpu_start_time = cpu_seconds();
  const std::unique_ptr<FileSet> files = file_set(directory, options);
  try {
    begin_run(*files);
    simulate(*files, options, stats);  // its storage is released when it returns
    end_run(*files, cpu_start_time, stats);
    return 0;
  } catch (const RunError& e) {
    files->close_after_error();
    std::fprintf(stderr, "gshe: %s\n", e.what());
  } catch (const std::bad_alloc&) {
    files->close_after_error();
    std::fprintf(stderr, "gshe: %s\n", no_storage);
  }
  return exit_error;
}

namespace {

// A run of a batch: its folder's files and, while it steps, its state and steps.
struct BatchMember {
  std::string folder;
  std::unique_ptr<FileSet> files;
  std::unique_ptr<RunState> state;
  std::unique_ptr<MemberSteps> steps;
  double cpu_start_time = 0;
  bool running = false;
};

}  // namespace

int run_batch(std::span<const std::string> folders, const RunOptions& options) {
  if (precision_refused(options)) return exit_error;
  if (folders.empty() || folders.size() > std::size_t(lane_count))
    throw std::logic_error("run_batch: between 1 and lane_count folders");
  std::vector<BatchMember> members(folders.size());
  int failed = 0;
  // A member that fails stops as its run alone would, its line naming its folder.
  const auto fail = [&](BatchMember& m, const char* what) {
    m.steps.reset();
    m.state.reset();
    m.files->close_after_error();
    m.running = false;
    ++failed;
    std::fprintf(stderr, "gshe: %s: %s\n", m.folder.c_str(), what);
  };
  // Runs part of a member's run; an error stop ends that member alone.
  const auto guarded = [&](BatchMember& m, auto&& part) {
    try {
      part();
    } catch (const StepError& e) {
      fail(m, e.at_step(m.state->it).what());
    } catch (const RunError& e) {
      fail(m, e.what());
    } catch (const std::bad_alloc&) {
      fail(m, no_storage);
    }
  };

  int nz = 0, nr = 0;  // the grid of the batch: that of its first member set up
  for (std::size_t k = 0; k < folders.size(); ++k) {
    BatchMember& m = members[k];
    m.folder = folders[k];
    m.cpu_start_time = cpu_seconds();
    m.files = file_set(m.folder, options);
    guarded(m, [&] {
      begin_run(*m.files);
      m.state = std::make_unique<RunState>(*m.files, options);
      with_coupling(*m.state, [&](auto coupling, LoopModel& loop_model, auto balance) {
        m.steps = std::make_unique<Stepping<decltype(coupling), decltype(balance)::value>>(*m.state, loop_model,
                                                                                          coupling);
      });
      const int m_nz = m.state->s.nz, m_nr = m.state->s.nr;
      if (nz == 0) nz = m_nz, nr = m_nr;
      if (m_nz != nz || m_nr != nr) {
        throw RunError(std::to_string(m_nz) + " x " + std::to_string(m_nr) + " nodes, where the batch has " +
                       std::to_string(nz) + " x " + std::to_string(nr) + ": a batch holds runs of one grid size only");
      }
      m.running = true;
    });
  }

  if (nz > 0) {
    LaneSolver lanes(nz, nr);
    LaneProblem problems[lane_count];
    LaneOutcome outcome[lane_count];
    BatchMember* stepping[lane_count];
    for (;;) {
      std::size_t n = 0;
      for (BatchMember& m : members) {
        if (!m.running) continue;
        guarded(m, [&] {
          m.steps->start_step();
          problems[n] = m.steps->problem();
          stepping[n++] = &m;
        });
      }
      if (n == 0) break;
      lanes.solve({problems, n}, {outcome, n});
      for (std::size_t k = 0; k < n; ++k) {
        BatchMember& m = *stepping[k];
        guarded(m, [&] {
          if (!outcome[k].converged) throw NotConverged(outcome[k].pairs, outcome[k].largest_change);
          m.steps->finish_step(outcome[k].pairs);
          if (more_steps(*m.state)) return;
          m.steps.reset();
          m.state.reset();
          m.running = false;
          end_run(*m.files, m.cpu_start_time, nullptr);
        });
      }
    }
  }
  if (failed > 0) {
    std::fprintf(stderr, "gshe: batch: %d of %zu members failed\n", failed, members.size());
    return exit_error;
  }
  return 0;
}

}  // namespace gshe
