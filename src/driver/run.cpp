#include "driver/run.hpp"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <new>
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
#include "input/checks.hpp"
#include "input/parameter_file.hpp"
#include "input/reader.hpp"
#include "solver/heat_balance.hpp"
#include "solver/heat_flux.hpp"
#include "output/writers.hpp"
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

// How a step meets its loop model: advance(it) solves step it with the
// entering temperature the model asks for, next(result) prepares the next
// step's inlet from what the model made of this one. records_entering: the
// run writes the entering temperature of each step.
//
// The heat pump: the next step enters at what it makes of this step's exit.
struct ExitCoupling {
  static constexpr bool records_entering = false;
  Model& model;
  LineSolver& solver;
  int advance(int) { return advance_field(model, solver); }
  void next(const LoopResult& r) {
    set_inlet_temperature(model, r.temp_in_next);
    renew_boundary_sources(model);
  }
};

// A prescribed entering temperature: set before the solve of its step.
struct InletCoupling {
  static constexpr bool records_entering = true;
  Model& model;
  LineSolver& solver;
  const PrescribedLoop& loop;
  int advance(int it) {
    set_inlet_temperature(model, loop.value(it));
    renew_boundary_sources(model);
    return advance_field(model, solver);
  }
  void next(const LoopResult&) {}
};

// A prescribed heat rate: the step is solved with the last entering
// temperature and moved to the one that delivers the rate; that one is the
// next step's start.
struct RateCoupling {
  static constexpr bool records_entering = true;
  Model& model;
  LineSolver& solver;
  const PrescribedLoop& loop;
  const InletResponse& response;
  int advance(int it) {
    const int pairs = advance_field(model, solver);
    deliver_heat_rate(model, response, loop.value(it));
    return pairs;
  }
  void next(const LoopResult&) { renew_boundary_sources(model); }
};

