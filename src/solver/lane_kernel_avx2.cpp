// The lane kernel for AVX2 processors: this file alone is compiled with
// -mavx2 (CMakeLists.txt), and runs only where the processor reports AVX2.
#include "solver/lane_kernel.hpp"

namespace gshe {

void lane_solve_avx2(const LaneKernelData& d) { lane_solve(d); }

}  // namespace gshe
