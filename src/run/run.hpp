// A run: the whole simulation in the working directory, from opening the
// files to the run-time record (its steps: run/simulation.hpp), and a batch
// of runs stepped together. What a run may be asked to differ in: RunOptions.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "common/real.hpp"
#include "run/dump_schedule.hpp"
#include "files/result_files.hpp"
#include "loop/loop_kinds.hpp"
#include "model/far_field.hpp"

namespace gshe {

// The loop model of a run and the file it reads.
struct LoopChoice {
  const LoopKindRow* kind = &default_loop_kind();  // a row of loop_kinds(): the heat pump by default
  std::string file;  // the loop file of a kind that takes one, relative to the working directory
};

// The value type a run computes in. Every program holds the model twice, once
// for each; the library this header belongs to computes in `real`
// (this_precision) and the program hands a run in the other one to its twin.
enum class Precision {
  single_precision,  // 32-bit IEEE arithmetic: the model's own
  double_precision,  // 64-bit: for fine fluid grids, where single-precision round-off acts as a heat source
};
inline constexpr Precision this_precision = sizeof(real) == sizeof(double) ? Precision::double_precision
                                                                            : Precision::single_precision;

// How the command line asks a run to differ from the plain one. The default
// value of every field is the plain run: a run without options.
struct RunOptions {
  ResultSelection results = default_result_selection();  // the result files the run writes
  DumpRequest dumps;                                         // the field dumps of temp_contour_plots.txt
  LoopChoice loop;                                        // the far end of the loop: the heat pump by default
  Precision precision = this_precision;                  // the value type of the run (--precision)
  FarFieldChoice far_field;  // the far field: held at the undisturbed temperature by default (--far-field)
  // Slots of the ring of the dump writer (run/dump_writer.hpp); 0: sized by
  // the grid. No option sets it: the tests give a tiny ring, which fills.
  int dump_ring_slots = 0;
};

// What a run spent its time on, for the benchmark tools (the program itself
// never collects it). The wall heat flux, the loop model (with the outlet
// mixing cup and the inlet) and the set-up count in neither the solver's nor
// the records' time.
struct RunStats {
  int steps = 0;                  // time steps done
  std::int64_t sweep_pairs = 0;   // sweep pairs of the line solver over all steps
  int max_sweep_pairs = 0;        // most sweep pairs of one step
  double solver_seconds = 0;      // s, assembly, solve, boundary fix-up and next boundary sources of the steps
  double records_seconds = 0;     // s, rendering and storing of the steps' records, writes included; of the
                                  // field dumps, handing them to the dump writer (and waiting for it)
  double write_seconds = 0;       // s, handing bytes to the files (write calls), close included; the dump
                                  // writer's on its own thread, the rest within records_seconds
  std::uint64_t bytes_written = 0;  // bytes of all result files
  int dump_full_waits = 0;        // hand-overs of a field dump that found the dump writer's ring full
  int dump_slots_used = 0;        // slots of that ring the run used (each one field)
};

// Runs one simulation with the input files of `directory` and writes its
// result files there. Returns the exit status: 0 after a normal run, 3 after
// an error stop (the message is on the error stream).
// With `stats`, also measures the run. A run asked in the other precision
// than this library's is refused (exit status 3): the program hands such a run
// to the other library (run_command_line).
int run(const std::string& directory, const RunOptions& options = {}, RunStats* stats = nullptr);

// Runs the simulations of up to lane_count folders side by side, their line
// solves in the lanes of one solver (solver/lane_solver.hpp), each folder's
// result files byte for byte those of its own run(). The folders' grids must
// have the same node counts: a folder of other counts, like a member that
// fails, stops with its own error line, naming the folder, and the others go
// on. Every member's result files are opened, checked against every member's
// files and emptied before any member's inputs are read
// (FileSet::open_batch): a member whose result is another member's input,
// loop file or result is refused there, its files left as they were. Returns 0 when every member ran to its end, else 3 after a last line
// "gshe: batch: N of M members failed".
int run_batch(std::span<const std::string> folders, const RunOptions& options = {});

}  // namespace gshe
