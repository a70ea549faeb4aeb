// The input files of a run, one row each: the one list that the file set,
// the readers' messages, `gshe --list-inputs` (and through it the tools) and
// the loop-kind table (loop/loop_kinds.cpp: which kind reads which) take the
// names and channels from. Inputs are only ever opened read-only.
#pragma once

#include <cstddef>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>

namespace gshe {

// Which runs read an input.
enum class ReadBy {
  always,     // every run
  heat_pump,  // runs whose loop model is the heat pump (its building data)
  loop_file,  // runs whose loop kind takes a file (--loop KIND=FILE)
  field_file,  // runs whose far field names a file of boreholes (--far-field line-source,...,boreholes=FILE)
};

struct InputFileEntry {
  std::string_view key;          // short name by which the code, the loop-kind table and the tools pick the file
  std::string_view name;         // file name relative to the working directory; "" when the command line names it
  int channel;                   // channel number, named with the file in every message
  ReadBy read_by;                // which runs read the file
  std::string_view description;  // one line: what the file holds
};

// In channel order, which is the order in which they are opened.
inline constexpr InputFileEntry input_files[] = {
    {"parameters", "input_gshe.txt", 1, ReadBy::always, "the 96 records of the case (gshe --list-records)"},
    {"loads", "input_building_heat_loads.txt", 2, ReadBy::heat_pump,
     "building heat load of each hour of the year, W (> 0 heating, < 0 cooling)"},
    {"humidity", "insidehumidity.txt", 3, ReadBy::heat_pump, "indoor humidity ratio of each hour of the year, kg/kg"},
    {"drybulb", "insidedrybulb.txt", 4, ReadBy::heat_pump, "indoor dry bulb of each hour of the year, C"},
    {"loop", "", 5, ReadBy::loop_file,
     "the prescribed loop's value of each hour of the run: entering temperature, C, or heat rate, W"},
    {"boreholes", "", 6, ReadBy::field_file,
     "the boreholes of the far field's field: x y, m, one borehole a line (# starts a comment)"},
};

inline constexpr std::size_t input_file_count = std::size(input_files);

// Channels 1 to input_channels name the inputs; a result file takes any other.
inline constexpr int input_channels = int(input_file_count);

// The row of a key; an unknown key does not compile.
consteval std::size_t input_row(std::string_view key) {
  for (std::size_t i = 0; i < input_file_count; ++i) {
    if (input_files[i].key == key) return i;
  }
  throw std::invalid_argument("no input file has this key");
}
// The channel of a key.
consteval int input_channel(std::string_view key) { return input_files[input_row(key)].channel; }

inline constexpr int loop_file_channel = input_channel("loop");  // the loop file, named by the command line
inline constexpr int field_file_channel = input_channel("boreholes");  // the far field's file of boreholes, likewise

// The table as `gshe --list-inputs` prints it: a header line naming the
// columns, then one line per file in table order, fields separated by tabs
// ("-" for the name the command line gives).
std::string input_file_table();

}  // namespace gshe
