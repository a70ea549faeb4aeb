// The arithmetic of the model: one real type for every quantity the model
// computes, and the model's constants of pi. The program compiles the model
// twice, once with each type (CMakeLists.txt: gshe_core, gshe_core_other), and
// --precision picks one for a run.
#pragma once

namespace gshe {

#ifdef GSHE_DOUBLE
using real = double;  // for fine fluid grids, where single-precision round-off acts as a heat source
#else
using real = float;  // the system's arithmetic: 32-bit IEEE single precision
#endif

inline constexpr real pi = static_cast<real>(3.1415927f);      // single-precision pi
inline constexpr real two_pi = static_cast<real>(6.2831855f);  // single-precision 2 pi

}  // namespace gshe
