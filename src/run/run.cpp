#include "run/run.hpp"

#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/show.hpp"
#include "files/file_set.hpp"
#include "loop/loop_kinds.hpp"
#include "output/writers.hpp"
#include "run/clock.hpp"
#include "run/simulation.hpp"
#include "solver/lane_solver.hpp"
#include "solver/solver.hpp"

namespace gshe {

namespace {

// A run asked in the other precision than this library's is refused.
bool precision_refused(const RunOptions& options) {
  if (options.precision == this_precision) return false;
  std::fprintf(stderr, "gshe: this part of the program computes in %s precision only\n",
               this_precision == Precision::double_precision ? "double" : "single");
  return true;
}

// The files of a run in `directory` (a prescribed loop's file and the far
// field's file of boreholes read there too).
std::unique_ptr<FileSet> file_set(const std::string& directory, const RunOptions& options) {
  InputSelection inputs = loop_inputs(*options.loop.kind, options.loop.file);
  if (!options.far_field.field_file.empty()) {
    inputs.read[input_row("boreholes")] = true;
    inputs.field_file = options.far_field.field_file;
  }
  return std::make_unique<FileSet>(directory, result_buffer_bytes, options.results, inputs);
}

// Writes the run header of a run whose files are open; a run whose loop is
// not the heat pump says which it is in loop_model.txt, under the same header,
// so that a reader can tell the file belongs to this run (the loop file's name
// shown escaped, as in messages, so that it stays one record).
void write_header(FileSet& files, const RunOptions& options) {
  const auto [date, time_of_day] = local_date_time();
  write_run_header(files.result(result_id("positions")), date, time_of_day);
  if (!files.writes(result_id("loop"))) return;
  ResultFile& loop_file = files.result(result_id("loop"));
  write_run_header(loop_file, date, time_of_day);
  loop_file.record(options.loop.kind->name);
  loop_file.wide_record(shown_text(options.loop.file));
}

// Opens the files of a run and writes its run header.
void begin_run(FileSet& files, const RunOptions& options) {
  files.open_files();
  write_header(files, options);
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
    begin_run(*files, options);
    Simulation(*files, options).run_to_end(stats);  // its storage is released when it returns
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

// A run of a batch: its folder's files and, while it steps, its simulation.
struct BatchMember {
  std::string folder;
  std::unique_ptr<FileSet> files;
  std::unique_ptr<Simulation> simulation;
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
    m.simulation.reset();
    m.files->close_after_error();
    m.running = false;
    ++failed;
    std::fprintf(stderr, "gshe: %s: %s\n", shown_text(m.folder).c_str(), what);
  };
  // Runs part of a member's run; an error stop ends that member alone.
  const auto guarded = [&](BatchMember& m, auto&& part) {
    try {
      part();
    } catch (const StepError& e) {
      fail(m, e.at_step(m.simulation->steps_done()).what());
    } catch (const RunError& e) {
      fail(m, e.what());
    } catch (const std::bad_alloc&) {
      fail(m, no_storage);
    }
  };

  // Every member's result files are checked against every member's files and
  // emptied before any member's inputs are read.
  std::vector<FileSet*> file_sets;
  for (std::size_t k = 0; k < folders.size(); ++k) {
    members[k].folder = folders[k];
    members[k].files = file_set(folders[k], options);
    file_sets.push_back(members[k].files.get());
  }
  const std::vector<std::exception_ptr> refused = FileSet::open_batch(file_sets);

  int nz = 0, nr = 0;  // the grid of the batch: that of its first member set up
  for (std::size_t k = 0; k < folders.size(); ++k) {
    BatchMember& m = members[k];
    m.cpu_start_time = cpu_seconds();
    guarded(m, [&] {
      if (refused[k]) std::rethrow_exception(refused[k]);
      write_header(*m.files, options);
      m.simulation = std::make_unique<Simulation>(*m.files, options);
      const int m_nz = m.simulation->sizes().nz, m_nr = m.simulation->sizes().nr;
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
          m.simulation->start_step();
          problems[n] = m.simulation->problem();
          stepping[n++] = &m;
        });
      }
      if (n == 0) break;
      if (n == 1) {
        // The last member left takes the plain solver, whose solve the lanes
        // repeat bit for bit, without sweeping seven idle lanes along.
        bool solved = false;
        guarded(*stepping[0], [&] {
          outcome[0] = {stepping[0]->simulation->solve_alone(), true, 0};
          solved = true;
        });
        if (!solved) continue;
      } else {
        lanes.solve({problems, n}, {outcome, n});
      }
      for (std::size_t k = 0; k < n; ++k) {
        BatchMember& m = *stepping[k];
        guarded(m, [&] {
          if (!outcome[k].converged) throw NotConverged(outcome[k].pairs, outcome[k].largest_change);
          m.simulation->finish_step(outcome[k]);
          if (m.simulation->more_steps()) return;
          m.simulation.reset();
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
