// Range checks of the run's settings. Each check refuses a value that would
// make the set-up or the time-step loop meaningless, with one line naming the
// file, the record, the variable, the value found and what is allowed.
#pragma once

#include <cstdint>
#include <string>

#include "common/show.hpp"
#include "files/input_files.hpp"
#include "input/parameters.hpp"

namespace gshe {

// Checks record `record` (1..96) of input_gshe.txt by its check in the record
// table (input/records.hpp), given every record before it; called right after
// the record is read, so the first fault in file order is the one reported.
// Throws RunError; other record numbers are not checked.
void check_record(int record, const Parameters& p);

// How messages name record `record` (1..96) of the parameter file:
// "input_gshe.txt (channel 1), record 31 (u_fluid)".
std::string record_place(int record);

// Storage the run needs for the sizes of p, in bytes; refused (RunError) when
// the grid has no nodes, a count overflows 32 bits or the storage exceeds
// `limit_bytes`.
std::int64_t check_storage(const Parameters& p, std::int64_t limit_bytes);

// The near-wall layer must lie inside the fluid: 0 < rf_y < fluid_thickness.
void check_near_wall(const Parameters& p, real rf_y);

// How messages name the parameter file.
inline const std::string parameter_file = std::string(input_files[input_row("parameters")].name) + " (channel " +
                                         std::to_string(input_channel("parameters")) + ")";

}  // namespace gshe