void simulate(FileSet& files, const RunOptions& options, RunStats* stats) {
  Parameters p;
  ValueReader ch1(files.input_fd(1), files.file_name(1), 1);
  read_parameters(ch1, p, check_record);
  check_storage(p, storage_limit());
  const Sizes s = derive_sizes(p);

  Model model(s);
  Grid& g = model.grid;
  const LoopKind loop_kind = options.loop.kind;
  std::vector<real> loop_series;  // a prescribed loop's value of every step
  if (loop_kind == LoopKind::heat_pump) {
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

  ResultFile& positions_file = files.result(result_id("positions"));
  ResultFile& contour_file = files.result(result_id("contour"));
  ResultFile& probes_file = files.result(result_id("probes"));
  ResultFile& exiting_file = files.result(result_id("exiting"));
  ResultFile& cop_file = files.result(result_id("cop"));
  ResultFile& energy_file = files.result(result_id("energy"));

  const DumpSchedule dumps(options.dumps, double(p.dt), p.nt);
  int it = 0;
  real time = 0;
  write_positions(positions_file, g.nz, g.nr, g.z, g.r);
  if (dumps.due(it)) write_field_dump(contour_file, g.nz, g.nr, time, g.z, g.r, model.temp);
  const ProbeIndices probe = probe_indices(g.nz, g.nr, g.n_grout);
  write_probe_header(probes_file, g.z(probe.i1), g.z(probe.i2), g.z(probe.i3), g.r(probe.j1),
               g.r(probe.j2), g.r(probe.j3));
  write_probe_record(probes_file, probe.i1, probe.i2, probe.i3, probe.j1, probe.j2, probe.j3, time,
               model.temp);

  ResultFile* entering_file = files.writes(result_id("entering")) ? &files.result(result_id("entering")) : nullptr;
  ResultFile* balance_file = files.writes(result_id("balance")) ? &files.result(result_id("balance")) : nullptr;

  LineSolver solver(g.nz, g.nr);
  const real hours = static_cast<real>(s.no_hour);
  // The range every field of the run must keep, widened by each step's bounds.
  FieldBounds run_bounds = step_bounds(model.temp, model.boundary);
  // One step, top-down; `phases` accounts the solver and record phases (see
  // Untimed, Timed), `coupling` meets the loop model (see ExitCoupling),
  // `balance` (a std::bool_constant) says whether the step's heat balance is written.
  auto step_loop = [&](auto phases, LoopModel& loop_model, auto coupling, auto balance) {
    try {
      do {
        ++it;
        time = elapsed_hours(it, p.dt);
        const int pairs = phases.solver([&] { return coupling.advance(it); });
        const FieldCheck guard = phases.solver([&] {
          run_bounds = widen(run_bounds, step_bounds(model.temp_old, model.boundary));
          return check_field(model.temp, run_bounds);
        });
        if (!guard.sound) throw field_breakdown(guard, g);
        const real qtot_wall_heat = heat_flux(g, model.conductances, model.temp, model.qflux);
        if constexpr (decltype(balance)::value) {
          const HeatBalance h =
              heat_balance(model.equations, model.boundary, model.conductances, model.temp, model.temp_old);
          const real terms[] = {real(h.stored),    real(h.fluid),  real(h.far_field), real(h.other),
                                real(h.imbalance), real(h.ap_sum), real(h.radial_sum)};
          phases.records([&] { write_scientific_record(*balance_file, terms, std::size(terms)); });
        }
        phases.records([&] {
          write_total_energy(energy_file, qtot_wall_heat);
          if (dumps.due(it)) write_field_dump(contour_file, g.nz, g.nr, time, g.z, g.r, model.temp);
          write_probe_record(probes_file, probe.i1, probe.i2, probe.i3, probe.j1, probe.j2, probe.j3, time,
                             model.temp);
        });
        const Outlet outlet = outlet_mixing_cup(model);
        const real temp_in = inlet_temperature(model);
        const LoopResult loop =
            loop_model.exchange({it, hours, outlet.temp_exit, outlet.capacity_rate, temp_in});
        phases.records([&] {
          write_fixed_record(exiting_file, outlet.temp_exit);
          write_fixed_record(cop_file, loop.cop);
          if constexpr (decltype(coupling)::records_entering) write_fixed_record(*entering_file, temp_in);
        });
        phases.solver([&] { coupling.next(loop); });
        phases.step_done(pairs);
        stop_if_asked(it);
      } while (it < p.nt);
    } catch (const StepError& failure) {
      throw failure.at_step(it);
    }
  };
  // The loop model, and the step loop for it and for the kind of accounting.
  auto run_steps = [&](LoopModel& loop_model, auto coupling) {
    auto with_balance = [&](auto phases) {
      if (balance_file) {
        step_loop(phases, loop_model, coupling, std::true_type{});
      } else {
        step_loop(phases, loop_model, coupling, std::false_type{});
      }
    };
    if (stats) {
      with_balance(Timed(*stats));
    } else {
      with_balance(Untimed());
    }
  };
  if (loop_kind == LoopKind::heat_pump) {
    HeatPumpLoop heat_pump(p, s, model.building);
    run_steps(heat_pump, ExitCoupling{model, solver});
    return;
  }
  PrescribedLoop prescribed(loop_kind, std::move(loop_series));
  if (entering_file == nullptr) throw std::logic_error("a prescribed loop writes the entering temperatures");
  if (loop_kind == LoopKind::inlet_temperature) {
    run_steps(prescribed, InletCoupling{model, solver, prescribed});
  } else {
    const InletResponse response = inlet_response(model, solver);
    run_steps(prescribed, RateCoupling{model, solver, prescribed, response});
  }
}

}  // namespace

int run(const std::string& directory, const RunOptions& options, RunStats* stats) {
  if (options.precision != this_precision) {
    std::fprintf(stderr, "gshe: this part of the program computes in %s precision only\n",
                 this_precision == Precision::double_precision ? "double" : "single");
    return exit_error;
  }
  const double cpu_start_time = cpu_seconds();
  FileSet files(directory, result_buffer_bytes, options.results,
                {options.loop.kind == LoopKind::heat_pump, options.loop.file});
  try {
    const auto [date, time_of_day] = local_date_time();
    files.open_files();
    ResultFile& positions_file = files.result(result_id("positions"));
    write_run_header(positions_file, date, time_of_day);
    simulate(files, options, stats);  // its storage is released when it returns
    const real cpu_run_time = static_cast<real>(cpu_seconds() - cpu_start_time);
    // The run-time records say that the run is complete: they come after
    // every other file is closed whole, and go again if positions.txt itself
    // cannot be closed.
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
    return 0;
  } catch (const RunError& e) {
    files.close_after_error();
    std::fprintf(stderr, "gshe: %s\n", e.what());
  } catch (const std::bad_alloc&) {
    files.close_after_error();
    std::fprintf(stderr, "gshe: the storage for the fields of this grid cannot be obtained\n");
  }
  return exit_error;
}

}  // namespace gshe
