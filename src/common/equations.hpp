// The discretised equations of the temperature field. For an interior node
//   ap T(i,j) = aw T(i-1,j) + ae T(i+1,j) + as T(i,j-1) + an T(i,j+1) + bcon,
// with the linearised source (sc + sp T) volume folded into ap and bcon.
// Boundary nodes carry ap = 1 and zero in every other field for the whole run.
#pragma once

#include "common/field.hpp"

namespace gshe {

struct Coefficients {
  Field aw;    // W/K, neighbour coefficient towards the west node (i-1, j)
  Field ae;    // W/K, towards the east node (i+1, j)
  Field as;    // W/K, towards the south node (i, j-1)
  Field an;    // W/K, towards the north node (i, j+1)
  Field ap;    // W/K, centre coefficient, rebuilt every step
  Field apo;   // W/K, heat capacity of the control volume over the time step
  Field bcon;  // W, constant part of the equation, rebuilt every step
  Field sc;    // W/m3, constant part of the linearised source
  Field sp;    // W/(m3 K), temperature coefficient of the linearised source, never positive

  Coefficients() = default;
  Coefficients(int nz, int nr)
      : aw(nz, nr), ae(nz, nr), as(nz, nr), an(nz, nr), ap(nz, nr), apo(nz, nr), bcon(nz, nr), sc(nz, nr),
        sp(nz, nr) {}
};

// Diffusion conductances and flow strengths of the faces, fixed for the run.
// (i, j) of the z fields is the face between nodes (i-1, j) and (i, j); of the
// r fields the face between (i, j-1) and (i, j). Row i = 1 and column j = 1 hold 0.
struct Conductances {
  Field dz;  // W/K, axial diffusion conductance
  Field dr;  // W/K, radial diffusion conductance
  Field fz;  // W/K, axial flow strength, positive towards increasing i
  Field fr;  // W/K, radial flow strength, positive towards increasing j

  Conductances() = default;
  Conductances(int nz, int nr) : dz(nz, nr), dr(nz, nr), fz(nz, nr), fr(nz, nr) {}
};

}  // namespace gshe
