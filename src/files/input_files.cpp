/*
 * Checks the input table while compiling and prints it as tab-separated text. The checks keep a
 * bad row from building, so input_file_table can join the fields without escaping them. Both read
 * input_files directly and keep no state.
 */
#include "files/input_files.hpp"

namespace gshe {

namespace {

// Channels 1, 2, ... in row order, each key and name once, one table line each:
// checked when this compiles.
consteval bool rows_are_sound() {
  for (std::size_t i = 0; i < input_file_count; ++i) {
    const InputFileEntry& a = input_files[i];
    if (a.key.empty() || a.description.empty() || a.channel != int(i) + 1) return false;
    // An empty name must go with a file that the command line names, and only with such a file: a
    // mismatch either way fails.
    if (a.name.empty() != (a.read_by == ReadBy::loop_file || a.read_by == ReadBy::field_file)) return false;
    for (std::string_view text : {a.key, a.name, a.description}) {
      if (text.find_first_of("\t\r\n") != std::string_view::npos) return false;
    }
    for (std::size_t k = i + 1; k < input_file_count; ++k) {
      // Empty names are left out of the comparison, since loop and boreholes both have one.
      if (a.key == input_files[k].key || (!a.name.empty() && a.name == input_files[k].name)) return false;
    }
  }
  return true;
}
static_assert(rows_are_sound(), "input_files: a key or name twice, channels out of order, or a field out of range");

std::string_view read_by_name(ReadBy r) {
  switch (r) {
    case ReadBy::always: return "always";
    case ReadBy::heat_pump: return "heat_pump";
    case ReadBy::loop_file: return "loop_file";
    case ReadBy::field_file: return "field_file";
  }
  return "?";
}

}  // namespace

std::string input_file_table() {
  std::string text = "key\tname\tchannel\tread_by\tdescription\n";
  for (const InputFileEntry& f : input_files) {
    text.append(f.key).append("\t").append(f.name.empty() ? "-" : f.name);
    text.append("\t").append(std::to_string(f.channel)).append("\t").append(read_by_name(f.read_by));
    text.append("\t").append(f.description).append("\n");
  }
  return text;
}

}  // namespace gshe
