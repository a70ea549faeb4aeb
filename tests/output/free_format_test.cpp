#include "output/free_format.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <type_traits>

#include "common/error.hpp"

namespace gshe {
namespace {

std::string one_value(real v) {
  StringSink sink;
  FreeRecord(sink).value(v).finish();
  return sink.text;
}

// Values as single-precision literals: the double build holds the same exact
// values and prints the same digits.
TEST(FreeRecord, RealForms) {
  const real inf = std::numeric_limits<real>::infinity();
  struct Case {
    real value;
    std::string expected;  // separator blank, then the value's columns
    const char* why;
  } cases[] = {
      {99.99999f, "  99.9999924", "exact value 99.99999237...: fixed form, one pad blank"},
      {0.099999994f, "   9.9999994E-02", "just below 0.1: exponent form"},
      {0.1f, "   0.1000000", "0.1f is above the decimal 0.1: fixed form"},
      {-0.1f, "  -0.1000000", "negative keeps its sign in the eleven columns"},
      {-12.5f, " -12.5000000", "minus sign fills the eleven columns"},
      {-99.99999f, " -99.9999924", "largest negative fixed magnitude"},
      {0.0f, "   0.0000000", "zero takes the fixed form"},
      {-0.0f, "  -0.0000000", "negative zero keeps its sign, as in the formatted fields"},
      {0.05f, "   5.0000001E-02", "below 0.1: eight significant digits of 0.0500000007..."},
      {100.0f, "   1.0000000E+02", "100 itself takes the exponent form"},
      {1234.5f, "   1.2345000E+03", "two pad blanks"},
      {-1234.5f, "  -1.2345000E+03", "one pad blank when negative"},
      {1.0e-45f, "   1.4012985E-45", "smallest subnormal"},
      {3.4028235e38f, "   3.4028235E+38", "largest float"},
      {std::numeric_limits<real>::quiet_NaN(), " NaN", "not a number, no padding"},
      {inf, " Infinity", "infinity"},
      {-inf, " -Infinity", "negative infinity"},
  };
  for (const auto& c : cases) EXPECT_EQ(one_value(c.value), c.expected + "\r\n") << c.why;
  if constexpr (!std::is_same_v<real, float>) {
    // double builds only: a three-digit exponent widens the form by one column
    EXPECT_EQ(one_value(static_cast<real>(1e100)), "  1.0000000E+100\r\n");
    EXPECT_EQ(one_value(static_cast<real>(-99.99999999)), " -100.0000000\r\n");
  }
}

// The fixed form covers exactly 0.1 <= |x| < 100 of the stored real.
TEST(FreeRecord, FixedFormBoundsAreExact) {
  const real low = static_cast<real>(0.1);
  const real high = 100;
  struct Case {
    real value;
    bool fixed;
  } cases[] = {
      {low, true},
      {std::nextafter(low, real(0)), false},
      {std::nextafter(high, real(0)), true},
      {high, false},
      {-low, true},
      {-std::nextafter(low, real(0)), false},
      {-high, false},
  };
  for (const auto& c : cases) {
    const std::string s = one_value(c.value);
    EXPECT_EQ(s.find('E') == std::string::npos, c.fixed) << s;
  }
}

TEST(FreeRecord, ItemSeparation) {
  StringSink sink;
  FreeRecord(sink).text(" ").finish();
  FreeRecord(sink).text("  ").finish();
  FreeRecord(sink).text("Time = ").value(0).text(" hours").finish();
  FreeRecord(sink).text("a").text("b").value(1).value(2).text("c").finish();
  FreeRecord(sink).finish();
  const std::string expected = "  \r\n"          // one-blank text: two blanks
                               "   \r\n"         // two-blank text: three blanks
                               " Time =    0.0000000  hours\r\n"
                               " ab   1.0000000   2.0000000 c\r\n"  // texts join; a real is set apart
                               "\r\n";                               // no item: empty record
  EXPECT_EQ(sink.text, expected);
}

TEST(FreeRecord, ItemThatDoesNotFitStartsANewRecord) {
  // each 1234.5 takes 16 characters: 64 fill 1024 exactly, the 65th starts a new record
  StringSink values;
  FreeRecord record(values);
  for (int k = 0; k < 100; ++k) record.value(1234.5f);
  record.finish();
  std::string item = "   1.2345000E+03";
  std::string first;
  for (int k = 0; k < 64; ++k) first += item;
  std::string second;
  for (int k = 0; k < 36; ++k) second += item;
  EXPECT_EQ(values.text, first + "\r\n" + second + "\r\n");

  // a text after a text that no longer fits moves on, with the leading blank of a first item
  StringSink texts;
  FreeRecord(texts).text(std::string(1000, 'x')).text(std::string(30, 'y')).finish();
  EXPECT_EQ(texts.text, " " + std::string(1000, 'x') + "\r\n " + std::string(30, 'y') + "\r\n");

  StringSink full;
  FreeRecord(full).text(std::string(1023, 'x')).finish();
  EXPECT_EQ(full.text.size(), 1024u + 2);
  FreeRecord too_long(full);
  EXPECT_THROW(too_long.text(std::string(1024, 'x')), RunError) << "fits in no record";
}

}  // namespace
}  // namespace gshe
