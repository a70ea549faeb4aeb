// The control-volume grid of the axisymmetric domain: axial and radial faces
// and nodes, node distances, face areas, volumes, and the region bounds by
// which the fluid, tube wall, grout and earth are told apart.
#pragma once

#include "common/field.hpp"
#include "common/real.hpp"
#include "input/parameters.hpp"

namespace gshe {

struct Grid {
  int nz = 0;       // axial nodes: n_cv_z + 2
  int nr = 0;       // radial nodes
  int n_id = 0;     // first tube-wall control volume; rf(n_id) = r_id
  int n_od = 0;     // first grout control volume; rf(n_od) = r_od
  int n_grout = 0;  // first earth control volume; rf(n_grout) = r_grout
  real r_id = 0;           // m, inner radius of the tube
  real r_od = 0;           // m, outer radius of the tube
  real r_grout = 0;        // m, borehole radius
  real rout_boundary = 0;  // m, far-field radius
  Line zf, z, zdif;  // m, axial faces, nodes, node distances (nz entries)
  Line rf, r, rdif;  // m, radial faces, nodes, node distances (nr entries)
  Field area_z;      // m2, axial face zf(i) of radial row j (an annulus)
  Field area_r;      // m2, radial face rf(j) over control volume i (a cylinder)
  Field volume;      // m3, control volume (i, j); 0 on boundary nodes

  Grid() = default;
  Grid(int nz_, int nr_)
      : nz(nz_), nr(nr_), zf(nz_), z(nz_), zdif(nz_), rf(nr_), r(nr_), rdif(nr_), area_z(nz_, nr_),
        area_r(nz_, nr_), volume(nz_, nr_) {}
};

// The region of radial row j, for messages: "fluid" (the axis included),
// "tube wall", "grout" or "earth" (the far field included).
const char* region_name(const Grid& g, int j);

// Builds the whole grid (g must have been constructed with its sizes). Throws
// RunError, before writing anything, for counts that leave an anchor face
// outside the radial line or on the axis face (n_cv_z, n_cv_wall, n_cv_earth,
// y_cv >= 1, n_cv_grout >= 0, n_cv_fluid >= y_cv + 1), for a near-wall layer
// not within 0 < rf_y < fluid_thickness, and for storage not matching the counts.
void build_grid(const Parameters& p, real rf_y, int y_cv, Grid& g);

}  // namespace gshe
