// The g-function listing of --g-function: the field's g-function (and that of
// its borehole alone) at the times asked for, for the borehole of the
// parameter file of a folder and the field of --far-field. What the case
// builder's `show` prints of a field comes from here.
#pragma once

#include <span>
#include <string>

#include "model/far_field.hpp"

namespace gshe {

// Reads records 1 to 33 of input_gshe.txt in `directory` (checked as a run
// checks them; the file is only read) and prints on the standard output a
// header line "t_s<TAB>g<TAB>g_alone", then one line per time t (s; infinity
// for the steady state) with the field's g-function and the borehole's alone
// (model/far_field.hpp: far_field_g_function), ten significant digits.
// Returns 0, or 3 after one line on the error stream naming the file and
// record or the field.
int print_g_function(const std::string& directory, std::span<const double> times, const FarFieldChoice& field);

}  // namespace gshe
