/*
 * Runs format strings against values and compares the text gathered in a StringSink with
 * hand-written records. The path is the same throughout: a string is parsed into a Format, a
 * FormattedWrite bound to that format and a sink takes the values in order, and finish closes the
 * write. The table test goes through the write helper; the other tests build the objects
 * themselves to reach the span call, the record limit and the misuse errors.
 */
#include "output/format.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "common/error.hpp"

namespace gshe {
namespace {

// n must not be negative: the cast would turn it into a huge length.
std::string blanks(int n) { return std::string(static_cast<std::size_t>(n), ' '); }

// A value of a write: an integer or a real.
struct Value {
  bool is_integer;
  int i;
  real r;
};
Value I(int v) { return {true, v, 0}; }
Value R(real v) { return {false, 0, v}; }

std::string write(const char* format, const std::vector<Value>& values) {
  const Format f(format);
  StringSink sink;
  FormattedWrite w(f, sink);
  for (const auto& v : values) {
    // The kind must match the edit descriptor reached: integer for I, value for F and ES. A
    // mismatch throws std::logic_error, as ProgrammingErrors checks.
    if (v.is_integer) {
      w.integer(v.i);
    } else {
      w.value(v.r);
    }
  }
  // Ends the open record. Without it the text of a plain one-record format would not reach the
  // sink.
  w.finish();
  return sink.text;
}

struct Case {
  const char* format;
  std::vector<Value> values;
  std::string expected;  // the records, each ending in CR LF
  const char* why;
};

// Skipped columns stay pending: later output, a missing value or the closing parenthesis turns
// them into blanks, while / drops them. So (2X,'I =',2X,7(I4,5X)) with the single value 8 gives 2
// + 3 + 2 + 4 + 5 = 16 columns, because the last 5X runs before the next I4 finds no value.
TEST(FormattedWrite, Layouts) {
  const std::string title = "DIMENSIONAL OUTPUT DATA";
  const Case cases[] = {
      {"(1X,F20.9)", {R(43.33f)}, " " + blanks(8) + "43.330001831\r\n", "the exiting-fluid record"},
      {"(2X,'I =',2X,7(I4,5X))",
       {I(1), I(2), I(3)},
       "  I =  " + blanks(3) + "1" + blanks(5) + blanks(3) + "2" + blanks(5) + blanks(3) + "3" + blanks(5) + "\r\n",
       "the group's next I4 is reached after 5X: the blanks stay"},
      {"(2X,'I =',2X,7(I4,5X))",
       {I(1), I(2), I(3), I(4), I(5), I(6), I(7)},
       "  I =  " + std::string("   1     ") + "   2     " + "   3     " + "   4     " + "   5     " + "   6     " +
           "   7     " + "\r\n",
       "all seven: the closing parenthesis keeps the last blanks"},
      {"(2X,'I =',2X,7(I4,5X))", {I(8)}, "  I =     8     \r\n", "a single index: 16 characters"},
      {"(2X,'X =',7ES9.2)", {R(0)}, "  X = 0.00E+00\r\n", "a single position: 14 characters"},
      {"(/,/,/,25X,'DIMENSIONAL OUTPUT DATA',/)",
       {},
       "\r\n\r\n\r\n" + blanks(25) + title + "\r\n\r\n",
       "three empty records, the title, a final empty record"},
      {"(/,1X,'**********',3X,'Axial Direction Grid Positions (z-direction)',3X,'**********')",
       {},
       "\r\n **********   Axial Direction Grid Positions (z-direction)   **********\r\n",
       "an empty record, then the title"},
      {"(1X,'Axial Positions =  ',3F9.3,' meters')",
       {R(1), R(2), R(3)},
       " Axial Positions =      1.000    2.000    3.000 meters\r\n",
       "the text after the last value is written"},
      {"(1X,'Axial Positions =  ',3F9.3,' meters')",
       {R(1), R(2)},
       " Axial Positions =      1.000    2.000\r\n",
       "stops at the first field left without a value"},
      {"(1X,F20.9)", {}, " \r\n", "no value: the 1X before the first field still runs"},
      {"(5X,/,'A')", {}, "\r\nA\r\n", "a / drops the skipped columns before it"},
      {"(I4,3X)", {I(7)}, "   7   \r\n", "the closing parenthesis turns skipped columns into blanks"},
      {"(F5.1,/)", {R(1.5f)}, "  1.5\r\n\r\n", "a trailing / leaves an empty record"},
      {"(2('a',2('b',I1)))", {I(1), I(2), I(3), I(4)}, "ab1b2ab3b4\r\n", "nested groups"},
      {"(2('a',2('b',I1)))", {I(1), I(2), I(3)}, "ab1b2ab3b\r\n", "stops inside a nested group"},
      {"(*(F4.1))", {R(1), R(2), R(3), R(4)}, " 1.0 2.0 3.0 4.0\r\n", "unlimited repeat takes every value"},
      {"('it''s',I2)", {I(5)}, "it's 5\r\n", "a doubled apostrophe is one apostrophe"},
      {"( 1X , I2 )", {I(5)}, "  5\r\n", "blanks between items are ignored"},
      {"()", {}, "\r\n", "an empty format is one empty record"},
  };
  for (const auto& c : cases) EXPECT_EQ(write(c.format, c.values), c.expected) << c.format << ": " << c.why;
}

TEST(FormattedWrite, SpanOfRealsCrossesItems) {
  // a span fills 2F6.1, then the ES field, then the group
  const Format f("(2F6.1,ES9.2,2(1X,F4.1))");
  StringSink sink;
  const real values[] = {1, 2, 1500, 3, 4};
  // 1 and 2 take the two F6.1 fields, 1500 the ES9.2 field, and 3 and 4 one pass each through the
  // group: 6 + 6 + 9 + 5 + 5 = 31 columns.
  FormattedWrite(f, sink).reals(values, 5).finish();
  EXPECT_EQ(sink.text, "   1.0   2.0 1.50E+03  3.0  4.0\r\n");
}

TEST(FormattedWrite, RecordLengthLimit) {
  // 1023 skipped columns and one character: exactly a full record
  EXPECT_EQ(write("(1023X,'a')", {}), blanks(1023) + "a\r\n");
  // 1024 blanks and the letter make 1025 characters, one over the limit of 1024. CR LF does not
  // count towards it.
  EXPECT_THROW(write("(1024X,'a')", {}), RunError);
  EXPECT_EQ(write("(1030X,/)", {}), "\r\n\r\n") << "dropped columns never count";
  // one blank and 113 nine-column fields fit (1018), 114 do not (1027)
  const Format row("(1X,*(F9.2))");
  const std::vector<real> values(114, real(1));
  StringSink sink;
  FormattedWrite(row, sink).reals(values.data(), 113).finish();
  EXPECT_EQ(sink.text.size(), 1018u + 2);
  FormattedWrite too_long(row, sink);
  EXPECT_THROW(too_long.reals(values.data(), 114), RunError);
}

TEST(FormattedWrite, ProgrammingErrors) {
  const char* bad_formats[] = {
      "1X",          // no parentheses
      "(1X",         // unclosed
      "(1X))",       // text after the end
      "(G9.2)",      // unsupported edit descriptor
      "(E9.2)",      // only ES
      "(F9)",        // no decimals
      "(X)",         // X without a count
      "(0I4)",       // zero repeat
      "(I0)",        // zero width
      "('abc)",      // unclosed text
      "(2())",       // empty group
      "(*(1X))",     // unlimited group without a value field: endless
      "(3/)",        // repeated /
      "(1X;I4)",     // bad separator
      "(1(1(1(1(1(1(1(1(1(I1))))))))))",  // nested too deeply
  };
  // The Format constructor does the checking, so a bad string fails before a sink or a value is
  // involved.
  for (const char* f : bad_formats) EXPECT_THROW(Format{f}, std::logic_error) << f;

  const Format f("(I4,F6.1)");
  StringSink sink;
  // The three writers share one format and one sink, but the position in the format belongs to the
  // writer, so each starts at I4.
  FormattedWrite real_to_integer(f, sink);
  EXPECT_THROW(real_to_integer.value(1), std::logic_error);
  FormattedWrite integer_to_real(f, sink);
  integer_to_real.integer(1);
  EXPECT_THROW(integer_to_real.integer(2), std::logic_error);
  FormattedWrite too_many(f, sink);
  too_many.integer(1).value(2);
  EXPECT_THROW(too_many.value(3), std::logic_error) << "a format is never restarted";
  // finish was called on none of the three writers, not even the one whose two fields were both
  // filled.
  EXPECT_TRUE(sink.text.empty()) << "no record is emitted before finish";
}

}  // namespace
}  // namespace gshe
