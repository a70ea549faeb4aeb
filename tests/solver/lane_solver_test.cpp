// The lane solver against solve(): every lane's field, sweep pairs and stop
// bit for bit those of its own solve(), in every kernel, with lanes that
// converge after different numbers of pairs, lanes that reach their cap, a
// lane that stops being a number, and fewer problems than lanes.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "solver/lane_solver.hpp"
#include "solver/pipe_setup.hpp"
#include "solver/random_system.hpp"

namespace gshe {
namespace {

using solver_fixture::Pipe;
using solver_fixture::pipe_case;
using solver_fixture::random_equations;
using solver_fixture::random_field;
using solver_fixture::same_bits;

auto bits(real v) { return std::bit_cast<std::conditional_t<sizeof(real) == 4, std::uint32_t, std::uint64_t>>(v); }

// What solve() does with one problem: pairs, or the pairs and change of its stop.
LaneOutcome scalar_outcome(LineSolver& s, const Coefficients& e, Field& temp) {
  try {
    return LaneOutcome{solve(s, e, temp), true, 0};
  } catch (const NotConverged& stop) {
    return LaneOutcome{stop.pairs, false, stop.largest_change};
  }
}

struct Member {
  Coefficients e;
  Field start;
  int cap;
};

// Solves the members in lanes with the given kernel and each alone, and
// compares; returns the pairs of each member.
std::vector<int> expect_lanes_as_alone(const std::vector<Member>& members, LaneSolver::Kernel kernel,
                                       const std::string& what) {
  const int nz = members[0].start.nz(), nr = members[0].start.nr();
  std::vector<LineSolver> lane_solvers, alone_solvers;
  std::vector<Field> lane_fields, alone_fields;
  for (const Member& m : members) {
    lane_solvers.emplace_back(nz, nr, m.cap);
    alone_solvers.emplace_back(nz, nr, m.cap);
    lane_fields.push_back(m.start);
    alone_fields.push_back(m.start);
  }
  std::vector<LaneProblem> problems;
  for (std::size_t k = 0; k < members.size(); ++k)
    problems.push_back({&lane_solvers[k], &members[k].e, &lane_fields[k]});
  std::vector<LaneOutcome> got(members.size());
  LaneSolver lanes(nz, nr, kernel);
  lanes.solve(problems, got);
  std::vector<int> pairs;
  for (std::size_t k = 0; k < members.size(); ++k) {
    SCOPED_TRACE(what + ", lane " + std::to_string(k) + ", kernel " + lanes.kernel_name());
    const LaneOutcome want = scalar_outcome(alone_solvers[k], members[k].e, alone_fields[k]);
    EXPECT_EQ(got[k].pairs, want.pairs);
    EXPECT_EQ(got[k].converged, want.converged);
    EXPECT_EQ(std::memcmp(&got[k].largest_change, &want.largest_change, sizeof(real)), 0)
        << got[k].largest_change << " against " << want.largest_change;
    EXPECT_TRUE(same_bits(lane_fields[k], alone_fields[k]));
    // the interior ranges for the field guard, those of the plain passes over the member's own fields
    const FieldBounds entry = interior_bounds_reference(members[k].start);
    const InteriorRange left = interior_range(lane_fields[k]);
    EXPECT_TRUE(got[k].ranged);
    EXPECT_EQ(bits(got[k].entry.lo), bits(entry.lo)) << got[k].entry.lo << " against " << entry.lo;
    EXPECT_EQ(bits(got[k].entry.hi), bits(entry.hi)) << got[k].entry.hi << " against " << entry.hi;
    EXPECT_EQ(bits(got[k].left.lo), bits(left.lo)) << got[k].left.lo << " against " << left.lo;
    EXPECT_EQ(bits(got[k].left.hi), bits(left.hi)) << got[k].left.hi << " against " << left.hi;
    EXPECT_EQ(got[k].left.unordered, left.unordered);
    pairs.push_back(want.pairs);
  }
  return pairs;
}

const LaneSolver::Kernel kernels[] = {LaneSolver::Kernel::fastest, LaneSolver::Kernel::avx2,
                                      LaneSolver::Kernel::portable};

TEST(LaneSolver, EachLaneIsItsOwnSolveOnRandomSystems) {
  struct Case {
    int nz, nr, members;
    const char* why;
  } cases[] = {
      {3, 3, 8, "one interior node"},
      {9, 5, 3, "fewer problems than lanes"},
      {32, 45, 8, "the size of a real pipe"},
      {17, 8, 1, "a single problem"},
  };
  std::mt19937 rng(20250101);
  for (const Case& c : cases) {
    std::vector<Member> members;
    for (int k = 0; k < c.members; ++k) {
      // stiff and mild members mixed; one member capped at 3 pairs (it stops)
      members.push_back({random_equations(c.nz, c.nr, true, rng, k % 3 == 1 ? 0.002 : 1), random_field(c.nz, c.nr, rng),
                         k == 2 ? 3 : 3000});
    }
    for (const LaneSolver::Kernel kernel : kernels) {
      const std::vector<int> pairs = expect_lanes_as_alone(members, kernel, c.why);
      if (c.nz * c.nr > 9 && c.members == 8) {
        EXPECT_NE(*std::min_element(pairs.begin(), pairs.end()), *std::max_element(pairs.begin(), pairs.end()))
            << c.why << ": the lanes must end after different numbers of pairs";
      }
    }
  }
}

TEST(LaneSolver, ALaneThatIsNotANumberEndsAloneAndTheOthersGoOn) {
  std::mt19937 rng(7);
  // a kernel computes a pack in parts of two, four or eight lanes: a NaN in
  // the first lane of the first part, and in lanes of later parts
  for (const int lane : {1, 5, 6}) {
    std::vector<Member> members;
    for (int k = 0; k < lane_count; ++k)
      members.push_back({random_equations(12, 10, true, rng, 0.002), random_field(12, 10, rng), 3000});
    members[std::size_t(lane)].e.bcon(5, 5) = std::numeric_limits<real>::quiet_NaN();
    for (const LaneSolver::Kernel kernel : kernels)
      expect_lanes_as_alone(members, kernel, "NaN in lane " + std::to_string(lane));
  }
}

// The interior ranges the lanes hand the field guard (checked for every case
// by expect_lanes_as_alone) on fields whose extremes are zeros of both signs,
// whose first interior node is not a number, or that hold an infinite node,
// in lanes of every part of a pack.
TEST(LaneSolver, InteriorRangesOfUnusualFieldsAreThoseOfThePlainPasses) {
  std::mt19937 rng(11);
  std::vector<Member> members;
  for (int k = 0; k < lane_count; ++k)
    members.push_back({random_equations(12, 10, true, rng), random_field(12, 10, rng), 3000});
  for (const int lane : {0, 3, 7}) {
    Field& zeros = members[std::size_t(lane)].start;
    for (int j = 2; j <= 9; ++j)
      for (int i = 2; i <= 11; ++i) zeros(i, j) = (i + j + lane) % 3 == 0 ? real(-0.0) : real((i + j) % 3 - 1);
    zeros(2, 2) = real(lane == 3 ? -1 : 0.5);
  }
  members[2].start(2, 2) = std::numeric_limits<real>::quiet_NaN();
  members[5].start(7, 4) = -std::numeric_limits<real>::infinity();
  members[6].start(11, 9) = std::numeric_limits<real>::infinity();
  for (const LaneSolver::Kernel kernel : kernels) expect_lanes_as_alone(members, kernel, "unusual fields");
}

// Pipes of other properties and loads on the same node counts, over several
// steps: each lane's solver is prepared once and kept, as in a run, and bcon
// formed by the lanes in some steps.
class LaneSolverKernel : public testing::TestWithParam<LaneSolver::Kernel> {};

TEST_P(LaneSolverKernel, PipesOfDifferentPropertiesStepByStep) {
  const LaneSolver::Kernel kernel = GetParam();
  std::vector<Parameters> designs;
  for (int k = 0; k < lane_count; ++k) {
    Parameters d = pipe_case();
    d.z_length = static_cast<real>(50 + 20 * k);
    d.kcond_earth = static_cast<real>(1.2 + 0.3 * k);
    d.temp_earth_initial = static_cast<real>(8 + k);
    d.temp_fluid_in = static_cast<real>(k % 2 == 0 ? 2 + k : 30 - k);
    if (k == 3) {  // week-long steps on short cells: many more sweep pairs than the others
      d.z_length = 10;
      d.dt = 604800;
    }
    designs.push_back(d);
  }
  std::vector<Pipe> lane_pipes, alone_pipes;
  for (const Parameters& d : designs) {
    lane_pipes.emplace_back(d);
    alone_pipes.emplace_back(d);
  }
  const int nz = lane_pipes[0].nz(), nr = lane_pipes[0].nr();
  std::vector<LineSolver> lane_solvers(lane_count, LineSolver(nz, nr)), alone_solvers(lane_count, LineSolver(nz, nr));
  LaneSolver lanes(nz, nr, kernel);
  bool pairs_differ = false;
  for (int it = 1; it <= 6; ++it) {
    // Steps 2, 3 and 5: the lanes form bcon themselves, from each member's
    // volumes (the members' own bcon left from the step before, boundary nodes
    // given an odd value that the lanes must take), and read each field from
    // the previous one's storage, writing it over the one before, as a batch
    // does; the others take bcon as assembled and solve in place.
    const bool lanes_form = it == 2 || it == 3 || it == 5;
    std::vector<LaneProblem> problems;
    std::vector<FieldBounds> entry;  // interior bounds of each field the lanes start from
    for (int k = 0; k < lane_count; ++k) {
      Pipe& l = lane_pipes[std::size_t(k)];
      alone_pipes[std::size_t(k)].assemble_step();
      if (lanes_form) {
        std::swap(l.temp_old, l.temp);
        for (Pipe* p : {&l, &alone_pipes[std::size_t(k)]}) p->e.bcon(1, 3) = p->e.bcon(nz, nr - 1) = real(k);
      } else {
        l.assemble_step();
      }
      problems.push_back({&lane_solvers[std::size_t(k)], &l.e, &l.temp, lanes_form ? &l.g.volume : nullptr,
                          lanes_form ? &l.temp_old : nullptr});
      entry.push_back(interior_bounds_reference(lanes_form ? l.temp_old : l.temp));
    }
    std::vector<LaneOutcome> got(lane_count);
    lanes.solve(problems, got);
    for (int k = 0; k < lane_count; ++k) {
      SCOPED_TRACE("step " + std::to_string(it) + ", member " + std::to_string(k) + ", kernel " + lanes.kernel_name());
      Pipe& a = alone_pipes[std::size_t(k)];
      Pipe& l = lane_pipes[std::size_t(k)];
      const int want = solve(alone_solvers[std::size_t(k)], a.e, a.temp);
      EXPECT_EQ(got[std::size_t(k)].pairs, want);
      pairs_differ = pairs_differ || got[std::size_t(k)].pairs != got[0].pairs;
      ASSERT_TRUE(same_bits(l.temp, a.temp));
      // the interior ranges for the field guard, found while bcon is formed or not
      const LaneOutcome& o = got[std::size_t(k)];
      const InteriorRange left = interior_range(l.temp);
      EXPECT_TRUE(o.ranged);
      EXPECT_EQ(bits(o.entry.lo), bits(entry[std::size_t(k)].lo));
      EXPECT_EQ(bits(o.entry.hi), bits(entry[std::size_t(k)].hi));
      EXPECT_EQ(bits(o.left.lo), bits(left.lo));
      EXPECT_EQ(bits(o.left.hi), bits(left.hi));
      EXPECT_EQ(o.left.unordered, left.unordered);
      for (Pipe* p : {&a, &l}) {
        boundary_fixup(p->b, p->temp);
        p->set_inlet(p->temp(nz, 2) + (p->design.temp_fluid_in - p->design.temp_earth_initial) / 2);
      }
    }
  }
  EXPECT_TRUE(pairs_differ) << "the members should need different numbers of sweep pairs";
  for (const LineSolver& s : lane_solvers) EXPECT_EQ(s.prepare_count(), 1);
}

INSTANTIATE_TEST_SUITE_P(EveryKernel, LaneSolverKernel, testing::ValuesIn(kernels),
                         [](const testing::TestParamInfo<LaneSolver::Kernel>& info) {
                           switch (info.param) {
                             case LaneSolver::Kernel::fastest: return std::string("fastest");
                             case LaneSolver::Kernel::avx2: return std::string("avx2");
                             case LaneSolver::Kernel::portable: break;
                           }
                           return std::string("portable");
                         });

}  // namespace
}  // namespace gshe
