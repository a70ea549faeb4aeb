// The result files of a run, one row each: the one list that the file set,
// the run, `gshe --list-results` (and through it the tools and the
// scripts) and the tests take the names, channels and open order from.
// A new result file is one more row here; one written only under a run
// option is a row marked on_request, which no run opens unless asked to.
#pragma once

#include <array>
#include <cstddef>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>

#include "files/input_files.hpp"

namespace gshe {

// Which runs write a file.
enum class Written {
  always,      // every run
  by_default,  // every run that no option tells to leave it out
  on_request,  // only runs that an option asks for it
};

struct ResultFileEntry {
  std::string_view key;          // short name by which the code and the tools pick the file
  std::string_view name;         // file name relative to the working directory
  int channel;                   // channel number, named with the file in every message
  int open_order;                // place among the result files when they are opened, 1 first (after the inputs)
  Written written;               // which runs write the file
  std::string_view description;  // one line: what the file holds
};

// In the order in which the README and the tools list them; they are opened
// in open_order, which the README's table of error stops depends on.
inline constexpr ResultFileEntry result_files[] = {
    {"positions", "positions.txt", 11, 1, Written::always,
     "run header, axial node positions and radial node radii, run time"},
    {"contour", "temp_contour_plots.txt", 12, 2, Written::always,
     "the whole temperature field at time 0 and after each dumped step"},
    {"probes", "temp_line_plots.txt", 24, 6, Written::always,
     "probe positions, then nine probe temperatures at time 0 and after each step"},
    {"exiting", "exiting_fluid_temp.txt", 16, 3, Written::always,
     "mixing-cup temperature of the fluid leaving the pipe, C, one record per step"},
    {"cop", "hourly_cop.txt", 17, 4, Written::always,
     "COP of the heat pump, one record per step, or one of the markers of gshe --list-cop-markers"},
    {"energy", "total_pipe_energy.txt", 18, 5, Written::always,
     "heat rate from the tube wall into the fluid, W, one record per step"},
    {"entering", "entering_fluid_temp.txt", 19, 7, Written::on_request,
     "temperature of the fluid entering the pipe, C, one record per step (with a prescribed loop or the heat pump "
     "within its step)"},
    {"balance", "energy_balance.txt", 20, 8, Written::on_request,
     "heat balance of each step, W: stored, brought by the fluid, far field, other boundaries, imbalance; "
     "sums of ap and an + as, W/K"},
    {"loop", "loop_model.txt", 21, 9, Written::on_request,
     "the run's loop kind when it is not the default heat pump: the run header, the kind's --loop name, the loop file"},
    {"wall", "wall_series.txt", 22, 10, Written::on_request,
     "the depths of the wall probes and the radius of the near earth, m, then per step its end, h, and the entering, "
     "exiting, mean (of the two) and volume-mean fluid temperatures, the borehole wall's mean along the pipe and at "
     "the three depths, the grout's volume mean and the near earth's mean along the pipe, C"},
};

inline constexpr std::size_t result_file_count = std::size(result_files);

// A result file by its row in result_files.
struct ResultId {
  std::size_t index;  // row of result_files
  const ResultFileEntry& entry() const { return result_files[index]; }
};

// The file of a key; an unknown key does not compile.
consteval ResultId result_id(std::string_view key) {
  for (std::size_t i = 0; i < result_file_count; ++i) {
    if (result_files[i].key == key) return ResultId{i};
  }
  throw std::invalid_argument("no result file has this key");
}

// The files in the order they are opened.
std::array<ResultId, result_file_count> result_open_order();

// Which result files a run writes, by row of result_files.
using ResultSelection = std::array<bool, result_file_count>;
// Every file a run without options writes: all but those on request.
ResultSelection default_result_selection();

// The table as `gshe --list-results` prints it: a header line naming the
// columns, then one line per file in table order, fields separated by tabs.
std::string result_file_table();

}  // namespace gshe
