// Discretisation and solution of the temperature field: the face conductances
// and flow strengths, the hybrid weighting function, the boundary links that
// turn boundary temperatures into source terms, the assembly of the
// discretised equations, and the line-by-line solver that advances the field
// by one implicit time step.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/equations.hpp"
#include "common/error.hpp"
#include "common/field.hpp"
#include "common/real.hpp"
#include "mesh/fields.hpp"
#include "mesh/grid.hpp"

namespace gshe {

// ---------------------------------------------------------------------------
// Conductances, flow strengths and the hybrid weighting function

inline constexpr real peclet_guard = real(1e-30);  // W/K, added to a conductance before dividing by it

// Hybrid weighting: max(0, 1 - 0.5 |pe|). 1 at zero Peclet number, 0 from |pe| = 2 on.
real profile(real pe);

// Neighbour coefficient of a face of conductance d and flow strength f (W/K)
// seen from the node on the upstream side of positive flow (west or south):
// d profile(f / (d + 1e-30)) + max(f, 0). The node on the other side uses
// link_downstream, which takes max(-f, 0).
real link_upstream(real d, real f);
real link_downstream(real d, real f);

// Diffusion conductances and flow strengths of every face from the grid and
// the face values; row i = 1 and column j = 1 are set to 0.
void face_conductances(const Grid& g, const FaceValues& f, Conductances& c);

// ---------------------------------------------------------------------------
// Boundary treatment

// The link (W/K) of a boundary face to its interior neighbour: the neighbour
// coefficient of the face where the boundary node is prescribed, 0 where it
// is not. South and north take the axial position i, west and east the
// radial row j.
real south_link(const BoundaryLines& b, const Conductances& c, int i);
real north_link(const BoundaryLines& b, const Conductances& c, int i);
real west_link(const BoundaryLines& b, const Conductances& c, int j);
real east_link(const BoundaryLines& b, const Conductances& c, int j);

// The link of every boundary face as the functions above give it, formed
// once: which nodes are prescribed and the conductances are fixed for a run.
struct BoundaryLinks {
  Line south, north;  // W/K, by axial position i (entries 2..nz-1 used)
  Line west, east;    // W/K, by radial row j (entries 2..nr-1 used)
};
BoundaryLinks boundary_links(const BoundaryLines& b, const Conductances& c);

// Adds the link of every prescribed boundary node to sc and sp of its interior
// neighbour: sc += L T_boundary / volume, sp -= L / volume. A node that
// prescribes nothing (zero gradient) has no link. sc and sp must have been
// cleared by the caller; a second call without clearing doubles every link.
void boundary_setup(const BoundaryLines& b, const Field& volume, const Conductances& c, Coefficients& e);
// The sc half of boundary_setup anew, with the links formed beforehand: the
// part that follows the boundary temperatures (sp holds the links and volumes
// alone, fixed for a run). Only the nodes beside the boundary take boundary
// sources: sc of those is cleared first and set as boundary_setup adds it
// to a cleared sc; the other nodes of sc are left as they are (0 in a run).
void boundary_sources(const BoundaryLines& b, const Field& volume, const BoundaryLinks& links, Coefficients& e);

// Writes the boundary nodes of temp after a solve: the prescribed temperature
// where the node is prescribed (0 C included), otherwise a copy of the
// interior neighbour; then each corner copies the west or east boundary node beside it.
void boundary_fixup(const BoundaryLines& b, Field& temp);

// ---------------------------------------------------------------------------
// Coefficient assembly

// The neighbour coefficients aw, ae, as, an and the transient coefficient apo
// of every interior node; a coefficient towards a boundary node is left as it
// is (0 after initialize). dt in s. Grids with a single interior line in one
// direction are taken as they come: both end coefficients of that line are set.
void assemble_fixed_coefficients(real dt, const Material& m, const Field& volume, const Conductances& c, Coefficients& e);

// ap and bcon of every interior node from the neighbour coefficients, the
// source terms and the temperatures of the previous step.
void combine_coefficients(const Field& volume, Coefficients& e, const Field& temp_old);
// The bcon half alone: sc volume + apo temp_old (ap, from the neighbour
// coefficients, apo and sp, does not follow the temperatures).
void constant_parts(const Field& volume, Coefficients& e, const Field& temp_old);

// ---------------------------------------------------------------------------
// Line-by-line solver

inline constexpr real convergence_tolerance = real(1e-6);  // K, largest change of a node over a sweep pair
// Sweep pairs after which solve gives up. Hourly steps on a 100 m pipe take 2 to
// 4 pairs, warm steps (above 16 degrees C, where only an unchanged iterate passes
// the test) included; week-long steps on short, finely divided pipes a few
// hundred. The cap only stops a field that keeps changing.
inline constexpr int max_sweep_pairs = 20000;

// The field kept changing for the whole allowed number of sweep pairs.
// The step loop names the step (StepError::at_step).
class NotConverged : public StepError {
 public:
  NotConverged(int pairs, real largest_change);

