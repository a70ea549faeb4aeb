// The lane kernel for AVX2 processors: this file alone is compiled with
// -mavx2 (CMakeLists.txt), and runs only where the processor reports AVX2.
// Single precision fills its registers with one pack; double precision runs
// each pack as two 4-double halves (lane_kernel.hpp: Part).
#include "solver/lane_kernel.hpp"

namespace gshe {

void lane_solve_avx2(const LaneKernelData& d) { lane_solve(d); }

}  // namespace gshe
