#include "common/field.hpp"

#include <gtest/gtest.h>

namespace gshe {

// Entry (i, j) lives at (i - 1) + (j - 1) * nz: i along z is fastest, and an
// axial line is contiguous.
TEST(Field, OneBasedIndexWithIFastest) {
  Field f(3, 2);
  f(1, 1) = 1;
  f(3, 1) = 3;
  f(1, 2) = 4;
  f(3, 2) = 6;
  EXPECT_EQ(f.data()[0], 1);
  EXPECT_EQ(f.data()[2], 3);
  EXPECT_EQ(f.data()[3], 4);
  EXPECT_EQ(f.data()[5], 6);
  EXPECT_EQ(f.row(2)[2], 6);
  EXPECT_EQ(f.size(), 6u);
}

TEST(Line, OneBased) {
  Line l(4);
  l(1) = 1;
  l(4) = 4;
  EXPECT_EQ(l.data()[0], 1);
  EXPECT_EQ(l.data()[3], 4);
  EXPECT_EQ(l.size(), 4);
}

}  // namespace gshe
