/*
 * Renders the markers as tab-separated text and checks at compile time what that rendering relies
 * on: whole values lose nothing in the cast to long, and texts free of tabs and line breaks keep
 * each marker on one line of three columns.
 */
#include "common/cop_markers.hpp"

namespace gshe {

namespace {

// Whole numbers, each once, keys once, one table line each: checked when this compiles.
consteval bool markers_are_sound() {
  for (const CopMarker& a : cop_markers) {
    if (a.value != real(static_cast<long>(a.value)) || a.key.empty() || a.meaning.empty()) return false;
    for (std::string_view text : {a.key, a.meaning})
      if (text.find_first_of("\t\r\n") != std::string_view::npos) return false;
    // Each marker meets all the others; the address test keeps it from clashing with itself.
    for (const CopMarker& b : cop_markers)
      if (&a != &b && (a.key == b.key || a.value == b.value)) return false;
  }
  return true;
}
static_assert(markers_are_sound(), "cop_markers: a value that is not whole, or a key or value twice");

}  // namespace

std::string cop_marker_table() {
  std::string text = "key\tvalue\tmeaning\n";
  for (const CopMarker& m : cop_markers) {
    text.append(m.key).append("\t").append(std::to_string(static_cast<long>(m.value)));
    text.append("\t").append(m.meaning).append("\n");
  }
  return text;
}

}  // namespace gshe
