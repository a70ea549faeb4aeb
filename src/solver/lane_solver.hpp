// Several solves at once: up to lane_count independent problems on grids of
// the same node counts advance together in the lanes of one vector register
// (eight single-precision members fill an AVX2 register). Every lane performs
// exactly the operations of solve() on its own problem, in the same order and
// without contraction into fused multiply-adds, so each lane's field, sweep
// pairs and largest change are bit for bit those of its own solve(). A lane
// that has converged keeps its field while the others go on sweeping.
#pragma once

#include <cstddef>
#include <span>

#include "common/equations.hpp"
#include "common/field.hpp"
#include "common/real.hpp"
#include "solver/field_guard.hpp"
#include "solver/solver.hpp"

namespace gshe {

inline constexpr int lane_count = 8;  // problems per LaneSolver::solve

// One value of each lane: GCC's vector extension, eight reals side by side
// (32 bytes in single precision, 64 in double). Its alignment is set, as the
// compiler would otherwise give it 16 bytes where AVX is not enabled and 32
// where it is, and the two kernels share its storage.
using Pack = real __attribute__((vector_size(lane_count * sizeof(real)), aligned(lane_count * sizeof(real))));

// n packs on a pack boundary, zero on creation (a std::vector of Pack would
// drop the alignment: attributes do not pass through template arguments).
class PackArray {
 public:
  explicit PackArray(std::size_t n);
  PackArray(const PackArray&) = delete;
  PackArray& operator=(const PackArray&) = delete;
  ~PackArray();
  Pack* data() { return data_; }
  const Pack* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  std::size_t size_;
  Pack* data_;
};

// One problem of a lane: the solver of its run (its prepared coefficients and
// cap), the step's equations and the field, solved in place as solve() would.
// With `volume` (the control volumes of the equations' grid, m3, fixed while
// the solver stays prepared), the lanes form bcon themselves, as
// constant_parts(*volume, equations, temp) would just before the solve, from
// sc, apo and the field on entry (the previous step's): the equations' own
// bcon is then left as it is, and read on the boundary nodes alone (which
// constant_parts leaves). The problems of one solve all give a volume or none.
// With `entry`, the first guess is read from there and the solution written
// to temp, every node of it, as if temp had held entry (none: temp is both).
struct LaneProblem {
  LineSolver* solver;
  const Coefficients* equations;
  Field* temp;
  const Field* volume = nullptr;
  const Field* entry = nullptr;
};

// What solve() gave a lane: pairs used and, for a lane that reached its cap
// of sweep pairs without converging (where solve() throws NotConverged), the
// largest change of its last pair. The lanes also pass over the interior of
// every field on entry and as they leave it, for the field guard of the
// step (a plain solve leaves `ranged` false).
struct LaneOutcome {
  int pairs = 0;
  bool converged = true;
  real largest_change = 0;  // K, with converged == false
  bool ranged = false;      // entry and left were found
  FieldBounds entry{};      // interior_bounds of the field on entry, bit for bit
  InteriorRange left{};     // interior_range of the field left, bit for bit
};

// The interleaved work storage of the lanes: the coefficients of each lane's
// solver, gathered again whenever that solver prepares anew, and the fields.
class LaneSolver {
 public:
  // fastest: in double precision the AVX-512 kernel where the processor has
  // it (eight doubles fill one of its registers), else as avx2; avx2: the
  // AVX2 kernel where the processor has it (in double precision each pack as
  // two 4-double halves), else the portable one; portable: the baseline
  // kernel always (the tests hold them to the same bits).
  enum class Kernel { fastest, avx2, portable };
  LaneSolver(int nz, int nr, Kernel kernel = Kernel::fastest);

  // Solves every problem (at most lane_count, all on the nz x nr grid of this
  // solver) and fills outcome[k] for problems[k]. Each problem's solver
  // prepares first when its coefficients changed, as solve() does; a problem
  // that does not converge keeps the field of its last pair. No allocation.
  void solve(std::span<const LaneProblem> problems, std::span<LaneOutcome> outcome);

  // Which kernel runs: "avx512", "avx2" or "portable".
  const char* kernel_name() const;

 private:
  enum class Isa { avx512, avx2, portable };
  static Isa pick(Kernel kernel);
  Isa isa_;
  int nz_, nr_;
  PackArray radial_;                // radial line i: (c, den, p, ae, aw) of node j at 5 ((i - 2) nr + (j - 1))
  PackArray axial_den_, axial_p_;   // axial line j at (j - 2) * nz + (i - 1)
  PackArray an_, as_, aw_, bcon_;   // field layout
  PackArray apo_, volume_;          // field layout, where the lanes form bcon
  PackArray temp_, previous_;       // field layout
  PackArray q_;                     // recurrence work line, max(nz, nr)
  // The solver and its prepare count whose coefficients lane k holds, and the
  // volumes it holds with them (none where the lane took bcon as given).
  const LineSolver* gathered_[lane_count] = {};
  int gathered_count_[lane_count] = {};
  const Field* gathered_volume_[lane_count] = {};
};

}  // namespace gshe
