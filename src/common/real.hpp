// The arithmetic of the model: one real type for every quantity the model
// computes in single precision, and the model's constants of pi.
#pragma once

namespace gshe {

#ifdef GSHE_DOUBLE
using real = double;  // precision build for fine fluid grids (-DGSHE_DOUBLE=ON)
#else
using real = float;  // the system's arithmetic: 32-bit IEEE single precision
#endif

inline constexpr real pi = static_cast<real>(3.1415927f);      // single-precision pi
inline constexpr real two_pi = static_cast<real>(6.2831855f);  // single-precision 2 pi

}  // namespace gshe
