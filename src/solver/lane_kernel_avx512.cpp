// The lane kernel for AVX-512 processors: this file alone is compiled with
// -mavx512f (CMakeLists.txt), and runs only where the processor reports it.
// It serves double precision, whose eight lanes fill one 64-byte register.
#include "solver/lane_kernel.hpp"

namespace gshe {

void lane_solve_avx512(const LaneKernelData& d) { lane_solve(d); }

}  // namespace gshe
