// The far field of a run: held at the undisturbed temperature (the plain
// run), or driven by the finite line source of the borehole's own heat-rate
// history and that of the other boreholes of its field (--far-field
// line-source,...). The choice as the command line gives it, its parser,
// the share of the building's loads the modelled borehole of a field
// carries, and the far field of a run built from it and the model.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "input/parameters.hpp"
#include "mesh/grid.hpp"
#include "mesh/fields.hpp"
#include "model/line_source.hpp"

namespace gshe {

struct FarFieldChoice {
  bool line_source = false;  // false: the far field stays at the undisturbed temperature
  double depth = 0;          // m, from the ground surface to the top of the borehole
  bool infinite_line = false;  // source=infinite: line sources of infinite length, no ground surface
  // The field: the boreholes' positions, m; the modelled borehole is the
  // field's mean borehole. One borehole at (0, 0) when no field is given.
  std::vector<double> x{0.0};
  std::vector<double> y{0.0};
  std::string layout = "single";  // how the field was given, for the messages: "3x2 at 7.5 x 7.5 m", "file F"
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
// read relative to the folder gshe is started in; ",source=infinite" in
// place of depth= drives it by infinite line sources (no ground surface, no
// ends: what the grid's adiabatic pipe ends model), for comparisons;
// ",loads=borehole" (or the default ",loads=field") says whose loads the
// loads file holds.
ParsedFarField parse_far_field(std::string_view value);

// How the run aggregates the heat-rate history (FarFieldHistory): the steps
// of the last R^2/alpha (at least a week; R the far-field radius) one by
// one, since over that time the ring's response to a pulse of heat still
// rises and falls and the hour a heat rate comes at matters; then days (of
// steps; at least one step) up to a year old, then weeks (months would miss
// the seasons' swing by more than 1 mK).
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
