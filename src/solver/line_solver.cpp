// The line-by-line solver. Every stored value follows the operation order of
// the plain iteration (solve_reference): only the elimination denominators and
// recurrence factors, which depend on the fixed coefficients alone, are taken
// from prepare() instead of being formed again on every line.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "solver/solver.hpp"

namespace gshe {

namespace {

// The text of the error stops; %d is the number of sweep pairs, %.1e the largest change in K.
constexpr const char* not_converged_format =
    "the temperature field did not converge in %d sweep pairs (largest change %.1e K)";

std::string not_converged_message(int pairs, real largest_change) {
  char text[160];
  std::snprintf(text, sizeof text, not_converged_format, pairs, static_cast<double>(largest_change));
  return text;
}

bool same_bits(const Field& a, const Field& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(real)) == 0;
}

// The larger of a change and the largest so far: a plain maximum, whose
// chain of comparisons a change that is not a number leaves alone (the sweep
// notes those beside it, in `unordered`).
real larger_change(real change, real largest) { return change > largest ? change : largest; }

bool sound_row(real den, real p) { return den > real(0) && den <= std::numeric_limits<real>::max() && std::isfinite(p); }

}  // namespace

NotConverged::NotConverged(int pairs_, real largest_change_)
    : StepError(not_converged_message(pairs_, largest_change_)), pairs(pairs_), largest_change(largest_change_) {}

LineSolver::LineSolver(int nz, int nr, int max_pairs)
    : nz_(nz),
      nr_(nr),
      max_pairs_(max_pairs),
      radial_(static_cast<std::size_t>(nz > 2 ? nz - 2 : 0) * static_cast<std::size_t>(nr)),
      axial_den_(static_cast<std::size_t>(nr > 2 ? nr - 2 : 0) * static_cast<std::size_t>(nz)),
      axial_p_(axial_den_.size()),
      q_(static_cast<std::size_t>(nz > nr ? nz : nr)),
      previous_(nz, nr),
      ap_(nz, nr),
      aw_(nz, nr),
      ae_(nz, nr),
      as_(nz, nr),
      an_(nz, nr) {}

bool LineSolver::holds(const Coefficients& e) const {
  return ready_ && same_bits(e.ap.field(), ap_) && same_bits(e.aw.field(), aw_) && same_bits(e.ae.field(), ae_) &&
         same_bits(e.as.field(), as_) && same_bits(e.an.field(), an_);
}

bool LineSolver::prepared_for(const Coefficients& e) const {
  const bool same = ready_ && e.stamp() == stamp_;
#if defined(GSHE_CHECK_STAMPS) || !defined(NDEBUG)
  if (same && !holds(e))
    throw std::logic_error("LineSolver: coefficients changed under an unchanged stamp (written without fixed())");
#endif
  return same;
}

void LineSolver::prepare(const Coefficients& e) {
  if (e.ap.nz() != nz_ || e.ap.nr() != nr_) throw std::logic_error("LineSolver: coefficients of another grid");
  ap_ = e.ap.field();
  aw_ = e.aw.field();
  ae_ = e.ae.field();
  as_ = e.as.field();
  an_ = e.an.field();
  stamp_ = e.stamp();
  elimination_ = Elimination{};
  auto note = [&](bool axial, int i, int j, real den, real p) {
    if (elimination_.sound && !sound_row(den, p)) elimination_ = Elimination{false, axial, i, j, den};
  };
  // Radial line i: a = ap, b = an, c = as along j.
  for (int i = 2; i <= nz_ - 1; ++i) {
    RadialNode* line = radial_.data() + static_cast<std::size_t>(i - 2) * static_cast<std::size_t>(nr_);
    for (int j = 1; j <= nr_; ++j) {
      RadialNode& n = line[j - 1];
      n.c = e.as(i, j);
      n.ae = e.ae(i, j);
      n.aw = e.aw(i, j);
      n.den = j == 1 ? e.ap(i, j) : e.ap(i, j) - e.as(i, j) * line[j - 2].p;
      n.p = e.an(i, j) / n.den;
      note(false, i, j, n.den, n.p);
    }
  }
  // Axial line j: a = ap, b = ae, c = aw along i.
  for (int j = 2; j <= nr_ - 1; ++j) {
    real* den = axial_den_.data() + static_cast<std::size_t>(j - 2) * static_cast<std::size_t>(nz_);
    real* p = axial_p_.data() + static_cast<std::size_t>(j - 2) * static_cast<std::size_t>(nz_);
    for (int i = 1; i <= nz_; ++i) {
      den[i - 1] = i == 1 ? e.ap(i, j) : e.ap(i, j) - e.aw(i, j) * p[i - 2];
      p[i - 1] = e.ae(i, j) / den[i - 1];
      note(true, i, j, den[i - 1], p[i - 1]);
    }
  }
  ready_ = true;
  ++prepare_count_;
}

