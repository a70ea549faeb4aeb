// The loop kinds a run can have, one row each: the one list that --loop
// chooses from, --help and `gshe --list-loops` print (and through it the
// tools read), and the run builds its loop model and coupling from. A new
// loop model is a class behind LoopModel, its builder and one row (in
// loop_kinds.cpp).
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "files/file_set.hpp"
#include "input/parameters.hpp"
#include "input/reader.hpp"
#include "loop/couplings.hpp"
#include "loop/loop_model.hpp"

namespace gshe {

// What a builder reads from and into, at the point of the run's set-up where
// the parameter file stands after record 33.
struct LoopInputs {
  const FileSet& files;   // the run's open inputs, by channel (files/input_files.hpp)
  ValueReader& ch1;       // the parameter file, after record 33
  Parameters& p;          // records 1 to 33 read; the builder reads the rest (read_remaining_records or with
                          // the building data)
  const Sizes& s;         // sizes of the run
  // Boreholes that share the loads file's loads (model/far_field.hpp,
  // load_share): the heat pump meets each step's load / real(N), one
  // borehole's share; 1 for a run of one borehole. A prescribed loop's file
  // is the modelled borehole's already and is never divided.
  int load_share = 1;
};

struct LoopKindRow {
  std::string_view name;         // the --loop option name
  bool file;                     // takes a file: --loop name=FILE, the input "loop"
  std::string_view reads;        // keys of files/input_files.hpp the kind reads, comma-separated, in channel order
  std::string_view records;      // keys of files/result_files.hpp the kind adds to the run's files ("" none)
  Coupling coupling;             // how it meets a step
  // Reads the kind's inputs and records 34 to 96 of the parameter file and
  // builds the model; throws RunError naming the file, record and value.
  std::unique_ptr<LoopModel> (*build)(LoopInputs& in);
  std::string_view description;  // one line for --help and --list-loops
};

// Every kind, the heat pump (the default of a run) first.
std::span<const LoopKindRow> loop_kinds();
// The kind of a run without --loop: the heat pump.
const LoopKindRow& default_loop_kind();
// The kind of an option name; nullptr for none.
const LoopKindRow* find_loop_kind(std::string_view name);

// The inputs of a run of kind (its `reads`), the loop file named `loop_file`.
InputSelection loop_inputs(const LoopKindRow& kind, const std::string& loop_file);
// Whether a kind lists a key in a comma-separated list of keys.
bool lists_key(std::string_view list, std::string_view key);

// The table as `gshe --list-loops` prints it: a header line naming the
// columns, then one line per kind, fields separated by tabs.
std::string loop_kind_table();

}  // namespace gshe
