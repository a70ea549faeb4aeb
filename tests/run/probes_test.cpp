/*
 * Checks the axial and radial grid indices that probe_indices returns against fixed expected
 * values.
 */
#include "run/probes.hpp"

#include <gtest/gtest.h>

namespace gshe {
namespace {

TEST(Probes, AxialIndicesRoundHalfUp) {
  struct Case {
    int nz, i1, i2, i3;
    const char* why;
  };
  // For nz = 5 the middle position is a tie too: 2.5 goes up to 3.
  const Case cases[] = {
      {5, 1, 3, 5, "0.5 and 4.5 go up"},
      {12, 1, 6, 11, "1.2, 6 and 10.8"},
      {22, 2, 11, 20, "2.2, 11 and 19.8"},
  };
  for (const Case& c : cases) {
    const ProbeIndices p = probe_indices(c.nz, 21, 11);
    EXPECT_EQ(p.i1, c.i1) << c.why;
    EXPECT_EQ(p.i2, c.i2) << c.why;
    EXPECT_EQ(p.i3, c.i3) << c.why;
  }
}

TEST(Probes, RadialRowsBetweenBoreholeAndFarField) {
  const ProbeIndices p = probe_indices(5, 21, 11);
  EXPECT_EQ(p.j1, 1);
  // Row 16 is midway between the arguments 11 and 21.
  EXPECT_EQ(p.j2, 16);
  EXPECT_EQ(p.j3, 20);
}

}  // namespace
}  // namespace gshe
