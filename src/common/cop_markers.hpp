// The values of hourly_cop.txt that are no coefficient of performance: each
// is named once here, every writer and the table `gshe --list-cop-markers`
// prints (which the tools read) take it from here. None of them is a COP the
// heat pump can reach: its heating COP is at least 1 and every COP it
// computes is positive.
#pragma once

#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>

#include "common/real.hpp"

namespace gshe {

inline constexpr real cop_no_load = real(30);        // the heat pump had no load in the step
inline constexpr real cop_out_of_range = real(-1);   // cooling with the fluid entering the heat pump above 43.33 C
inline constexpr real cop_prescribed_loop = real(0); // the run has a prescribed loop, no heat pump

struct CopMarker {
  std::string_view key;      // short name by which the tools pick the marker
  real value;                // the record's value
  std::string_view meaning;  // one line
};

inline constexpr CopMarker cop_markers[] = {
    {"no_load", cop_no_load, "the heat pump had no building load in the step"},
    {"out_of_range", cop_out_of_range, "cooling with the fluid entering the heat pump above 43.33 C: out of range"},
    {"prescribed_loop", cop_prescribed_loop, "the run has a prescribed loop (--loop) and no heat pump"},
};

// The table as `gshe --list-cop-markers` prints it: a header line naming the
// columns, then one line per marker (its value a whole number), fields
// separated by tabs.
std::string cop_marker_table();

}  // namespace gshe
