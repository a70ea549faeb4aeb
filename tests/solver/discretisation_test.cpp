// Weighting function, conductances, boundary links and fix-up, and the
// assembled equations of a pipe.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "pipe_setup.hpp"
#include "solver/solver.hpp"

namespace gshe {
namespace {

using solver_fixture::Pipe;
using solver_fixture::pipe_case;

TEST(Profile, HybridWeighting) {
  struct Case {
    real pe, expected;
    const char* why;
  } cases[] = {
      {0, 1, "pure diffusion"},
      {1, 0.5f, "slope one half"},
      {-1, 0.5f, "depends on |pe| only"},
      {-0.5f, 0.75f, "between 0 and 1"},
      {2, 0, "diffusion switched off from |pe| = 2"},
      {-7, 0, "never negative"},
      {3, 0, "never negative"},
      {std::numeric_limits<real>::infinity(), 0, "a zero conductance with flow"},
  };
  for (const Case& c : cases) EXPECT_EQ(profile(c.pe), c.expected) << "pe " << c.pe << ": " << c.why;
}

// A face of conductance d and flow strength f seen from its two sides.
TEST(Link, UpwindAndDownwindSides) {
  struct Case {
    real d, f, upstream, downstream;
    const char* why;
  } cases[] = {
      {3, 0, 3, 3, "no flow: the conductance on both sides"},
      {4, 2, 5, 3, "pe = 0.5: 4 x 0.75 + 2 and 4 x 0.75"},
      {4, -2, 3, 5, "reversed flow swaps the sides"},
      {1, 2, 2, 0, "pe = 2: pure upwind, F upstream and 0 downstream"},
      {1, -30, 0, 30, "pe = -30: pure upwind the other way"},
      {0, 0, 0, 0, "no conductance, no flow: the guard keeps 0 / 1e-30 finite"},
      {0, 600, 600, 0, "no conductance: the flow alone"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(link_upstream(c.d, c.f), c.upstream) << c.why;
    EXPECT_EQ(link_downstream(c.d, c.f), c.downstream) << c.why;
  }
}

TEST(DAndF, FaceFormulasAndEmptyFirstRowAndColumn) {
  const int nz = 4, nr = 3;
  Grid g(nz, nr);
  FaceValues f(nz, nr);
  for (int i = 1; i <= nz; ++i) g.zdif(i) = 4;
  for (int j = 1; j <= nr; ++j) g.rdif(j) = 0.5f;
  g.area_z.fill(3);
  g.area_r.fill(2);
  f.kcondz.fill(2);
  f.kcondr.fill(0.25f);
  f.rhoz.fill(1000);
  f.cpz.fill(4);
  f.uz.fill(0.5f);
  f.rhor.fill(10);
  f.cpr.fill(2);
  f.vr.fill(-0.25f);
  g.area_z(3, 2) = 0;  // a face without area
  Conductances c(nz, nr);
  c.dz.fill(-1);  // stale content must not survive on the first row and column
  c.fr.fill(-1);
  face_conductances(g, f, c);
  for (int j = 1; j <= nr; ++j) {
    for (int i = 1; i <= nz; ++i) {
      const bool face = i > 1 && j > 1;
      const bool no_area = i == 3 && j == 2;
      // 2 x 3 / 4, 0.25 x 2 / 0.5, 1000 x 4 x 0.5 x 3, 10 x 2 x (-0.25) x 2
      EXPECT_EQ(c.dz(i, j), face && !no_area ? 1.5f : 0) << i << "," << j;
      EXPECT_EQ(c.dr(i, j), face ? 1 : 0) << i << "," << j;
      EXPECT_EQ(c.fz(i, j), face && !no_area ? 6000 : 0) << i << "," << j;
      EXPECT_EQ(c.fr(i, j), face ? -10 : 0) << i << "," << j;
    }
  }
}

// A 5 x 5 field with a unit volume of 2 m3 in every interior node and one kind
// of face per boundary; the links work out by hand:
//   west  d = 4, F = 2 (pe 0.5), prescribed: L = 4 x 0.75 + 2 = 5, value 7 -> sc 17.5, sp -2.5
//   east  d = 4, F = 2, prescribed on row 2 only: L = 4 x 0.75 = 3, value 1 -> sc 1.5, sp -1.5;
//         rows 3 and 4 prescribe nothing (an outflow face): no link, although d A(pe) = 3
//   north d = 6, F = 0, prescribed: L = 6, value 10 -> sc 30, sp -3
//   south d = 0, F = 0, prescribed: L = 0, value 3 -> nothing
struct BoundaryBox {
  static constexpr int n = 5;
  Field volume{n, n};
  Conductances c{n, n};
  BoundaryLines b{n, n};
  Coefficients e{n, n};
  BoundaryBox() {
    for (int j = 2; j <= n - 1; ++j)
      for (int i = 2; i <= n - 1; ++i) volume(i, j) = 2;
    for (int j = 2; j <= n - 1; ++j) {
      c.dz(2, j) = 4, c.fz(2, j) = 2, b.temp_west(j) = 7;
      c.dz(n, j) = 4, c.fz(n, j) = 2, b.temp_east(j) = 1;
      b.prescribed_west.set(j, true);
      b.prescribed_east.set(j, j == 2);
    }
    for (int i = 2; i <= n - 1; ++i) {
      c.dr(i, n) = 6, b.temp_north(i) = 10;
      b.temp_south(i) = 3;
      b.prescribed_north.set(i, true);
      b.prescribed_south.set(i, true);
    }
  }
  // The sources a node should get from one call.
  static void expected(int i, int j, real& sc, real& sp) {
    sc = 0, sp = 0;
    if (j == n - 1) sc += 30, sp -= 3;
    if (i == 2) sc += 17.5f, sp -= 2.5f;
    if (i == n - 1 && j == 2) sc += 1.5f, sp -= 1.5f;
  }
};

TEST(BoundarySetup, LinksBecomeSourcesAndAddUp) {
  BoundaryBox box;
  for (int call = 1; call <= 2; ++call) {
    boundary_setup(box.b, box.volume, box.c, box.e);
    for (int j = 1; j <= box.n; ++j) {
      for (int i = 1; i <= box.n; ++i) {
        real sc = 0, sp = 0;
        if (i > 1 && i < box.n && j > 1 && j < box.n) BoundaryBox::expected(i, j, sc, sp);
        // A second call without clearing doubles every link.
        EXPECT_EQ(box.e.sc(i, j), call * sc) << "call " << call << " node " << i << "," << j;
        EXPECT_EQ(box.e.sp(i, j), call * sp) << "call " << call << " node " << i << "," << j;
      }
    }
  }
}

// The renewal of the sources with the links formed once: whatever sc held
// beside the boundary (an earlier step's sources, twice over) is replaced by
// what boundary_setup adds to a cleared sc, bit for bit, on the box and on a
// pipe whose inlet changes; sp is not touched.
TEST(BoundarySources, RenewedAsTheSetUpAddsThem) {
  BoundaryBox box;
  boundary_setup(box.b, box.volume, box.c, box.e);
  boundary_setup(box.b, box.volume, box.c, box.e);
  const Field sp = box.e.sp;
  boundary_sources(box.b, box.volume, boundary_links(box.b, box.c), box.e);
  for (int j = 1; j <= box.n; ++j) {
    for (int i = 1; i <= box.n; ++i) {
      real sc = 0, unused = 0;
      if (i > 1 && i < box.n && j > 1 && j < box.n) BoundaryBox::expected(i, j, sc, unused);
      EXPECT_EQ(box.e.sc(i, j), sc) << i << "," << j;
      EXPECT_EQ(box.e.sp(i, j), sp(i, j)) << i << "," << j;
    }
  }
  Pipe p{pipe_case()};
  const BoundaryLinks links = boundary_links(p.b, p.c);
  for (const real t_in : {real(4.25), real(-3), real(31.5)}) {
    for (int j = 2; j <= p.n_id - 1; ++j) p.b.temp_west(j) = t_in;
    p.b.temp_north(7) = t_in / 3;
    Coefficients cleared(p.nz(), p.nr());
    boundary_setup(p.b, p.g.volume, p.c, cleared);
    boundary_sources(p.b, p.g.volume, links, p.e);
    EXPECT_EQ(std::memcmp(p.e.sc.data(), cleared.sc.data(), cleared.sc.size() * sizeof(real)), 0) << t_in;
  }
}

// Through the assembly a link acts as a neighbour coefficient towards a node
// held at the boundary value: ap gains L, bcon gains L x value.
TEST(BoundarySetup, LinkEntersTheEquationAsANeighbourAtTheBoundaryValue) {
  BoundaryBox box;
  boundary_setup(box.b, box.volume, box.c, box.e);
  box.e.fixed().apo.fill(0);
  Field temp_old(box.n, box.n);
  combine_coefficients(box.volume, box.e, temp_old);
  struct Case {
    int i, j;
    real ap, bcon;
    const char* why;
  } cases[] = {
      {3, 3, 0, 0, "no boundary face"},
      {2, 3, 5, 35, "west link 5 at 7 degrees"},
      {4, 2, 3, 3, "prescribed east link 3 at 1 degree"},
      {4, 3, 0, 0, "an east face that prescribes nothing: no heat leaves through it"},
      {3, 2, 0, 0, "the centreline link is 0"},
      {2, 4, 11, 95, "west and north links: 5 + 6 and 35 + 60"},
      {4, 4, 6, 60, "north link only: the east face prescribes nothing"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(box.e.ap(c.i, c.j), c.ap) << c.why;
    EXPECT_EQ(box.e.bcon(c.i, c.j), c.bcon) << c.why;
  }
}

TEST(BoundaryFixup, PrescribedValuesCopiesAndCorners) {
  const int nz = 4, nr = 5;
  Field temp(nz, nr);
  for (int j = 1; j <= nr; ++j)
    for (int i = 1; i <= nz; ++i) temp(i, j) = real(100 + 10 * i + j);  // interior: 1ij
  BoundaryLines b(nz, nr);
  // Value and whether it is prescribed; the value of a node that prescribes
  // nothing is never read, and 0 is a temperature like any other.
  auto set = [](Line& t, PrescribedLine& fixed, int k, real value, bool prescribed) {
    t(k) = value;
    fixed.set(k, prescribed);
  };
  set(b.temp_west, b.prescribed_west, 2, 0, true);
  set(b.temp_west, b.prescribed_west, 3, 55, false);
  set(b.temp_west, b.prescribed_west, 4, real(1e-6), true);
  set(b.temp_east, b.prescribed_east, 2, -4, true);
  set(b.temp_east, b.prescribed_east, 3, 0, false);
  set(b.temp_east, b.prescribed_east, 4, real(-0.0), true);
  set(b.temp_south, b.prescribed_south, 2, real(-1e-7), true);
  set(b.temp_south, b.prescribed_south, 3, 9, false);
  set(b.temp_north, b.prescribed_north, 2, 9, true);
  set(b.temp_north, b.prescribed_north, 3, 0, false);
  // Entries of the corners are never used.
  for (int k : {1, nr}) {
    set(b.temp_west, b.prescribed_west, k, 77, true);
    set(b.temp_east, b.prescribed_east, k, 77, true);
  }
  for (int k : {1, nz}) {
    set(b.temp_south, b.prescribed_south, k, 77, true);
    set(b.temp_north, b.prescribed_north, k, 77, true);
  }
  boundary_fixup(b, temp);
  struct Case {
    int i, j;
    real expected;
    const char* why;
  } cases[] = {
      {1, 2, 0, "west 0 prescribed: exactly 0"},
      {1, 3, 123, "west not prescribed: copy of (2, 3), whatever its value"},
      {1, 4, real(1e-6), "west 1e-6 prescribed"},
      {4, 2, -4, "east -4 prescribed"},
      {4, 3, 133, "east not prescribed: copy of (3, 3)"},
      {2, 1, real(-1e-7), "south -1e-7 prescribed"},
      {3, 1, 132, "south not prescribed: copy"},
      {2, 5, 9, "north 9 prescribed"},
      {3, 5, 134, "north not prescribed: copy of (3, 4)"},
      {1, 1, 0, "corner copies the west node (1, 2)"},
      {1, 5, real(1e-6), "corner copies the west node (1, 4)"},
      {4, 1, -4, "corner copies the east node (4, 2)"},
      {2, 2, 122, "interior untouched"},
  };
  for (const Case& c : cases) EXPECT_EQ(temp(c.i, c.j), c.expected) << c.i << "," << c.j << ": " << c.why;
  EXPECT_TRUE(std::signbit(temp(4, 4)) && temp(4, 4) == 0) << "east -0 prescribed is kept as it is";
  EXPECT_TRUE(std::signbit(temp(4, 5))) << "corner copies the east node (4, 4)";
}

// With a single interior line across z, both coefficients towards the end
// nodes are set (the nine blocks overlap); such grids are taken as they come.
TEST(Coefficients, SingleInteriorLineGetsBothEndCoefficients) {
  const int nz = 3, nr = 4;
  Material m(nz, nr);
  m.rho.fill(1);
  m.cp.fill(1);
  Field volume(nz, nr);
  volume.fill(2);
  Conductances c(nz, nr);
  c.dz.fill(3);
  c.dr.fill(5);
  Coefficients e(nz, nr);
  assemble_fixed_coefficients(4, m, volume, c, e);
  for (int j = 2; j <= 3; ++j) {
    EXPECT_EQ(e.aw(2, j), 3);
    EXPECT_EQ(e.ae(2, j), 3);
    EXPECT_EQ(e.apo(2, j), 0.5f);  // 1 x 1 x 2 / 4
  }
  EXPECT_EQ(e.as(2, 2), 0);  // the radial direction has two interior nodes: no overlap
  EXPECT_EQ(e.an(2, 2), 5);
  EXPECT_EQ(e.an(2, 3), 0);
}

// One time step of the pipe: temp_old, assembly, solve, fix-up, new inlet.
int step(Pipe& p, LineSolver& s, real t_in) {
  p.temp_old = p.temp;
  combine_coefficients(p.g.volume, p.e, p.temp_old);
  const int pairs = solve(s, p.e, p.temp);
  boundary_fixup(p.b, p.temp);
  p.set_inlet(t_in);
  return pairs;
}

bool boundary(const Pipe& p, int i, int j) { return i == 1 || i == p.nz() || j == 1 || j == p.nr(); }

TEST(Assembly, InvariantsOfThePipeEquationsHoldThroughSteps) {
  Pipe p{pipe_case()};
  LineSolver s(p.nz(), p.nr());
  const Coefficients& e = p.e;
  const Field ap_of_set_up = e.ap.field();
  for (int it = 1; it <= 3; ++it) {
    step(p, s, real(5 - it));
    // ap formed again from the neighbours, apo and sp is the set-up's, bit for bit
    EXPECT_EQ(std::memcmp(e.ap.data(), ap_of_set_up.data(), ap_of_set_up.size() * sizeof(real)), 0) << it;
    for (int j = 1; j <= p.nr(); ++j) {
      for (int i = 1; i <= p.nz(); ++i) {
        if (boundary(p, i, j)) {
          const real others[] = {e.aw(i, j), e.ae(i, j), e.as(i, j), e.an(i, j), e.apo(i, j), e.bcon(i, j),
                                 e.sc(i, j), e.sp(i, j)};
          EXPECT_EQ(e.ap(i, j), 1) << i << "," << j;
          for (real v : others) EXPECT_EQ(v, 0) << i << "," << j;
          continue;
        }
        // Coefficients towards boundary nodes stay zero.
        if (i == 2) {
          EXPECT_EQ(e.aw(i, j), 0) << i << "," << j;
        }
        if (i == p.nz() - 1) {
          EXPECT_EQ(e.ae(i, j), 0) << i << "," << j;
        }
        if (j == 2) {
          EXPECT_EQ(e.as(i, j), 0) << i << "," << j;
        }
        if (j == p.nr() - 1) {
          EXPECT_EQ(e.an(i, j), 0) << i << "," << j;
        }
        EXPECT_GE(e.aw(i, j), 0);
        EXPECT_GE(e.ae(i, j), 0);
        EXPECT_GE(e.as(i, j), 0);
        EXPECT_GE(e.an(i, j), 0);
        EXPECT_GT(e.apo(i, j), 0);
        EXPECT_LE(e.sp(i, j), 0);
        const double sum = double(e.aw(i, j)) + e.ae(i, j) + e.as(i, j) + e.an(i, j) + e.apo(i, j);
        EXPECT_GE(double(e.ap(i, j)), sum * (1 - 4 * std::numeric_limits<real>::epsilon())) << i << "," << j;
      }
    }
  }
}

// The fluid faces of the pipe have |F / D| far above 2: purely upwind.
TEST(Assembly, FluidFacesArePureUpwind) {
  Pipe p{pipe_case()};
  int faces = 0;
  for (int j = 2; j < p.n_id; ++j) {
    for (int i = 3; i <= p.nz() - 1; ++i) {
      ASSERT_GE(p.c.fz(i, j), 2 * p.c.dz(i, j)) << i << "," << j;
      EXPECT_EQ(p.e.aw(i, j), p.c.fz(i, j)) << i << "," << j;
      EXPECT_EQ(p.e.ae(i - 1, j), 0) << i << "," << j;
      ++faces;
    }
  }
  EXPECT_EQ(faces, (p.n_id - 2) * (p.nz() - 3));
}

// A field at the far-field temperature with the fluid entering at that same
// temperature has nothing to exchange: it stays uniform up to the rounding of
// the line solves. That rounding grows about linearly along a line (p < 1), so
// allow 4 units of epsilon per node of the longest line; a wrong link or sign
// moves the field by hundredths of a kelvin or more.
TEST(Assembly, UniformFieldStaysUniform) {
  for (real t0 : {real(10), real(21.5), real(-3)}) {
    Parameters design = pipe_case();
    design.temp_earth_initial = design.temp_fluid_in = t0;
    Pipe p(design);
    LineSolver s(p.nz(), p.nr());
    const double tol = 4.0 * std::max(p.nz(), p.nr()) * std::numeric_limits<real>::epsilon() * std::fabs(t0);
    for (int it = 1; it <= 5; ++it) {
      step(p, s, t0);
      for (int j = 1; j <= p.nr(); ++j)
        for (int i = 1; i <= p.nz(); ++i) ASSERT_NEAR(p.temp(i, j), t0, tol) << "t0 " << t0 << " step " << it;
    }
  }
}

// Over one step the heat stored in the interior control volumes equals the
// heat that entered: through the links of the prescribed boundary nodes, sum
// of L (T_boundary - T_node) (a node that prescribes nothing passes no heat),
// plus what the flow carries across the interior faces, F (T_west - T_east) per
// axial face (and likewise radially), which along a fluid row adds up to the
// inflow at the first node minus the outflow at the last. Sums in double from
// the single-precision results.
TEST(Assembly, HeatStoredEqualsHeatEntered) {
  struct Case {
    real u_mean, t_earth, t_in, t_far;
    const char* why;
  } cases[] = {
      {0, 10, 0, 15, "conduction only: a warmer far field, the fluid's inlet end held at 0"},
      {0.4f, 10, 4, 10, "heating: cold fluid enters, the ground gives heat"},
      {0.4f, 20, 28, 20, "cooling: warm fluid rejects heat to the ground"},
  };
  for (const Case& c : cases) {
    Parameters design = pipe_case();
    design.u_fluid = c.u_mean;
    design.temp_earth_initial = c.t_earth;
    design.temp_fluid_in = c.t_in;
    Pipe p(design);
    p.b.temp_north.fill(c.t_far);
    p.set_inlet(c.t_in);
    LineSolver s(p.nz(), p.nr());
    for (int it = 1; it <= 2; ++it) {  // the second step starts from a non-uniform field
      p.temp_old = p.temp;
      combine_coefficients(p.g.volume, p.e, p.temp_old);
      solve(s, p.e, p.temp);
      const int nz = p.nz(), nr = p.nr();
      const Field& t = p.temp;
      // The balance closes up to the residuals of the equations after the last
      // sweep: each is at most ap times the last move of a lagged neighbour
      // (below the 1e-6 K tolerance) plus the rounding of ap T.
      double stored = 0, entered = 0, slack = 0;
      for (int j = 2; j <= nr - 1; ++j) {
        for (int i = 2; i <= nz - 1; ++i) {
          stored += double(p.e.apo(i, j)) * (double(t(i, j)) - p.temp_old(i, j));
          slack += p.e.ap(i, j) * (convergence_tolerance + std::numeric_limits<real>::epsilon() * std::fabs(t(i, j)));
        }
      }
      auto through = [&](double link, double t_from, double t_to) { entered += link * (t_from - t_to); };
      auto boundary_face = [&](bool prescribed, double link, double t_boundary, double t_node) {
        if (prescribed) through(link, t_boundary, t_node);
      };
      for (int j = 2; j <= nr - 1; ++j) {
        boundary_face(p.b.prescribed_west(j), link_upstream(p.c.dz(2, j), p.c.fz(2, j)), p.b.temp_west(j), t(2, j));
        boundary_face(p.b.prescribed_east(j), link_downstream(p.c.dz(nz, j), p.c.fz(nz, j)), p.b.temp_east(j),
                      t(nz - 1, j));
        for (int i = 3; i <= nz - 1; ++i) through(p.c.fz(i, j), t(i - 1, j), t(i, j));
      }
      for (int i = 2; i <= nz - 1; ++i) {
        boundary_face(p.b.prescribed_south(i), link_upstream(p.c.dr(i, 2), p.c.fr(i, 2)), p.b.temp_south(i), t(i, 2));
        boundary_face(p.b.prescribed_north(i), link_downstream(p.c.dr(i, nr), p.c.fr(i, nr)), p.b.temp_north(i),
                      t(i, nr - 1));
        for (int j = 3; j <= nr - 1; ++j) through(p.c.fr(i, j), t(i, j - 1), t(i, j));
      }
      // The heat moved must stand well above the slack for the check to mean anything.
      ASSERT_GT(std::fabs(entered), 100 * slack) << c.why;
      EXPECT_NEAR(stored, entered, slack) << c.why << ", step " << it;
      boundary_fixup(p.b, p.temp);
    }
  }
}

}  // namespace
}  // namespace gshe
