// One run's simulation after its files are open: the inputs read, the model
// and its loop model set up, the records of time 0 written, then stepped to
// its end. run() steps it whole, run_batch() in parts with the solve of every
// member in the lanes of one solver, and the benchmarks one step at a time:
// every caller steps the same code. Writes only through the file set's
// result files; the field dumps go to a writer on a thread of its own
// (run/dump_writer.hpp), drained within the last step, so a run's steps end
// once every dump is in the dump file's sink, and a failure of the dump
// file comes out of a later step (RunError, the failed write's own message)
// or of the last one.
#pragma once

#include <memory>

#include "files/file_set.hpp"
#include "input/parameters.hpp"
#include "model/model.hpp"
#include "run/probes.hpp"
#include "run/run.hpp"
#include "solver/lane_solver.hpp"
#include "solver/solver.hpp"

namespace gshe {

struct RunState;
class SimulationSteps;

class Simulation {
 public:
  // files: open (FileSet::open_files) and its run header written. Reads the
  // inputs, sets up the model and the loop model of options.loop, writes the
  // records of time 0. Throws RunError (std::bad_alloc when the storage
  // cannot be obtained).
  Simulation(FileSet& files, const RunOptions& options);
  ~Simulation();
  Simulation(const Simulation&) = delete;
  Simulation& operator=(const Simulation&) = delete;

  // Every remaining step, each solved by the run's own solver; with stats,
  // accounts the solver and record phases there. A StepError comes out
  // naming its step.
  void run_to_end(RunStats* stats = nullptr);

  // One step in three parts, so that the solve in the middle may be done by
  // the caller (a batch): start_step() takes the loop's part before the solve
  // and assembles the step's equations but for bcon, which the solve forms:
  // the caller solves problem() in lanes (which form it: LaneProblem::volume)
  // or by solve_alone() (which forms it, then solves with the run's solver);
  // finish_step() does the rest of the step with what the solve gave (the
  // field guard takes the interior ranges the lanes found, where they did).
  // A StepError leaving a part (or the caller's NotConverged) belongs to step
  // steps_done(): the caller names it (StepError::at_step).
  void start_step();
  LaneProblem problem();
  int solve_alone();
  void finish_step(const LaneOutcome& solved);

  // One whole step with the run's own solver, as run_to_end() takes it;
  // returns its sweep pairs. StepError as for the parts.
  int step();

  // Whether another step follows (a run of nt <= 0 steps makes one).
  bool more_steps() const;
  // Steps started so far: the step that runs or ran last, 0 before the first.
  int steps_done() const;

  const Sizes& sizes() const;
  // The model and the solver as the steps leave them, for the benchmarks.
  Model& model();
  LineSolver& solver();
  const ProbeIndices& probe() const;

 private:
  std::unique_ptr<RunState> state_;
  std::unique_ptr<SimulationSteps> steps_;
};

}  // namespace gshe
