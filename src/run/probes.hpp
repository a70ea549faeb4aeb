// The nine probe points of temp_line_plots.txt: three axial positions (a
// tenth, a half and nine tenths of the node count) times three radial rows
// (the centreline, half-way and nine tenths of the way from the first earth
// node to the far field).
#pragma once

#include "common/real.hpp"

namespace gshe {

struct ProbeIndices {
  int i1, i2, i3;  // axial node indices
  int j1, j2, j3;  // radial node indices
};

// The nearest integer to x, a value halfway between two integers going up.
int nearest(real x);

ProbeIndices probe_indices(int nz, int nr, int n_grout);

}  // namespace gshe
