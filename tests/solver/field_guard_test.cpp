// The field guard: the bounds of a step, the check of a field against them,
// and the maximum principle on the equations of a pipe, kept by sound
// equations and broken by a centre coefficient short of its weights.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <type_traits>

#include "pipe_setup.hpp"
#include "solver/field_guard.hpp"
#include "solver/solver.hpp"

namespace gshe {
namespace {

using solver_fixture::Pipe;
using solver_fixture::pipe_case;

TEST(StepBounds, InteriorOfThePreviousFieldAndPrescribedTemperaturesOnly) {
  const int nz = 5, nr = 6;
  Field old(nz, nr);
  old.fill(10);
  old(3, 4) = 11;      // interior: the highest
  old(2, 5) = 9.5f;    // interior: the lowest
  old(1, 3) = -50;     // boundary and corner nodes of the previous field enter no equation
  old(nz, nr) = 90;
  BoundaryLines b(nz, nr);
  b.temp_west(3) = 4, b.prescribed_west.set(3, true);      // the entering fluid: a new lowest
  b.temp_north(2) = 10.5f, b.prescribed_north.set(2, true);
  b.temp_east(2) = 40;                                      // prescribes nothing: never read
  b.temp_south(3) = -40;
  b.temp_west(1) = -60, b.prescribed_west.set(1, true);     // a corner entry: belongs to no face
  const FieldBounds r = step_bounds(old, b);
  EXPECT_EQ(r.lo, 4);
  EXPECT_EQ(r.hi, 11);
  b.prescribed_west.set(3, false);
  EXPECT_EQ(step_bounds(old, b).lo, 9.5f);
}

// The several-at-a-time bounds against the plain ones, bit for bit: row
// lengths below, at and off a multiple of the nodes a pass takes (eight floats or four doubles), zeros
// of both signs as the extremes, repeated extremes, and values that are not numbers first or later.
TEST(StepBounds, InteriorBoundsAreThoseOfThePlainPass) {
  const real nan = std::numeric_limits<real>::quiet_NaN();
  std::mt19937 random(21);
  std::uniform_real_distribution<real> spread(-5, 5);
  const struct {
    int nz, nr;
    // "random"; "zeros_low", "zeros_high": 0 and -0 the lowest (highest), the first node not among them;
    // "steps": few distinct values; "nan_first", "nan_later": a value that is not a number
    const char* fill;
  } cases[] = {{3, 9, "random"},     {9, 4, "random"},    {10, 12, "random"},   {32, 44, "random"},
               {19, 5, "zeros_low"}, {32, 44, "zeros_low"}, {32, 44, "zeros_high"},   {11, 7, "steps"},     {32, 44, "steps"},
               {32, 44, "nan_first"}, {32, 44, "nan_later"}, {5, 5, "nan_later"}};
  auto bits = [](real v) { return std::bit_cast<std::conditional_t<sizeof(real) == 4, std::uint32_t, std::uint64_t>>(v); };
  for (const auto& c : cases) {
    for (int trial = 0; trial < 20; ++trial) {
      SCOPED_TRACE(std::to_string(c.nz) + " x " + std::to_string(c.nr) + " " + c.fill + " trial " + std::to_string(trial));
      Field t(c.nz, c.nr);
      const std::string fill = c.fill;
      for (int j = 1; j <= c.nr; ++j)
        for (int i = 1; i <= c.nz; ++i) {
          const real x = spread(random);
          if (fill == "zeros_low" || fill == "zeros_high") {
            const real zero = x > 0 ? real(0) : real(-0.0);
            const real sign = fill == "zeros_low" ? 1 : -1;
            t(i, j) = std::fabs(x) < 3 ? zero : sign * std::fabs(x);
          } else if (fill == "steps") {
            t(i, j) = std::round(x);
          } else {
            t(i, j) = x;
          }
        }
      if (fill == "zeros_low") t(2, 2) = 4;
      if (fill == "zeros_high") t(2, 2) = -4;
      if (fill == "nan_first") t(2, 2) = nan;
      if (fill == "nan_later") t(1 + c.nz / 2, 1 + c.nr / 2) = nan;
      const FieldBounds fast = interior_bounds(t);
      const FieldBounds plain = interior_bounds_reference(t);
      EXPECT_EQ(bits(fast.lo), bits(plain.lo)) << fast.lo << " " << plain.lo;
      EXPECT_EQ(bits(fast.hi), bits(plain.hi)) << fast.hi << " " << plain.hi;
    }
  }
}

auto bits(real v) { return std::bit_cast<std::conditional_t<sizeof(real) == 4, std::uint32_t, std::uint64_t>>(v); }

// check_field given the interior's range (as the lanes of a batch find it)
// is check_field itself: the same verdict, node, value, excess and bounds,
// bit for bit, and so the same message.
void expect_ranged_check_as_plain(const Field& temp, FieldBounds bounds, const std::string& why) {
  const FieldCheck plain = check_field(temp, bounds);
  const FieldCheck ranged = check_field(temp, bounds, interior_range(temp));
  EXPECT_EQ(ranged.sound, plain.sound) << why;
  EXPECT_EQ(ranged.i, plain.i) << why;
  EXPECT_EQ(ranged.j, plain.j) << why;
  for (const auto& [a, b] : {std::pair{ranged.value, plain.value}, {ranged.excess, plain.excess},
                             {ranged.allowance, plain.allowance}, {ranged.bounds.lo, plain.bounds.lo},
                             {ranged.bounds.hi, plain.bounds.hi}})
    EXPECT_EQ(bits(a), bits(b)) << why << ": " << a << " against " << b;
}

TEST(CheckField, NodesWithinTheAllowanceAndTheWorstOutside) {
  const int nz = 4, nr = 5;
  const FieldBounds bounds{-2, 16};
  const real allowance = field_guard_allowance * 16;  // of the larger magnitude
  struct Change {
    int i, j;
    real value;
  };
  struct Case {
    std::vector<Change> changes;
    bool sound;
    int i, j;
    real excess;
    const char* why;
  };
  const real nan = std::numeric_limits<real>::quiet_NaN();
  const Case cases[] = {
      {{}, true, 0, 0, 0, "every node on a bound or between"},
      {{{2, 3, 16 + allowance}, {3, 2, -2 - allowance}}, true, 0, 0, 0, "on the allowance"},
      {{{2, 3, 16 + 2 * allowance}}, false, 2, 3, 2 * allowance, "above it"},
      {{{3, 4, -2 - 3 * allowance}, {2, 2, 16 + 2 * allowance}}, false, 3, 4, 3 * allowance, "the worst of two"},
      {{{1, 3, 16 + 4 * allowance}, {2, 3, 16 + 4 * allowance}}, false, 2, 3, 4 * allowance,
       "an interior node before its boundary copy"},
      {{{4, 5, 30}}, false, 4, 5, 14, "a corner alone"},
      {{{3, 3, 40}, {2, 4, nan}}, false, 2, 4, nan, "a value that is not a number, whatever else"},
      {{{1, 1, -std::numeric_limits<real>::infinity()}}, false, 1, 1, std::numeric_limits<real>::infinity(),
       "an infinite boundary node"},
  };
  for (const Case& c : cases) {
    Field temp(nz, nr);
    temp.fill(7);
    temp(2, 2) = -2;
    temp(3, 3) = 16;
    for (const Change& x : c.changes) temp(x.i, x.j) = x.value;
    expect_ranged_check_as_plain(temp, bounds, c.why);
    const FieldCheck r = check_field(temp, bounds);
    EXPECT_EQ(r.sound, c.sound) << c.why;
    EXPECT_EQ(r.allowance, allowance) << c.why;
    if (c.sound) continue;
    EXPECT_EQ(r.i, c.i) << c.why;
    EXPECT_EQ(r.j, c.j) << c.why;
    if (std::isnan(c.excess)) {
      EXPECT_TRUE(std::isnan(r.value) && std::isnan(r.excess)) << c.why;
    } else {
      EXPECT_EQ(r.value, temp(c.i, c.j)) << c.why;
      EXPECT_FLOAT_EQ(r.excess, c.excess) << c.why;
    }
  }
}

// The interior range of a field and the guard given it, against the plain
// pass and check: zeros of both signs as extremes and as bounds, values that
// are not numbers or infinite in the interior, on its edge, on the boundary
// and at a corner, a node just outside the allowance on either side.
TEST(CheckField, GivenTheInteriorRangeAsThePlainCheck) {
  const real nan = std::numeric_limits<real>::quiet_NaN();
  const real inf = std::numeric_limits<real>::infinity();
  const int nz = 7, nr = 6;
  struct Case {
    int i, j;
    real value;
    FieldBounds bounds;
    const char* why;
  } cases[] = {
      {4, 3, real(-0.0), {0, 3}, "-0 the lowest, on the bound 0"},
      {2, 2, real(-0.0), {real(-0.0), 3}, "-0 at the first interior node and the bound"},
      {4, 3, nan, {0, 3}, "an interior node not a number"},
      {2, 2, nan, {0, 3}, "the first interior node not a number"},
      {6, 5, -inf, {0, 3}, "the last interior node infinite"},
      {1, 4, nan, {0, 3}, "a boundary node not a number"},
      {7, 6, inf, {0, 3}, "a corner infinite"},
      {3, 6, real(3.01), {0, 3}, "a boundary node just above"},
      {5, 4, real(-0.01), {0, 3}, "an interior node just below"},
      {5, 4, real(1.5), {nan, 3}, "a bound that is not a number"},
  };
  for (const Case& c : cases) {
    Field temp(nz, nr);
    for (int j = 1; j <= nr; ++j)
      for (int i = 1; i <= nz; ++i) temp(i, j) = real(0.5) * real((i * j) % 7) * real(3) / real(3.5);
    temp(3, 3) = 0;
    temp(c.i, c.j) = c.value;
    expect_ranged_check_as_plain(temp, c.bounds, c.why);
    const InteriorRange r = interior_range(temp);
    const FieldBounds plain = interior_bounds_reference(temp);
    EXPECT_EQ(bits(r.lo), bits(plain.lo)) << c.why;
    EXPECT_EQ(bits(r.hi), bits(plain.hi)) << c.why;
    EXPECT_EQ(r.unordered, c.i > 1 && c.i < nz && c.j > 1 && c.j < nr && std::isnan(c.value)) << c.why;
  }
}

// Steps of the pipe with the entering fluid changing between steps: each new
// field keeps the bounds of its step. With ap of one node cut short of the sum
// of its weights the equations create heat, and the guard finds that node.
TEST(FieldGuard, PipeEquationsKeepTheBoundsAShortCentreCoefficientBreaksThem) {
  const real inlets[] = {5, 25, -3, 12, 40};
  for (const bool broken : {false, true}) {
    Pipe p{pipe_case()};
    LineSolver s(p.nz(), p.nr());
    const int bi = p.nz() / 2, bj = p.n_od + 1;  // a node of the grout
    for (const real t_in : inlets) {
      p.temp_old = p.temp;
      combine_coefficients(p.g.volume, p.e, p.temp_old);
      if (broken) p.e.fixed().ap(bi, bj) = p.e.ap(bi, bj) - real(0.5) * p.e.apo(bi, bj) - p.e.as(bi, bj);
      const FieldBounds bounds = step_bounds(p.temp_old, p.b);
      solve(s, p.e, p.temp);
      boundary_fixup(p.b, p.temp);
      const FieldCheck r = check_field(p.temp, bounds);
      if (!broken) {
        EXPECT_TRUE(r.sound) << "inlet " << t_in << ": node " << r.i << ", " << r.j << " at " << r.value
                             << ", bounds " << bounds.lo << " to " << bounds.hi;
      } else {
        ASSERT_FALSE(r.sound) << "inlet " << t_in;
        EXPECT_EQ(r.i, bi);
        EXPECT_EQ(r.j, bj);
        break;
      }
      p.set_inlet(t_in);
    }
  }
}

}  // namespace
}  // namespace gshe
