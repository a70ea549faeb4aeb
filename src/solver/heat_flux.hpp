// The heat flowing from the tube wall into the fluid along the pipe: the wall
// heat flux at each interior axial position and its total over the pipe.
#pragma once

#include "common/equations.hpp"
#include "common/field.hpp"
#include "common/real.hpp"
#include "mesh/grid.hpp"

namespace gshe {

// Sets qflux(i), W/m2, positive from wall to fluid, for i = 2..nz-1 (entries 1
// and nz are left alone) from the coupling of the fluid node (i, n_id-1) with
// the wall node (i, n_id), and returns the total heat rate qtot_wall_heat, W,
// accumulated in order of i.
real heat_flux(const Grid& g, const Conductances& c, const Field& temp, Line& qflux);

}  // namespace gshe
