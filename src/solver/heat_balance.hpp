// The heat balance of one time step over the interior control volumes, from
// the step's equations and its new field. Summing the equation of every
// interior node, apo (T - T_old) = sum of a_nb (T_nb - T) + the boundary
// links' L (T_b - T), the terms between two interior nodes leave only the
// flow: a face between P and its downstream neighbour E contributes
// (a_P towards E - a_E towards P) (T_E - T_P) = F (T_P - T_E), and along a
// fluid row these add up to what the fluid carries from the first volume to
// the last. So the heat stored in the step equals what the fluid brings in
// (its inlet link and its flow along the rows), what the far field conducts in
// and what the other prescribed boundaries do, up to the solver's residual
// and the rounding of the field. No I/O.
#pragma once

#include "common/equations.hpp"
#include "common/field.hpp"
#include "mesh/fields.hpp"

namespace gshe {

// W, mean rates over the step, each summed in double.
struct HeatBalance {
  double stored;     // change of the heat in the interior control volumes: sum of apo (T - T_old)
  double fluid;      // brought by the fluid: the inlet links' L (T_west - T) and the flow terms of the
                     // faces between interior nodes; C (entering - exiting) for a fluid at high Peclet number
  double far_field;  // conducted in through the far-field boundary (negative: given to the ground beyond)
  double other;      // through the other prescribed boundary nodes (none in a run: the axis, the outlet and
                     // the ends of the solids prescribe nothing)
  double imbalance;  // stored - fluid - far_field - other
  double ap_sum;     // W/K, sum of ap over the interior nodes: each equation rounds within a few units
                     // of round-off of ap |T|
  double radial_sum; // W/K, sum of an + as over the interior nodes: after the solver's last sweep pair
                     // each axial line meets its equations with its north neighbours as they stood before
                     // their own line was solved, so the imbalance stays within about radial_sum times the
                     // solver's tolerance, plus the rounding
};

// temp and temp_old are the step's new and previous fields, e its equations
// (aw, ae, as, an, apo), b and c the boundary and the conductances its links
// were set up from.
HeatBalance heat_balance(const Coefficients& e, const BoundaryLines& b, const Conductances& c, const Field& temp,
                         const Field& temp_old);

}  // namespace gshe
