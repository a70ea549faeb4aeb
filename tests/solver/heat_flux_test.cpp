#include "solver/heat_flux.hpp"

#include <gtest/gtest.h>

namespace gshe {
namespace {

// nz = 5 axial nodes (interior i = 2, 3, 4) and nr = 6 radial nodes with the
// tube wall starting at n_id = 3: the fluid node next to the wall is j = 2.
// The end rows and the columns beside the pair carry large values that must
// not reach the result.
struct Pipe {
  static constexpr int nz = 5, nr = 6, n_id = 3;
  Grid g{nz, nr};
  Conductances c{nz, nr};
  Field temp{nz, nr};
  Line qflux{nz};

  Pipe() {
    g.n_id = n_id;
    c.dr.fill(real(1000));
    c.fr.fill(real(1000));
    g.area_r.fill(real(1));
    temp.fill(real(20));
    for (int i : {1, nz}) {
      temp(i, n_id) = real(900);
      temp(i, n_id - 1) = real(-900);
    }
    for (int i = 2; i <= nz - 1; ++i) {
      c.fr(i, n_id) = 0;
      temp(i, n_id + 1) = real(500);
      temp(i, 1) = real(-500);
    }
    qflux.fill(real(-7));
  }
  real run() { return heat_flux(g, c, temp, qflux); }
};

TEST(HeatFlux, UniformFieldGivesNoFlux) {
  Pipe p;
  for (int i = 1; i <= Pipe::nz; ++i) p.temp(i, Pipe::n_id) = p.temp(i, Pipe::n_id - 1) = real(20);
  EXPECT_EQ(p.run(), real(0));
  for (int i = 2; i <= 4; ++i) EXPECT_EQ(p.qflux(i), real(0)) << i;
  EXPECT_EQ(p.qflux(1), real(-7)) << "end entries are left alone";
  EXPECT_EQ(p.qflux(Pipe::nz), real(-7));
}

TEST(HeatFlux, ConductionFromTheWallIntoTheFluid) {
  Pipe p;
  const real dr[] = {2, 3, 4};
  const real area[] = {real(0.5), 1, 2};
  const real wall[] = {21, 22, real(19.5)};  // fluid at 20: differences 1, 2, -0.5
  for (int k = 0; k < 3; ++k) {
    p.c.dr(k + 2, Pipe::n_id) = dr[k];
    p.g.area_r(k + 2, Pipe::n_id) = area[k];
    p.temp(k + 2, Pipe::n_id) = wall[k];
  }
  // 2 x 1 + 3 x 2 + 4 x (-0.5) W; per area 4, 6 and -1 W/m2
  EXPECT_EQ(p.run(), real(6));
  EXPECT_EQ(p.qflux(2), real(4));
  EXPECT_EQ(p.qflux(3), real(6));
  EXPECT_EQ(p.qflux(4), real(-1));

  // a colder wall everywhere takes heat from the fluid
  for (int i = 2; i <= 4; ++i) p.temp(i, Pipe::n_id) = real(15);
  EXPECT_EQ(p.run(), real(-45));  // (2 + 3 + 4) x (-5)
}

// The coupling of the wall with the fluid node for a flow through the face:
// dr x max(0, 1 - 0.5 |fr / dr|) + max(-fr, 0).
TEST(HeatFlux, RadialFlowThroughTheWallFace) {
  struct Case {
    real dr, fr, coupling;
    const char* why;
  };
  const Case cases[] = {
      {2, 0, 2, "pure conduction"},
      {2, 1, real(1.5), "outward flow: Peclet 0.5 weakens the conduction"},
      {2, -1, real(2.5), "inward flow: weakened conduction plus the inflow"},
      {2, 4, 0, "Peclet 2: no conduction left"},
      {2, 6, 0, "Peclet 3: never negative"},
      {2, -4, 4, "Peclet -2: the inflow alone"},
      {0, 0, 0, "no conductance, no flow"},
      {0, -3, 3, "no conductance: the inflow alone"},
  };
  for (const Case& c : cases) {
    Pipe p;
    for (int i = 2; i <= 4; ++i) p.temp(i, Pipe::n_id) = p.temp(i, Pipe::n_id - 1);
    p.c.dr(3, Pipe::n_id) = c.dr;
    p.c.fr(3, Pipe::n_id) = c.fr;
    p.g.area_r(3, Pipe::n_id) = real(0.25);
    p.temp(3, Pipe::n_id) = real(21);  // 1 K above the fluid
    EXPECT_EQ(p.run(), c.coupling) << c.why;
    EXPECT_EQ(p.qflux(3), c.coupling * 4) << c.why;
  }
}

}  // namespace
}  // namespace gshe
