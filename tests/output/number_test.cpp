/*
 * Checks the functions that write numbers into fixed-width character fields, in two ways. Tables
 * of chosen values pin down rounding, signs, overflow and the spelling of infinities and NaN. Bulk
 * tests then feed random values, exact ties and values near digit carries through matches, which
 * compares a field with the digits of std::to_chars. The batch function for rows is held to the
 * same results as the single-field one. Random draws use fixed seeds.
 */
#include "output/number.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <type_traits>

namespace gshe {
namespace {

// Decides which unsigned type has the size of real for the bit cast, how many random patterns are
// drawn, and whether the three-digit exponent is tested.
constexpr bool single = std::is_same_v<real, float>;
using Bits = std::conditional_t<single, std::uint32_t, std::uint64_t>;

// The string has exactly w characters and starts out as question marks, so a column that put_fixed
// leaves unwritten shows up in the comparison.
std::string fixed(int w, int d, real v) {
  std::string s(static_cast<std::size_t>(w), '?');
  put_fixed(s.data(), w, d, v);
  return s;
}

std::string scientific(int w, int d, real v) {
  std::string s(static_cast<std::size_t>(w), '?');
  put_scientific(s.data(), w, d, v);
  return s;
}

std::string integer(int w, int v) {
  std::string s(static_cast<std::size_t>(w), '?');
  put_integer(s.data(), w, v);
  return s;
}

// Values are given as single-precision literals: the double build holds the
// same exact values, so the digits are the same in both builds.
struct FieldCase {
  int w;
  int d;
  real value;
  // Has exactly w characters, leading blanks included, since the comparison covers the whole
  // field.
  const char* expected;
  const char* why;
};

// A finite value needs a column for a minus sign, its integer digits after rounding, the point and
// d decimals; a leading zero counts as a digit. So 9.996 with d = 2 rounds to 10.00 and needs 5
// columns, not 4, and 0.5 with d = 3 overflows a field of 4.
TEST(FixedField, Examples) {
  const real inf = std::numeric_limits<real>::infinity();
  const FieldCase cases[] = {
      {9, 3, 2.0005f, "    2.000", "2.0005f is 2.00049996..., below the tie"},
      {20, 9, 0.1f, "         0.100000001", "exact value 0.100000001490116..."},
      {20, 9, 43.33f, "        43.330001831", "exact value 43.33000183105..."},
      {20, 9, 30.0f, "        30.000000000", "the COP of a heat pump at rest"},
      {9, 2, -1234567.0f, "*********", "-1234567.00 needs 11 columns"},
      {13, 5, 0.0f, "      0.00000", "zero keeps its leading digit"},
      {10, 3, -0.0004f, "    -0.000", "negative value rounding to zero keeps the sign"},
      {9, 2, -0.0f, "    -0.00", "negative zero keeps the sign"},
      {8, 4, 1000.0f, "********", "1000.0000 needs 9 columns"},
      {8, 4, 999.9999f, "999.9999", "999.99987... fills all 8 columns"},
      {9, 2, 99.995f, "   100.00", "99.995f is 99.99500274..., carries into a third integer digit"},
      {5, 2, 9.996f, "10.00", "the carry fills the field exactly"},
      {4, 3, 0.5f, "****", "never .500: 0.500 needs 5 columns"},
      {5, 3, -0.5f, "*****", "-0.500 needs 6 columns"},
      {9, 2, 15.125f, "    15.12", "exact tie goes to the even digit"},
      {9, 2, 15.375f, "    15.38", "exact tie goes to the even digit"},
      {3, 0, 2.5f, " 2.", "no decimals: the point stays, tie to even"},
      {3, 0, 3.5f, " 4.", "tie to even upwards"},
      {9, 2, 1.0e-30f, "     0.00", "tiny value"},
      {9, 2, -1.0e-45f, "    -0.00", "smallest subnormal, negative"},
      {9, 2, std::numeric_limits<real>::quiet_NaN(), "      NaN", "not a number"},
      {9, 2, inf, " Infinity", "infinity spelled out from 8 columns"},
      {7, 2, inf, "    Inf", "short form below 8 columns"},
      {9, 2, -inf, "-Infinity", "negative needs 9 for the long form"},
      {8, 2, -inf, "    -Inf", "short negative form"},
      {2, 0, inf, "**", "not even Inf fits"},
      {9, 2, 1.0e6f, "*********", "1000000.00 needs 10 columns: the last digit has no room"},
      {8, 2, -10000.0f, "********", "-10000.00 needs 9 columns"},
      {9, 2, 999999.0f, "999999.00", "fills all 9 columns"},
  };
  for (const auto& c : cases) EXPECT_EQ(fixed(c.w, c.d, c.value), c.expected) << c.why;
}

// A value too wide for its field gives asterisks and never touches the
// columns around the field, whichever digit count overflows it.
TEST(FixedField, NeverWritesOutsideItsField) {
  for (int w = 4; w <= 10; ++w) {
    // v runs through the powers of ten from 1 to 1e8, and 9.99 * v sits near the top of the same
    // digit count. Each width thus meets values that fit, that miss by one column and that miss by
    // several.
    for (real v = 1; v < real(1e9); v *= 10) {
      for (const real x : {v, -v, real(9.99) * v, real(-9.99) * v}) {
        // Two guard columns lie on either side of the field, which starts at index 2. A write that
        // is one or two columns off would overwrite a #.
        std::string buffer(static_cast<std::size_t>(w) + 4, '#');
        put_fixed(buffer.data() + 2, w, 2, x);
        EXPECT_EQ(buffer.substr(0, 2), "##") << w << " " << x;
        EXPECT_EQ(buffer.substr(buffer.size() - 2), "##") << w << " " << x;
        // The batch function has its own path for some values, so it gets the same guard check
        // with a row of one.
        put_fixed_fields(buffer.data() + 2, w, 2, &x, 1);
        EXPECT_EQ(buffer.substr(0, 2), "##") << w << " " << x;
        EXPECT_EQ(buffer.substr(buffer.size() - 2), "##") << w << " " << x;
      }
    }
  }
}

// Dump rows take a shortcut for two decimals below 100: at its edges it must
// give the same field as the general path.
TEST(FixedField, RowFieldsAgreeWithSingleFieldsAtTheShortcutEdges) {
  const real inf = std::numeric_limits<real>::infinity();
  const real values[] = {99.994f, 99.995f, 99.996f, -99.995f, 100.0f, -0.0f, -0.004f, -0.005f, 0.005f,
                         9.995f,  -9.995f, 0.0f,    inf,       -inf,   std::numeric_limits<real>::quiet_NaN()};
  // The widths also straddle the change in spelling of negative infinity: -Inf at 8 columns,
  // -Infinity from 9 on.
  for (const int w : {8, 9, 10}) {
    std::string row(static_cast<std::size_t>(w) * std::size(values), '?');
    put_fixed_fields(row.data(), w, 2, values, static_cast<int>(std::size(values)));
    for (std::size_t k = 0; k < std::size(values); ++k) {
      // Fields have no separator: with w = 9, the field of values[2] starts at column 18.
      EXPECT_EQ(row.substr(k * static_cast<std::size_t>(w), static_cast<std::size_t>(w)), fixed(w, 2, values[k]))
          << "F" << w << ".2 of " << values[k];
    }
  }
}

// The form takes one digit, the point, d decimals and four exponent columns, so d + 6 in all and
// one more for a minus sign. With w = 9 and d = 2, 1500 leaves one blank and -1500 none; with w =
// 8 the negative value no longer fits.
TEST(ScientificField, Examples) {
  const FieldCase cases[] = {
      {9, 2, 1500.0f, " 1.50E+03", "w - d - 6 = 1 leading blank"},
      {9, 2, 0.0f, " 0.00E+00", "zero has a zero leading digit"},
      {9, 2, 0.0375f, " 3.75E-02", "0.0375f is 0.037500001..."},
      {9, 2, -1500.0f, "-1.50E+03", "negative: no leading blank"},
      {8, 2, -1500.0f, "********", "negative needs w - d - 6 >= 1"},
      {9, 2, 9.995f, " 9.99E+00", "9.995f is 9.99499988..., rounds down"},
      {9, 2, 9.996f, " 1.00E+01", "rounding carries into the exponent"},
      {9, 2, 125.0f, " 1.25E+02", "exact"},
      {9, 1, 125.0f, "  1.2E+02", "tie to even"},
      {7, 0, 2.5f, " 2.E+00", "no decimals: the point stays"},
      {9, 2, 1.0e-40f, " 1.00E-40", "subnormal 9.99995e-41 rounds up"},
      {9, 2, std::numeric_limits<real>::quiet_NaN(), "      NaN", "not a number"},
  };
  for (const auto& c : cases) EXPECT_EQ(scientific(c.w, c.d, c.value), c.expected) << c.why;
  if constexpr (!single) {
    // 1.5e100 is beyond the range of float, hence the guard. +100 takes the same four columns as
    // E+02, so the field still fits in 9.
    EXPECT_EQ(scientific(9, 2, static_cast<real>(1.5e100)), " 1.50+100") << "three exponent digits drop the E";
  }
}

// INT_MIN has no positive counterpart in int, so code that simply negates the value would
// overflow; its sign and ten digits need 11 columns.
TEST(IntegerField, Examples) {
  struct Case {
    int w;
    int value;
    const char* expected;
  } cases[] = {
      {4, 8, "   8"},      {4, 0, "   0"},    {4, -999, "-999"}, {4, 9999, "9999"},
      {4, 10000, "****"},  {4, -1000, "****"}, {1, 0, "0"},     {11, INT_MIN, "-2147483648"},
  };
  for (const auto& c : cases) EXPECT_EQ(integer(c.w, c.value), c.expected) << c.value;
}

// ---- fixed digits against std::to_chars, which rounds the exact value to
// nearest with ties to even ----

constexpr int wide = 400;  // wider than any real with nine decimals: no asterisks

// The field as to_chars spells the value (sign included), right-aligned.
bool matches(real v, int d, std::string& got, std::string& want) {
  char mine[wide];
  put_fixed(mine, wide, d, v);
  char ref[wide];
  auto r = std::to_chars(ref, ref + wide, v, std::chars_format::fixed, d);
  // With no decimals to_chars writes 2 where put_fixed writes 2. with its point, so the point is
  // added to the reference.
  if (d == 0) *r.ptr++ = '.';
  const auto n = static_cast<std::size_t>(r.ptr - ref);
  // The reference must fill the last n columns and blanks the rest: for 15.125 to two decimals it
  // is 15.12, so n is 5 and the first 395 columns must be blank.
  const bool blanks = std::all_of(mine, mine + (wide - n), [](char c) { return c == ' '; });
  if (blanks && std::memcmp(mine + (wide - n), ref, n) == 0) return true;
  // Both strings are set on a mismatch only; after a match they keep what an earlier call left
  // there.
  got.assign(mine, wide);
  got.erase(0, got.find_first_not_of(' '));
  want.assign(ref, n);
  return false;
}

// Checks every value produced by gen(rng) for the decimals d(rng); reports
// the first few mismatches.
template <class Gen, class Dec>
void compare(const char* range, int count, Gen gen, Dec dec) {
  std::mt19937_64 rng(20240611);
  int failures = 0;
  std::string got;
  std::string want;
  for (int k = 0; k < count && failures < 5; ++k) {
    // The value is drawn before the decimals from the same generator, so swapping these two lines
    // would change the sequence under test.
    const real v = gen(rng);
    const int d = dec(rng);
    if (!matches(v, d, got, want)) {
      ++failures;
      ADD_FAILURE() << range << ": " << std::hexfloat << v << " to " << d << " decimals: got " << got
                    << ", to_chars " << want;
    }
  }
}

int random_decimals(std::mt19937_64& rng) { return static_cast<int>(rng() % 10); }

real random_finite(std::mt19937_64& rng) {
  for (;;) {
    // Random bits spread the draws evenly over the exponents, which a uniform distribution of
    // values would not. Patterns for infinity and NaN are drawn again: in single precision, one
    // exponent in 256.
    const real v = std::bit_cast<real>(static_cast<Bits>(rng()));
    if (std::isfinite(v)) return v;
  }
}

TEST(FixedDigits, AgreeWithToCharsOnRandomBitPatterns) {
  // every exponent: huge values, tiny and subnormal ones
  compare("all finite", single ? 1000000 : 200000, random_finite, random_decimals);
}

TEST(FixedDigits, AgreeWithToCharsOverTemperaturesAndPositions) {
  const int dump_decimals[] = {2, 3, 4, 5, 7, 9};
  // The 6 is the number of entries in dump_decimals and has to change with it.
  auto dec = [&](std::mt19937_64& rng) { return dump_decimals[rng() % 6]; };
  compare("|x| < 2000", 1500000,
          [](std::mt19937_64& rng) {
            std::uniform_real_distribution<double> u(-2000.0, 2000.0);
            return static_cast<real>(u(rng));
          },
          dec);
  compare("1e-10 < |x| < 1e12", 1000000,
          [](std::mt19937_64& rng) {
            // The exponent is uniform rather than the value, so each power of ten gets about the
            // same share of draws.
            std::uniform_real_distribution<double> e(-10.0, 12.0);
            const double sign = (rng() & 1) != 0 ? -1.0 : 1.0;
            return static_cast<real>(sign * std::pow(10.0, e(rng)));
          },
          random_decimals);
}

// The batch form used for dump rows writes the same fields side by side.
TEST(FixedDigits, FieldsSideBySideAgreeWithToChars) {
  constexpr int w = 12;
  constexpr int n = 102;
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> u(-2000.0, 2000.0);
  real values[n];
  char row[w * n];
  for (int pass = 0; pass < 2000; ++pass) {
    // Even passes use two decimals, where values below 100 in magnitude take the row shortcut; odd
    // passes use three.
    const int d = 2 + pass % 2;
    for (auto& v : values) v = static_cast<real>(u(rng));
    put_fixed_fields(row, w, d, values, n);
    for (int k = 0; k < n; ++k) {
      // Twelve characters are enough: the longest value here, such as -1999.999, takes 9.
      char ref[w];
      const auto r = std::to_chars(ref, ref + w, values[k], std::chars_format::fixed, d);
      const auto len = static_cast<std::size_t>(r.ptr - ref);
      const std::string want = std::string(w - len, ' ') + std::string(ref, len);
      ASSERT_EQ(std::string(row + k * w, w), want) << std::hexfloat << values[k];
    }
  }
}

// x * 10^d is a half-integer exactly when x = m / 2^(d+1) with m odd; such x
// with m below 2^24 are exact in single precision. Each tie and its two
// neighbours (0.5 ulp either side of the decimal midpoint) are checked.
TEST(FixedDigits, AgreeWithToCharsOnTiesAndTheirNeighbours) {
  std::mt19937_64 rng(7);
  std::string got;
  std::string want;
  int failures = 0;
  for (int d = 0; d <= 9; ++d) {
    for (int k = 0; k < 50000 && failures < 5; ++k) {
      // Doubling a number below 2^23 and adding one gives an odd m below 2^24. For d = 2, m = 121
      // becomes 121 / 8 = 15.125, and 15.125 * 100 = 1512.5 is a tie.
      const std::uint32_t m = static_cast<std::uint32_t>(rng() % (1u << 23)) * 2 + 1;
      const real tie = std::ldexp(static_cast<real>(m), -(d + 1));
      const real sign = (k & 1) != 0 ? real(-1) : real(1);
      // The tie must go to the even digit and its neighbours to their own side: 15.125 gives
      // 15.12, while the next value above it gives 15.13.
      for (const real v : {tie, std::nextafter(tie, real(0)), std::nextafter(tie, real(1e30f))}) {
        if (!matches(sign * v, d, got, want)) {
          ++failures;
          ADD_FAILURE() << std::hexfloat << sign * v << " to " << d << " decimals: got " << got << ", to_chars "
                        << want;
        }
      }
    }
  }
  // the documented example and a few small ones, whatever the random draw
  for (const real v : {15.125f, 0.125f, 0.375f, 0.5f, 1.5f, 2.5f, 1023.5f})
    for (int d = 0; d <= 3; ++d) EXPECT_TRUE(matches(v, d, got, want)) << v << " " << d << ": " << got;
}

// Around the carries to one more integer digit: 9.995, 99.995, ... to two
// decimals, and so on, 16 neighbours either side.
TEST(FixedDigits, AgreeWithToCharsAroundDigitCarries) {
  std::string got;
  std::string want;
  for (int d = 0; d <= 9; ++d) {
    for (int p = 0; p <= 9; ++p) {
      // For p = 2 and d = 2 this is 100 - 0.005 = 99.995. Where p and d are both large the half
      // unit is lost in rounding, and the walk is centred on 10^p itself.
      real v = static_cast<real>(std::pow(10.0, p) - 0.5 * std::pow(10.0, -d));
      // Steps back 16 values so that the 33 checks below run from 16 under the centre to 16 over
      // it.
      for (int k = 0; k < 16; ++k) v = std::nextafter(v, real(0));
      for (int k = 0; k < 33; ++k, v = std::nextafter(v, real(1e30f))) {
        EXPECT_TRUE(matches(v, d, got, want)) << std::hexfloat << v << " " << d << ": " << got << " vs " << want;
        EXPECT_TRUE(matches(-v, d, got, want)) << std::hexfloat << -v << " " << d << ": " << got;
      }
    }
  }
  const real edges[] = {real(0), -real(0), std::numeric_limits<real>::denorm_min(),
                        std::numeric_limits<real>::min(), std::numeric_limits<real>::max(),
                        -std::numeric_limits<real>::max(), real(4294967296.0f), real(17179869184.0f),
                        real(1.6777216e7f), real(8.589934592e9f)};
  // The longest field is the largest negative double with 12 decimals: 1 + 309 + 1 + 12 = 323
  // columns, still within wide.
  for (const real v : edges)
    for (int d = 0; d <= 12; ++d) EXPECT_TRUE(matches(v, d, got, want)) << std::hexfloat << v << " " << d;
}

}  // namespace
}  // namespace gshe
