// The far field of a run: held at the undisturbed temperature (the plain
// run), or driven by the finite line source of the borehole's own heat-rate
// history and that of the other boreholes of its field (--far-field
// line-source,...). The choice as the command line gives it, its parser,
// the share of the building's loads the modelled borehole of a field
// carries, and the far field of a run built from it and the model.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "input/parameters.hpp"
#include "mesh/grid.hpp"
#include "mesh/fields.hpp"
#include "model/line_source.hpp"

namespace gshe {

inline constexpr int max_field_boreholes = 10000;  // the most boreholes a field may have
inline constexpr std::size_t max_field_file_bytes = std::size_t{16} << 20;  // the longest file of boreholes read

struct FarFieldChoice {
  bool line_source = false;  // false: the far field stays at the undisturbed temperature
  double depth = 0;          // m, from the ground surface to the top of the borehole
  bool infinite_line = false;  // source=infinite: line sources of infinite length, no ground surface
  // The field: the boreholes' positions, m; the modelled borehole is the
  // field's mean borehole. One borehole at (0, 0) when no field is given.
  std::vector<double> x{0.0};
  std::vector<double> y{0.0};
  std::string layout = "single";  // how the field was given, for the messages: "3x2 at 7.5 x 7.5 m", "file F"
  // boreholes=FILE: the file of the positions, relative to the run's folder
  // (each batch member's own); x and y hold the single borehole until the
  // run reads it (read_field_file). Empty for a rectangle or one borehole.
  std::string field_file;
  // loads=borehole: the loads file holds one borehole's loads, as a run of
  // one borehole reads it; by default a field's loads file holds the field's.
  bool loads_per_borehole = false;
};

// How many boreholes share the loads of input_building_heat_loads.txt: the
// field's count for a field of the line-source kind whose loads are the
// field's, else 1. The heat pump of such a run is one of that many equal
// units, one a borehole, each at the loop flow of input_gshe.txt and each
// meeting the step's load / real(N); the pipe, its flow and a prescribed
// loop's file stay the modelled borehole's.
int load_share(const FarFieldChoice& choice);

struct ParsedFarField {
  FarFieldChoice choice;
  std::string error;  // "" when the value is sound, else what is wrong with it
};

// The value of --far-field: "fixed", or "line-source,depth=D" followed by
// ",field=CxR,spacing=B" (C columns and R rows at B m, or ",spacing=BXxBY")
// or ",boreholes=FILE" (a file of "x y" lines in m; # starts a comment),
// which the run reads in its own folder (read_field_file); ",source=infinite"
// in place of depth= drives it by infinite line sources (no ground surface,
// no ends: what the grid's adiabatic pipe ends model), for comparisons;
// ",loads=borehole" (or the default ",loads=field") says whose loads the
// loads file holds. Each item at most once.
ParsedFarField parse_far_field(std::string_view value);

// Sets the field of a boreholes=FILE choice from the file's text (name and
// channel for the messages): one "x y" line (m) per borehole, blank lines and
// text from # on skipped. Refuses (RunError, naming the file and the line) a
// line that is not two numbers, two boreholes at one position and a file of
// no borehole.
void read_field_file(FarFieldChoice& c, std::string_view text, const std::string& name, int channel);

// How the run aggregates the heat-rate history (FarFieldHistory): blocks of 1,
// 7, 28 and 112 days of steps (a day of steps is 86400 / dt rounded, at least
// one; a block of one step is no block), a block of w seconds acting as one
// from the age max(8 w, 2 sqrt(w tau)), tau = R^2 / (4 alpha) the time at
// which the ring's pulse response peaks (R the far-field radius). The
// response bends over about t at the age t after its peak (it falls as 1 / t)
// and over t^2 / tau before it (it rises as exp(-tau / t)): a block acts once
// it is at most an eighth of the one and a quarter of the other, and its
// first moment carries the response's slope across it. The steps younger than
// the first blocks' age act one by one.
HistoryLevels far_field_aggregation(double dt, double ring_radius, double diffusivity);

// The g-function of the field of a choice at t s (t = infinity: the steady
// state) for the borehole of the records (z_length deep, buried c.depth,
// radius fluid + wall + grout thickness, in ground of the records'
// diffusivity): the field's mean borehole, every borehole carrying the same
// uniform heat rate per metre, and the borehole alone. Dimensionless: the
// mean wall temperature's rise per q'/(2 pi k). Refuses (RunError) the
// infinite line source, which has no g-function, and a field whose
// boreholes overlap (centres less than two borehole radii apart).
struct GFunction {
  double field;  // the field's: its mean borehole with every neighbour
  double alone;  // one borehole of the same depth alone
};
GFunction far_field_g_function(const FarFieldChoice& c, const Parameters& p, double t);

// The far field of a run of the line-source kind: the step response at the
// far-field radius of the grid, formed once, and the heat-rate history.
class LineSourceFarField {
 public:
  // Refuses (RunError) a field where a neighbour lies within the far-field
  // radius, which the grid would then have to hold.
  LineSourceFarField(const FarFieldChoice& choice, const Parameters& p, const Grid& g);
  // Takes the step's heat rate from the fluid into the wall (W, the pipe's
  // whole length: heat_flux's total, positive into the fluid) and sets the
  // far-field line for the next step. No allocation.
  void next_step(real wall_heat_to_fluid, bool another_step, BoundaryLines& b);

 private:
  double undisturbed_;  // degrees C
  double length_;       // m
  FarFieldHistory history_;
};

}  // namespace gshe
