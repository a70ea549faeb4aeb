// The temperatures the loop fluid may take in the model.
#pragma once

#include "common/real.hpp"

namespace gshe {

// degrees C, the fluid temperatures the pipe model holds. It knows no phase
// change and constant fluid properties, so the loop must hold a liquid: water
// boils at 100 degrees C at atmospheric pressure, and the antifreeze mixtures
// of ground loops (glycols, ethanol, methanol, salt brines) freeze above about
// -40 degrees C. Entering temperatures are held to this range, from the
// parameter file and from the loop each step.
inline constexpr real entering_temp_min = -40;
inline constexpr real entering_temp_max = 100;

}  // namespace gshe
