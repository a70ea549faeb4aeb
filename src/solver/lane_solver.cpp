/*
 * Runs up to lane_count problems through one kernel call by interleaving their coefficients, so
 * that pack k holds the value of node k for every lane. The kernel is picked once, at
 * construction, from the request, the size of a pack and what the processor reports. Each solve()
 * checks the problems, prepares solvers whose coefficients changed, and copies a lane's
 * coefficients only when they differ from those the lane already holds. Temperatures and source
 * terms go to the kernel as per-lane pointers, renewed on every call.
 */
#include "solver/lane_solver.hpp"

#include <cstring>
#include <new>
#include <stdexcept>

#include "solver/lane_kernel.hpp"

namespace gshe {

namespace {

// Both factors are widened before the product, which therefore cannot overflow int.
std::size_t cells(int nz, int nr) { return static_cast<std::size_t>(nz) * static_cast<std::size_t>(nr); }

// Lane `lane` of every pack of `to` from the reals of `from`.
void gather(Pack* to, const real* from, std::size_t n, int lane) {
  for (std::size_t k = 0; k < n; ++k) to[k][lane] = from[k];
}


}  // namespace

// The alignment is passed explicitly because plain operator new guarantees less than a pack needs.
// With n = 0 the array is empty but still valid.
PackArray::PackArray(std::size_t n)
    : size_(n), data_(static_cast<Pack*>(::operator new(n * sizeof(Pack), std::align_val_t(alignof(Pack))))) {
  std::memset(static_cast<void*>(data_), 0, n * sizeof(Pack));
}

// Memory from the aligned operator new must go back through the aligned operator delete.
PackArray::~PackArray() { ::operator delete(data_, std::align_val_t(alignof(Pack))); }

// radial_ is allocated as plain packs and read as RadialPacks, so padding in the struct would
// shift every node after the first.
static_assert(sizeof(RadialPacks) == 5 * sizeof(Pack));

LaneSolver::Isa LaneSolver::pick(Kernel kernel) {
  __builtin_cpu_init();
  if (kernel == Kernel::portable) return Isa::portable;
  // Packs of eight doubles fill one AVX-512 register; without it the AVX2
  // kernel runs each pack as two 4-double halves, still a little faster than
  // the portable one (bench/README.md).
  if (kernel == Kernel::fastest && sizeof(Pack) == 64 && __builtin_cpu_supports("avx512f")) return Isa::avx512;
  // Also reached by Kernel::fastest in single precision, where a pack has 32 bytes and the AVX-512
  // test fails.
  return __builtin_cpu_supports("avx2") ? Isa::avx2 : Isa::portable;
}

// The clamps keep a grid without interior lines from turning a negative count into a huge size.
// With nz = 5 and nr = 4, radial_ gets 5 * 3 * 4 = 60 packs and axial_den_ 2 * 5 = 10.
LaneSolver::LaneSolver(int nz, int nr, Kernel kernel)
    : isa_(pick(kernel)),
      nz_(nz),
      nr_(nr),
      radial_(5 * static_cast<std::size_t>(nz > 2 ? nz - 2 : 0) * static_cast<std::size_t>(nr)),
      axial_den_(static_cast<std::size_t>(nr > 2 ? nr - 2 : 0) * static_cast<std::size_t>(nz)),
      axial_p_(axial_den_.size()),
      an_(cells(nz, nr)),
      as_(cells(nz, nr)),
      aw_(cells(nz, nr)),
      bcon_(cells(nz, nr)),
      apo_(cells(nz, nr)),
      volume_(cells(nz, nr)),
      temp_(cells(nz, nr)),
      previous_(cells(nz, nr)),
      q_(static_cast<std::size_t>(nz > nr ? nz : nr)) {}

const char* LaneSolver::kernel_name() const {
  switch (isa_) {
    case Isa::avx512: return "avx512";
    case Isa::avx2: return "avx2";
    case Isa::portable: break;
  }
  return "portable";
}

void LaneSolver::solve(std::span<const LaneProblem> problems, std::span<LaneOutcome> outcome) {
  const int lanes = static_cast<int>(problems.size());
  if (lanes < 1 || lanes > lane_count || outcome.size() < problems.size())
    throw std::logic_error("LaneSolver: between 1 and lane_count problems, one outcome each");
  const std::size_t n = cells(nz_, nr_);
  LaneKernelData d;
  d.form_bcon = problems[0].volume != nullptr;
  // Lanes without a problem repeat the last one, so that they compute on sound numbers.
  for (int lane = 0; lane < lane_count; ++lane) {
    // With three problems, lanes 3 to 7 all take problem 2.
    const LaneProblem& pr = problems[static_cast<std::size_t>(lane < lanes ? lane : lanes - 1)];
    LineSolver& s = *pr.solver;
    const Coefficients& e = *pr.equations;
    const auto other_grid = [&](const Field* f) { return f && (f->nz() != nz_ || f->nr() != nr_); };
    if (s.nz() != nz_ || s.nr() != nr_ || other_grid(pr.temp) || other_grid(pr.volume) || other_grid(pr.entry))
      throw std::logic_error("LaneSolver: a problem of another grid");
    if ((pr.volume != nullptr) != d.form_bcon)
      throw std::logic_error("LaneSolver: problems that give a volume together with problems that do not");
    // Comes before the comparison below, since prepare() raises the count that tells a lane its
    // copy is stale. Repeated lanes find their solver already prepared.
    if (lane < lanes && !s.prepared_for(e)) s.prepare(e);
    // Volumes are compared by address, which relies on their values staying fixed while the solver
    // stays prepared.
    if (gathered_[lane] != &s || gathered_count_[lane] != s.prepare_count() || gathered_volume_[lane] != pr.volume) {
      RadialPacks* radial = reinterpret_cast<RadialPacks*>(radial_.data());
      for (std::size_t k = 0; k < s.radial_.size(); ++k) {
        const LineSolver::RadialNode& from = s.radial_[k];
        RadialPacks& to = radial[k];
        to.c[lane] = from.c, to.den[lane] = from.den, to.p[lane] = from.p;
        to.ae[lane] = from.ae, to.aw[lane] = from.aw;
      }
      gather(axial_den_.data(), s.axial_den_.data(), axial_den_.size(), lane);
      gather(axial_p_.data(), s.axial_p_.data(), axial_p_.size(), lane);
      gather(an_.data(), e.an.data(), n, lane);
      gather(as_.data(), e.as.data(), n, lane);
      gather(aw_.data(), e.aw.data(), n, lane);
      if (pr.volume) {
        gather(apo_.data(), e.apo.data(), n, lane);
        gather(volume_.data(), pr.volume->data(), n, lane);
      }
      // Recorded only after the copying, so the marks describe what the lane really holds.
      gathered_[lane] = &s;
      gathered_count_[lane] = s.prepare_count();
      gathered_volume_[lane] = pr.volume;
    }
    d.bcon_of[lane] = e.bcon.data();
    d.sc_of[lane] = e.sc.data();
    d.temp_of[lane] = pr.temp->data();
    d.entry_of[lane] = pr.entry ? pr.entry->data() : pr.temp->data();
    d.max_pairs[lane] = s.max_pairs();
  }

  d.nz = nz_;
  d.nr = nr_;
  // The count of real problems, without the repeats: outcome need not have entries beyond it.
  d.lanes = lanes;
  d.radial = reinterpret_cast<const RadialPacks*>(radial_.data());
  d.axial_den = axial_den_.data();
  d.axial_p = axial_p_.data();
  d.an = an_.data();
  d.as = as_.data();
  d.aw = aw_.data();
  d.bcon = bcon_.data();
  d.apo = apo_.data();
  d.volume = volume_.data();
  d.temp = temp_.data();
  d.previous = previous_.data();
  d.q = q_.data();
  d.outcome = outcome.data();
  switch (isa_) {
    case Isa::avx512: return lane_solve_avx512(d);
    case Isa::avx2: return lane_solve_avx2(d);
    case Isa::portable: return lane_solve_portable(d);
  }
}

}  // namespace gshe