int solve(LineSolver& s, const Coefficients& e, Field& temp) {
  const int nz = s.nz_;
  const int nr = s.nr_;
  if (temp.nz() != nz || temp.nr() != nr) throw std::logic_error("solve: field of another grid");
  if (!s.prepared_for(e)) s.prepare(e);

  const std::size_t snz = static_cast<std::size_t>(nz);
  real* const t = temp.data();
  real* const prev = s.previous_.data();
  const real* const bcon = e.bcon.data();
  real* const q = s.q_.data();
  std::memcpy(prev, t, temp.size() * sizeof(real));

  for (int pairs = 1;; ++pairs) {
    // Largest change of a node over this pair. Every node that a sweep writes is
    // compared with its value at the start of the pair, which is then replaced:
    // the boundary rows j = 1, nr in the radial sweep, all of the lines
    // j = 2..nr-1 in the axial sweep (the last to write them). Corners never change.
    // Whether a change was not a number is noted beside the maximum, off its
    // chain: such a change ends the iteration after this pair.
    real largest = 0;
    bool unordered = false;
    auto weigh = [&](real change) {
      largest = larger_change(change, largest);
      unordered |= change != change;
    };
    auto settle = [&](std::size_t at, real value) {
      weigh(std::fabs(value - prev[at]));
      prev[at] = value;
    };

    // Radial sweep: line i, nodes (i, 1..nr), stride nz in the field.
    for (int i = 2; i <= nz - 1; ++i) {
      const LineSolver::RadialNode* n =
          s.radial_.data() + static_cast<std::size_t>(i - 2) * static_cast<std::size_t>(nr);
      const std::size_t base = static_cast<std::size_t>(i - 1);
      {
        const std::size_t at = base;
        const real d = (n[0].ae * t[at + 1] + n[0].aw * t[at - 1]) + bcon[at];
        q[0] = d / n[0].den;
      }
      for (int k = 1; k < nr; ++k) {
        const std::size_t at = base + static_cast<std::size_t>(k) * snz;
        const real d = (n[k].ae * t[at + 1] + n[k].aw * t[at - 1]) + bcon[at];
        q[k] = (n[k].c * q[k - 1] + d) / n[k].den;
      }
      real v = q[nr - 1];
      std::size_t at = base + static_cast<std::size_t>(nr - 1) * snz;
      t[at] = v;
      settle(at, v);
      for (int k = nr - 2; k >= 0; --k) {
        at -= snz;
        v = n[k].p * v + q[k];
        t[at] = v;
      }
      settle(base, v);
    }

    // Axial sweep: line j, nodes (1..nz, j), contiguous.
    for (int j = 2; j <= nr - 1; ++j) {
      const std::size_t off = static_cast<std::size_t>(j - 1) * snz;
      const real* const an = e.an.data() + off;
      const real* const as = e.as.data() + off;
      const real* const aw = e.aw.data() + off;
      const real* const bc = bcon + off;
      const real* const north = t + off + snz;
      const real* const south = t + off - snz;
      real* const line = t + off;
      real* const before = prev + off;
      const real* const den = s.axial_den_.data() + static_cast<std::size_t>(j - 2) * snz;
      const real* const p = s.axial_p_.data() + static_cast<std::size_t>(j - 2) * snz;
      q[0] = ((an[0] * north[0] + as[0] * south[0]) + bc[0]) / den[0];
      for (int k = 1; k < nz; ++k) {
        const real d = (an[k] * north[k] + as[k] * south[k]) + bc[k];
        q[k] = (aw[k] * q[k - 1] + d) / den[k];
      }
      real v = q[nz - 1];
      for (int k = nz - 1;; --k) {
        line[k] = v;
        weigh(std::fabs(v - before[k]));
        before[k] = v;
        if (k == 0) break;
        v = p[k - 1] * v + q[k - 1];
      }
    }

    if (unordered || !(largest > convergence_tolerance)) return pairs;
    if (pairs >= s.max_pairs_) throw NotConverged(pairs, largest);
  }
}

}  // namespace gshe