  int pairs;            // sweep pairs done
  real largest_change;  // K, largest change of a node in the last pair
};

// Work storage of the line solver and everything in it that stays the same
// during a run. The centre and neighbour coefficients do not change from step
// to step (the boundary sources depend only on the fixed links and volumes),
// so the elimination denominators and the recurrence factors p of every line
// are computed once, in prepare(). solve() compares the stamp of the fixed
// coefficients with the one prepared for and prepares again when it differs:
// every write of those coefficients renews their stamp (Coefficients::fixed),
// so its results never depend on a stale set. Builds with GSHE_CHECK_STAMPS
// (the sanitizer build) or without NDEBUG also compare the values themselves
// wherever the stamps agree, and stop (std::logic_error) should they differ.
class LineSolver {
 public:
  LineSolver(int nz, int nr, int max_pairs = max_sweep_pairs);

  // The first row, in the order prepare() eliminates them, whose elimination
  // denominator is not a positive finite number or whose recurrence factor p
  // is not finite. Diagonal dominance keeps every denominator positive and p
  // between 0 and 1; a denominator that cancels to 0 (or below) in rounding
  // leaves the line without a solution.
  struct Elimination {
    bool sound = true;   // every denominator positive and finite, every p finite
    bool axial = false;  // the faulty row lies on an axial line (else a radial one)
    int i = 0, j = 0;    // its node
    real den = 0;        // W/K, its denominator
  };

  // Takes the centre and neighbour coefficients of e (bcon is read by solve).
  void prepare(const Coefficients& e);
  // True when e's fixed coefficients carry the stamp prepared for.
  bool prepared_for(const Coefficients& e) const;
  // True when e holds, bit for bit, the centre and neighbour coefficients
  // prepared for: what the stamp stands for, compared value by value.
  bool holds(const Coefficients& e) const;
  // What the last prepare() found.
  const Elimination& elimination() const { return elimination_; }

  int nz() const { return nz_; }
  int nr() const { return nr_; }
  int max_pairs() const { return max_pairs_; }
  int prepare_count() const { return prepare_count_; }  // how often prepare() ran

 private:
  friend int solve(LineSolver& s, const Coefficients& e, Field& temp);
  friend class LaneSolver;  // gathers the prepared lines into its lanes

  // One node of a radial line, the line's coefficients side by side.
  struct RadialNode {
    real c;    // coefficient towards j - 1 (as)
    real den;  // elimination denominator
    real p;    // recurrence factor
    real ae;   // W/K, towards (i + 1, j)
    real aw;   // W/K, towards (i - 1, j)
  };

  int nz_ = 0;
  int nr_ = 0;
  int max_pairs_ = 0;
  int prepare_count_ = 0;
  bool ready_ = false;
  std::uint64_t stamp_ = 0;  // of the coefficients prepared for
  Elimination elimination_;
  std::vector<RadialNode> radial_;  // radial line i at (i - 2) * nr + (j - 1), i = 2..nz-1
  std::vector<real> axial_den_;     // axial line j at (j - 2) * nz + (i - 1), j = 2..nr-1
  std::vector<real> axial_p_;       // same layout
  std::vector<real> q_;             // recurrence work line, max(nz, nr)
  Field previous_;                  // the field at the start of the current sweep pair
  Field ap_, aw_, ae_, as_, an_;    // the coefficients prepared for
};

// Solves the discretised equations for temp in place (temp on entry is the
// first guess) by pairs of sweeps: radial lines i = 2..nz-1, then axial lines
// j = 2..nr-1, each line by tdma with the newest values of its neighbours,
// until no node changes by more than 1e-6 K over a pair. Returns the pairs
// used; throws NotConverged after s.max_pairs() pairs. A node that is no
// longer a number ends the iteration at once (the field guard of the caller
// reports it). Non-corner boundary nodes come back 0, corners unchanged. No allocation.
int solve(LineSolver& s, const Coefficients& e, Field& temp);

// One line a(k) T(k) = b(k) T(k+1) + c(k) T(k-1) + d(k), k = 1..nzr, by
// forward elimination and back substitution. idir = 1: the axial line j,
// nodes (1..nzr, j); otherwise the radial line i, nodes (i, 1..nzr).
void tdma(int idir, int i, int j, int nzr, const Line& a, const Line& b, const Line& c, const Line& d, Field& temp);

// The iteration of solve written plainly, obtaining its work storage on every
// call: the reference the fast solver is checked against.
int solve_reference(const Coefficients& e, Field& temp, int max_pairs = max_sweep_pairs);

}  // namespace gshe
