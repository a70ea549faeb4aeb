// The lane kernel for any processor: the compiler's baseline instructions.
#include "solver/lane_kernel.hpp"

namespace gshe {

void lane_solve_portable(const LaneKernelData& d) { lane_solve(d); }

}  // namespace gshe
