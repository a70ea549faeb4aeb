// The tridiagonal line solve and the line-by-line iteration: known solutions,
// the boundary and corner nodes, the fast solver against the plain iteration,
// and the stop after the cap on sweep pairs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "pipe_setup.hpp"
#include "random_system.hpp"
#include "solver/solver.hpp"

namespace gshe {
namespace {

using solver_fixture::Pipe;
using solver_fixture::pipe_case;
using solver_fixture::random_equations;
using solver_fixture::random_field;
using solver_fixture::same_bits;

Line line_of(const std::vector<double>& v) {
  Line l(static_cast<int>(v.size()));
  for (int k = 1; k <= l.size(); ++k) l(k) = static_cast<real>(v[static_cast<std::size_t>(k - 1)]);
  return l;
}

// Lines with a chosen solution T: d(k) = a T(k) - b T(k+1) - c T(k-1), formed in
// double from values that make every d exact in single precision.
TEST(Tdma, LinesWithKnownSolutions) {
  struct Case {
    std::vector<double> a, b, c, t;
    const char* why;
  } cases[] = {
      {{1, 4, 4, 4, 1}, {0, 1, 1, 1, 0}, {0, 1, 1, 1, 0}, {1, 2, 3, 4, 5}, "symmetric, fixed ends"},
      {{1, 3, 5, 2, 1}, {0, 0.5, 2, 1, 0}, {0, 2, 1, 0.25, 0}, {0, -1.5, 2.25, 8, 0}, "unsymmetric, zero ends"},
      {{2, 3, 5, 8}, {1, 1, 2, 0}, {0, 1, 1, 3}, {3, -2, 0.5, 1}, "no boundary rows"},
      {{1, 4, 8, 1}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0.75, -0.375, 0}, "no neighbours: T = d / a"},
      {{2}, {0}, {0}, {3}, "a line of one node"},
  };
  for (const Case& c : cases) {
    const int n = static_cast<int>(c.t.size());
    std::vector<double> d(c.t.size());
    for (int k = 0; k < n; ++k) {
      d[k] = c.a[k] * c.t[k];
      if (k + 1 < n) d[k] -= c.b[k] * c.t[k + 1];
      if (k > 0) d[k] -= c.c[k] * c.t[k - 1];
    }
    const Line a = line_of(c.a), b = line_of(c.b), cc = line_of(c.c), dd = line_of(d);
    for (int idir : {1, 2}) {
      // The line sits inside a larger field whose other nodes must stay untouched.
      Field temp(n + 2, n + 2);
      temp.fill(-99);
      tdma(idir, 2, 3, n, a, b, cc, dd, temp);
      for (int i = 1; i <= n + 2; ++i) {
        for (int j = 1; j <= n + 2; ++j) {
          const bool on_line = idir == 1 ? (j == 3 && i <= n) : (i == 2 && j <= n);
          if (!on_line) {
            EXPECT_EQ(temp(i, j), -99) << c.why << " idir " << idir;
            continue;
          }
          const int k = idir == 1 ? i : j;
          EXPECT_NEAR(temp(i, j), c.t[k - 1], 1e-6 * (1 + std::fabs(c.t[k - 1]))) << c.why << " k " << k;
        }
      }
    }
  }
}

// The outcome of one solve: pairs used, or the pairs and change of a stop.
struct Outcome {
  int pairs = 0;
  bool stopped = false;
  real largest_change = 0;
};

template <class Solve>
Outcome run(Solve&& solve_it) {
  Outcome o;
  try {
    o.pairs = solve_it();
  } catch (const NotConverged& e) {
    o.pairs = e.pairs;
    o.stopped = true;
    o.largest_change = e.largest_change;
  }
  return o;
}

void expect_same_as_reference(const Coefficients& e, const Field& start, LineSolver& s, const std::string& what) {
  Field fast = start, plain = start;
  const Outcome f = run([&] { return solve(s, e, fast); });
  const Outcome r = run([&] { return solve_reference(e, plain, s.max_pairs()); });
  EXPECT_EQ(f.pairs, r.pairs) << what;
  EXPECT_EQ(f.stopped, r.stopped) << what;
  EXPECT_EQ(f.largest_change, r.largest_change) << what;
  EXPECT_TRUE(same_bits(fast, plain)) << what;
}

TEST(Solve, BitIdenticalToThePlainIterationOnRandomSystems) {
  struct Case {
    int nz, nr;
    bool invariant;
    const char* why;
  } cases[] = {
      {3, 3, true, "one interior node"},
      {4, 7, true, "two radial lines"},
      {9, 5, true, "longer axially"},
      {32, 45, true, "the size of a real pipe"},
      {3, 3, false, "coupled boundary rows: the ends of every line take part"},
      {6, 11, false, "coupled boundary rows, corners read by the end lines"},
      {17, 8, false, "coupled, longer axially"},
  };
  std::mt19937 rng(20240611);
  for (const Case& c : cases) {
    for (int trial = 0; trial < 4; ++trial) {
      const Coefficients e = random_equations(c.nz, c.nr, c.invariant, rng);
      const Field start = random_field(c.nz, c.nr, rng);
      LineSolver s(c.nz, c.nr, 3000);
      expect_same_as_reference(e, start, s, std::string(c.why) + ", trial " + std::to_string(trial));
    }
  }
}

TEST(Solve, BitIdenticalToThePlainIterationOnAPipe) {
  struct Case {
    real t_earth, t_in;
    const char* why;
  } cases[] = {{10, 4, "heating"}, {20, 28, "cooling, every temperature above 16"}};
  for (const Case& c : cases) {
    Parameters design = pipe_case();
    design.temp_earth_initial = c.t_earth;
    design.temp_fluid_in = c.t_in;
    Pipe p(design);
    LineSolver s(p.nz(), p.nr());
    for (int it = 1; it <= 6; ++it) {
      p.assemble_step();
      expect_same_as_reference(p.e, p.temp, s, std::string(c.why) + ", step " + std::to_string(it));
      solve(s, p.e, p.temp);
      boundary_fixup(p.b, p.temp);
      p.set_inlet(p.temp(p.nz(), 2) + (c.t_in - c.t_earth) / 2);
    }
    EXPECT_EQ(s.prepare_count(), 1) << c.why;
  }
}

// Equations whose solution is a chosen field: interior values in [0, 1), 0 on
// the non-corner boundary nodes, and corners that no equation reads.
struct KnownSolution {
  Coefficients e;
  Field solution;
  KnownSolution(int nz, int nr, std::mt19937& rng) : e(random_equations(nz, nr, true, rng)), solution(nz, nr) {
    std::uniform_real_distribution<double> unit(0, 1);
    for (int j = 2; j <= nr - 1; ++j)
      for (int i = 2; i <= nz - 1; ++i) solution(i, j) = static_cast<real>(unit(rng));
    solution(1, 1) = 42, solution(nz, 1) = 43, solution(1, nr) = 44, solution(nz, nr) = 45;
    for (int j = 2; j <= nr - 1; ++j) {
      for (int i = 2; i <= nz - 1; ++i) {
        const Field& t = solution;
        e.bcon(i, j) = static_cast<real>(double(e.ap(i, j)) * t(i, j) - double(e.aw(i, j)) * t(i - 1, j) -
                                         double(e.ae(i, j)) * t(i + 1, j) - double(e.as(i, j)) * t(i, j - 1) -
                                         double(e.an(i, j)) * t(i, j + 1));
      }
    }
  }
};

bool corner(const Field& f, int i, int j) { return (i == 1 || i == f.nz()) && (j == 1 || j == f.nr()); }
bool edge(const Field& f, int i, int j) { return i == 1 || i == f.nz() || j == 1 || j == f.nr(); }

TEST(Solve, ReachesTheKnownSolutionWithZeroBoundaryAndUntouchedCorners) {
  struct Case {
    real boundary_entry;
    int min_pairs, max_pairs;
    const char* why;
  } cases[] = {
      {0, 1, 1, "entering as the solution: one pair changes nothing"},
      {5, 2, 1000, "boundary nodes entering at 5 are set to 0, so the first pair fails the test"},
  };
  std::mt19937 rng(7);
  for (const Case& c : cases) {
    const KnownSolution k(12, 9, rng);
    Field temp = k.solution;
    for (int j = 1; j <= temp.nr(); ++j)
      for (int i = 1; i <= temp.nz(); ++i)
        if (edge(temp, i, j) && !corner(temp, i, j)) temp(i, j) = c.boundary_entry;
    LineSolver s(temp.nz(), temp.nr());
    const int pairs = solve(s, k.e, temp);
    EXPECT_GE(pairs, c.min_pairs) << c.why;
    EXPECT_LE(pairs, c.max_pairs) << c.why;
    for (int j = 1; j <= temp.nr(); ++j) {
      for (int i = 1; i <= temp.nz(); ++i) {
        if (corner(temp, i, j))
          EXPECT_EQ(temp(i, j), k.solution(i, j)) << c.why << ": corner " << i << "," << j;
        else if (edge(temp, i, j))
          EXPECT_EQ(temp(i, j), 0) << c.why << ": boundary " << i << "," << j;
        else
          EXPECT_NEAR(temp(i, j), k.solution(i, j), 1e-5) << c.why << ": node " << i << "," << j;
      }
    }
  }
}

// The iteration carries nothing but the field from one pair to the next, so the
// field a stop after k pairs leaves is the field after pair k, and the change it
// reports can be checked against the stop one pair earlier.
TEST(Solve, StopsAtTheCapWithPairsAndLargestChange) {
  std::mt19937 rng(11);
  const KnownSolution k(8, 6, rng);
  const Field start(8, 6);  // all 0, far from the solution: needs more pairs than any cap here
  Field previous = start;
  for (int cap = 1; cap <= 3; ++cap) {
    LineSolver s(8, 6, cap);
    Field temp = start;
    try {
      solve(s, k.e, temp);
      ADD_FAILURE() << "no stop with a cap of " << cap;
    } catch (const NotConverged& e) {
      EXPECT_EQ(e.pairs, cap);
      double largest = 0;
      for (int j = 1; j <= temp.nr(); ++j)
        for (int i = 1; i <= temp.nz(); ++i)
          largest = std::fmax(largest, std::fabs(double(temp(i, j)) - double(previous(i, j))));
      EXPECT_EQ(e.largest_change, static_cast<real>(largest)) << "cap " << cap;
      EXPECT_GT(e.largest_change, convergence_tolerance) << "cap " << cap;
    }
    expect_same_as_reference(k.e, start, s, "cap " + std::to_string(cap));
    previous = temp;
  }
}

TEST(NotConverged, MessageNamesTheStep) {
  const NotConverged e(20000, real(3.1e-5));
  EXPECT_STREQ(e.what(), "the temperature field did not converge in 20000 sweep pairs (largest change 3.1e-05 K)");
  EXPECT_STREQ(e.at_step(1234).what(),
               "step 1234: the temperature field did not converge in 20000 sweep pairs (largest change 3.1e-05 K)");
}

// The solver knows its prepared lines fit by the stamp of the fixed
// coefficients; every way of changing them renews it, and wherever the
// stamps agree the values do (holds: the comparison value by value).
TEST(LineSolver, PreparesAgainWhenTheCoefficientsChange) {
  std::mt19937 rng(3);
  Coefficients e = random_equations(7, 6, true, rng);
  const Field start = random_field(7, 6, rng);
  LineSolver s(7, 6);
  const auto expect_prepares = [&](const Coefficients& c, int count, const char* what) {
    expect_same_as_reference(c, start, s, what);
    EXPECT_EQ(s.prepare_count(), count) << what;
    EXPECT_TRUE(s.prepared_for(c) && s.holds(c)) << what;
  };
  expect_prepares(e, 1, "first");
  expect_prepares(e, 1, "unchanged");
  e.fixed().ap(3, 4) = e.ap(3, 4) * 2;
  EXPECT_FALSE(s.prepared_for(e) || s.holds(e));
  expect_prepares(e, 2, "a centre coefficient changed");
  e.fixed().an(5, 2) = e.an(5, 2) / 2;
  expect_prepares(e, 3, "a neighbour coefficient changed");
  e.fixed();
  EXPECT_FALSE(s.prepared_for(e));
  EXPECT_TRUE(s.holds(e));
  expect_prepares(e, 4, "written back as it was: the stamp cannot tell, the solver prepares again");

  // A copy holds the same values under the same stamp; a change of the copy
  // leaves the original's stamp as it was.
  Coefficients copy = e;
  EXPECT_TRUE(s.prepared_for(copy) && s.holds(copy));
  copy.fixed().aw(4, 3) = copy.aw(4, 3) + 1;
  EXPECT_FALSE(s.prepared_for(copy) || s.holds(copy));
  EXPECT_TRUE(s.prepared_for(e));
  // Moved, the values keep their stamp and the emptied set gets another.
  Coefficients moved = std::move(e);
  EXPECT_TRUE(s.prepared_for(moved) && s.holds(moved));
  EXPECT_FALSE(s.prepared_for(e));  // NOLINT(bugprone-use-after-move): a moved-from set is never taken as prepared
  expect_prepares(moved, 4, "the moved set");
  // Fresh coefficients of the same values are another set.
  const Coefficients again = random_equations(7, 6, true, rng);
  EXPECT_FALSE(s.prepared_for(again));
}

// A node that is no longer a number ends the iteration at once, in the fast
// solver as in the plain one, and stays in the field for the caller's guard
// to find; counting it as converged or unchanged would go unnoticed. The
// largest change leaves such a change out: the pair's other nodes may still
// change by more than the tolerance (a NaN that only the last radial line
// meets leaves the boundary rows of the lines before it with plain numbers).
TEST(Solve, ANodeThatIsNotANumberEndsTheIteration) {
  const real nan = std::numeric_limits<real>::quiet_NaN();
  std::mt19937 rng(5);
  const KnownSolution k(9, 7, rng);
  {
    Field start(9, 7);
    start(4, 3) = nan;
    LineSolver s(9, 7);
    Field temp = start;
    EXPECT_EQ(solve(s, k.e, temp), 1);
    EXPECT_TRUE(std::isnan(temp(4, 3)));
    expect_same_as_reference(k.e, start, s, "a NaN in the first guess");
  }
  {
    Coefficients e = k.e;
    e.bcon(8, 6) = nan;
    const Field start = random_field(9, 7, rng);
    LineSolver s(9, 7);
    Field temp = start;
    EXPECT_EQ(solve(s, e, temp), 1);
    EXPECT_TRUE(std::isnan(temp(8, 6)));
    EXPECT_FALSE(std::isnan(temp(2, 1)));
    EXPECT_GT(std::fabs(temp(2, 1) - start(2, 1)), convergence_tolerance);
    expect_same_as_reference(e, start, s, "a NaN in the last radial line, other nodes changing");
  }
}

// prepare() reports the first row whose denominator is not positive: here an
// axial line whose centre coefficient equals its west neighbour's pull, so
// that the denominator cancels to exactly 0 (and p becomes infinite).
TEST(LineSolver, ReportsADenominatorThatCancels) {
  std::mt19937 rng(9);
  Coefficients e = random_equations(6, 5, true, rng);
  LineSolver s(6, 5);
  s.prepare(e);
  EXPECT_TRUE(s.elimination().sound);
  // Row i = 3 of the axial line j = 3: den = ap(3, 3) - aw(3, 3) p(2) with p(2) = ae(2, 3) / ap(2, 3).
  const Coefficients::Fixed w = e.fixed();
  w.aw(3, 3) = 1;
  w.ae(2, 3) = 1;
  w.ap(2, 3) = 2;
  w.ap(3, 3) = 0.5f;  // 0.5 - 1 x 1 / 2 = 0, exactly
  w.as(2, 3) = w.an(2, 3) = w.as(3, 3) = w.an(3, 3) = 0;  // their radial rows stay sound
  s.prepare(e);
  const LineSolver::Elimination& x = s.elimination();
  EXPECT_FALSE(x.sound);
  EXPECT_TRUE(x.axial);
  EXPECT_EQ(x.i, 3);
  EXPECT_EQ(x.j, 3);
  EXPECT_EQ(x.den, 0);
}

// Above 16 degrees C the spacing of single-precision values (1.9e-6) exceeds the
// tolerance, so a pair passes the test only when no node moved at all: the
// converged field is an exact fixed point of the iteration. On this pipe such
// steps take 3 to 4 pairs, like the colder ones. (In double precision the
// spacing is far below the tolerance and the last pair need not be exact.)
TEST(Solve, WarmStepsEndOnAnExactFixedPoint) {
  Parameters design = pipe_case();
  design.temp_earth_initial = 20;
  design.temp_fluid_in = 28;
  Pipe p(design);
  LineSolver s(p.nz(), p.nr());
  const bool exact = real(16) * std::numeric_limits<real>::epsilon() > convergence_tolerance;
  for (int it = 1; it <= 10; ++it) {
    p.temp_old = p.temp;
    combine_coefficients(p.g.volume, p.e, p.temp_old);
    const int pairs = solve(s, p.e, p.temp);
    EXPECT_LE(pairs, 10) << "step " << it;
    for (int j = 2; j <= p.nr() - 1; ++j)
      for (int i = 2; i <= p.nz() - 1; ++i) ASSERT_GT(p.temp(i, j), 16) << "step " << it;
    Field again = p.temp;
    EXPECT_EQ(solve(s, p.e, again), 1) << "step " << it;
    if (exact) {
      EXPECT_TRUE(same_bits(again, p.temp)) << "step " << it;
    }
    boundary_fixup(p.b, p.temp);
    p.set_inlet(p.temp(p.nz(), 2) + 4);
  }
}

}  // namespace
}  // namespace gshe
