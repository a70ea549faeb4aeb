/*
 * Checks the result table while compiling, then derives from it the open order, the default
 * selection and the printed table. Rows stand in listing order, so result_open_order maps open
 * order back to rows, while the selection stays indexed by row. Nothing here keeps state.
 */
#include "files/result_files.hpp"

namespace gshe {

namespace {

// The rows must name each file, key and channel once, number their open order
// 1, 2, ..., and keep to one table line each: checked when this compiles.
consteval bool rows_are_sound() {
  for (std::size_t i = 0; i < result_file_count; ++i) {
    const ResultFileEntry& a = result_files[i];
    if (a.key.empty() || a.name.empty() || a.description.empty()) return false;
    if (a.channel <= input_channels) return false;
    // This range and the duplicate test below make open_order a permutation of 1 to
    // result_file_count, which result_open_order needs to stay inside its array and fill it.
    if (a.open_order < 1 || a.open_order > int(result_file_count)) return false;
    for (std::string_view text : {a.key, a.name, a.description}) {
      if (text.find_first_of("\t\r\n") != std::string_view::npos) return false;
    }
    for (std::size_t k = i + 1; k < result_file_count; ++k) {
      const ResultFileEntry& b = result_files[k];
      if (a.key == b.key || a.name == b.name || a.channel == b.channel || a.open_order == b.open_order) return false;
    }
  }
  return true;
}
static_assert(rows_are_sound(), "result_files: a key, name, channel or open order twice, or a field out of range");

std::string_view written_name(Written w) {
  switch (w) {
    case Written::always: return "always";
    case Written::by_default: return "by_default";
    case Written::on_request: return "on_request";
  }
  return "?";
}

}  // namespace

std::array<ResultId, result_file_count> result_open_order() {
  std::array<ResultId, result_file_count> order{};
  for (std::size_t i = 0; i < result_file_count; ++i) {
    // For example, probes is row 2 with open_order 6, so slot 5 receives ResultId{2}.
    order[static_cast<std::size_t>(result_files[i].open_order - 1)] = ResultId{i};
  }
  return order;
}

ResultSelection default_result_selection() {
  ResultSelection selection{};
  // With the present rows the first six are true and the last four, all on_request, false.
  for (std::size_t i = 0; i < result_file_count; ++i) selection[i] = result_files[i].written != Written::on_request;
  return selection;
}

std::string result_file_table() {
  std::string text = "key\tname\tchannel\topen_order\twritten\tdescription\n";
  for (const ResultFileEntry& f : result_files) {
    text.append(f.key).append("\t").append(f.name).append("\t").append(std::to_string(f.channel));
    text.append("\t").append(std::to_string(f.open_order)).append("\t").append(written_name(f.written));
    text.append("\t").append(f.description).append("\n");
  }
  return text;
}

}  // namespace gshe
