// Material and velocity fields, boundary temperatures, and their values on
// the control-volume faces.
#pragma once

#include <cstddef>
#include <vector>

#include "common/equations.hpp"
#include "common/field.hpp"
#include "mesh/grid.hpp"

namespace gshe {

// Node values, constant for the whole run.
struct Material {
  Field rho;    // kg/m3, density at node (i, j)
  Field cp;     // J/(kg K), specific heat
  Field kcond;  // W/(m K), conductivity (fluid: molecular plus turbulent)
  Field u;      // m/s, axial velocity, non-zero only in the fluid
  Field v;      // m/s, radial velocity, 0 everywhere

  Material() = default;
  Material(int nz, int nr) : rho(nz, nr), cp(nz, nr), kcond(nz, nr), u(nz, nr), v(nz, nr) {}
};

// Which nodes of a boundary line carry a prescribed temperature; entry k = 1..n.
class PrescribedLine {
 public:
  PrescribedLine() = default;
  explicit PrescribedLine(int n) : data_(static_cast<std::size_t>(n), 0) {}

  bool operator()(int k) const { return data_[static_cast<std::size_t>(k - 1)] != 0; }
  void set(int k, bool prescribed) { data_[static_cast<std::size_t>(k - 1)] = prescribed ? 1 : 0; }
  int size() const { return static_cast<int>(data_.size()); }

 private:
  std::vector<unsigned char> data_;
};

// Boundary temperatures and where they hold. A prescribed node is linked to
// its interior neighbour in the equations and takes its temperature after
// each solve; any other boundary node has zero gradient: no link, and it
// copies its neighbour. Which nodes are prescribed is fixed at set-up; a
// temperature of 0 is a temperature like any other.
struct BoundaryLines {
  Line temp_west;   // degrees C, inlet end, nodes (1, j); nr entries
  Line temp_east;   // degrees C, outlet end, nodes (nz, j); nr entries
  Line temp_south;  // degrees C, centreline, nodes (i, 1); nz entries
  Line temp_north;  // degrees C, far field, nodes (i, nr); nz entries
  PrescribedLine prescribed_west;   // nr entries: the fluid rows of the inlet
  PrescribedLine prescribed_east;   // nr entries: none (the outlet)
  PrescribedLine prescribed_south;  // nz entries: none (the axis)
  PrescribedLine prescribed_north;  // nz entries: all (the far field)

  BoundaryLines() = default;
  BoundaryLines(int nz, int nr)
      : temp_west(nr), temp_east(nr), temp_south(nz), temp_north(nz), prescribed_west(nr), prescribed_east(nr),
        prescribed_south(nz), prescribed_north(nz) {}
};

// Face values: an axial-face field holds at (i, j) the west face of node
// (i, j); a radial-face field the south face. Row i = 1 of axial-face fields
// and column j = 1 of radial-face fields belong to no face and hold 0.
struct FaceValues {
  Field kcondz, kcondr;  // W/(m K), harmonic-mean conductivity on axial / radial faces
  Field uz, vr;          // m/s, axial velocity on axial faces, radial velocity on radial faces
  Field rhoz, rhor;      // kg/m3, upstream or linear density
  Field cpz, cpr;        // J/(kg K), upstream or linear specific heat

  FaceValues() = default;
  FaceValues(int nz, int nr)
      : kcondz(nz, nr), kcondr(nz, nr), uz(nz, nr), vr(nz, nr), rhoz(nz, nr), rhor(nz, nr), cpz(nz, nr),
        cpr(nz, nr) {}
};

// Clears the nine coefficient and source fields and sets ap = 1 on every boundary node.
void initialize(Coefficients& c);

// Region-wise properties, the velocity profile, boundary temperatures, which
// boundary nodes are prescribed (the fluid inlet and the far field) and the
// boundary-node conductivities, the initial field; clears interior sc and sp.
void set_field_quantities(const Grid& g, const Parameters& p, Material& m, BoundaryLines& b, Coefficients& c,
                          Field& temp);

// Node values to face values: harmonic conductivity, linear velocity,
// upstream (or linear) density and specific heat.
void face_values(const Grid& g, const Material& m, FaceValues& f);

}  // namespace gshe
