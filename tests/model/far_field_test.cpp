/*
 * Checks the far-field option from its text to the number it yields. parse_far_field turns the
 * text into a choice or an error string and does not throw for a bad value here; read_field_file
 * then adds borehole positions from a file's content, and far_field_g_function evaluates the
 * choice for a set of parameters. The latter two report a refusal by throwing RunError. Refusals
 * are matched on a part of the message, so the wording around it may change.
 */
#include "model/far_field.hpp"

#include <gtest/gtest.h>

#include <string>

#include "common/error.hpp"
#include "support/sound_parameters.hpp"

namespace gshe {
namespace {

TEST(FarFieldOption, Layouts) {
  const ParsedFarField fixed = parse_far_field("fixed");
  EXPECT_EQ(fixed.error, "");
  EXPECT_FALSE(fixed.choice.line_source);

  // Without field= or boreholes= the layout is a single borehole, not an empty list.
  const ParsedFarField single = parse_far_field("line-source,depth=4");
  ASSERT_EQ(single.error, "");
  EXPECT_TRUE(single.choice.line_source);
  EXPECT_EQ(single.choice.depth, 4);
  EXPECT_EQ(single.choice.x.size(), 1u);

  const ParsedFarField rect = parse_far_field("line-source,depth=2.5,field=3x2,spacing=6x7");
  ASSERT_EQ(rect.error, "");
  ASSERT_EQ(rect.choice.x.size(), 6u);
  // Positions run along a row first: entry k has column k % 3 and row k / 3. Entry 2 is column 2
  // of row 0, x = 2 * 6 = 12; entry 3 opens row 1, y = 7; entry 5 is column 2 of row 1, x = 12
  // again.
  EXPECT_EQ(rect.choice.x[2], 12);  // third column
  EXPECT_EQ(rect.choice.y[3], 7);   // second row
  EXPECT_EQ(rect.choice.x[5], 12);

  // An infinite line has no buried depth, so this form is complete without depth=.
  const ParsedFarField infinite = parse_far_field("line-source,source=infinite");
  ASSERT_EQ(infinite.error, "");
  EXPECT_TRUE(infinite.choice.infinite_line);

  // A file of boreholes is named here and read by the run, in its own folder.
  ParsedFarField file = parse_far_field("line-source,depth=1,boreholes=field.txt");
  ASSERT_EQ(file.error, "");
  EXPECT_EQ(file.choice.field_file, "field.txt");
  // The content is passed as text, so no file is opened here. It mixes a comment line, a CRLF
  // ending, a trailing comment, a blank line and a last line without a newline; three boreholes
  // must come out. The name and the channel number 6 serve the messages.
  read_field_file(file.choice, "# a row of three\n0 0\r\n6 0  # east\n\n12 0", "field.txt", 6);
  ASSERT_EQ(file.choice.x.size(), 3u);
  EXPECT_EQ(file.choice.x[2], 12);
  // The share counts the boreholes read from the file, so it is asked for after read_field_file.
  EXPECT_EQ(load_share(file.choice), 3);
}

// A file's content that is not a field: one line naming the file and the line.
TEST(FarFieldOption, RefusedFieldFiles) {
  const struct {
    std::string text;
    std::string said;
  } cases[] = {
      {"0 0\n6 zero\n", "line 2 of the borehole file \"f.txt\" (channel 6) is not \"x y\" in metres"},
      {"0 0 0\n", "line 1 of the borehole file \"f.txt\" (channel 6) is not \"x y\""},
      {"0\n", "line 1 of the borehole file"},
      {"# nothing\n\n", "the borehole file \"f.txt\" (channel 6) names no borehole"},
      {"", "names no borehole"},
      {"0 0\n6 0\n-0 0.0\n", "line 3 of the borehole file \"f.txt\" (channel 6) puts a borehole where line 1 has one"},
  };
  for (const auto& c : cases) {
    // A fresh choice for each case keeps positions read before a refusal from reaching the next
    // one.
    FarFieldChoice choice = parse_far_field("line-source,depth=4,boreholes=f.txt").choice;
    try {
      read_field_file(choice, c.text, "f.txt", 6);
      ADD_FAILURE() << "taken: " << c.text;
    } catch (const RunError& e) {
      EXPECT_NE(std::string(e.what()).find(c.said), std::string::npos) << e.what();
    }
  }
}

// The boreholes that share the loads file: a field's count unless its loads
// are one borehole's; the fixed far field and a single borehole keep all of it.
TEST(FarFieldOption, LoadShare) {
  // A 3x2 field shares the loads among 6 boreholes, with or without loads=field. With
  // loads=borehole the share drops to 1, and the flag tells this 1 from that of a single borehole.
  const struct {
    std::string value;
    int share;
    bool per_borehole;
  } cases[] = {
      {"fixed", 1, false},
      {"line-source,depth=4", 1, false},
      {"line-source,depth=4,field=3x2,spacing=6", 6, false},
      {"line-source,depth=4,field=3x2,spacing=6,loads=field", 6, false},
      {"line-source,depth=4,loads=borehole,field=3x2,spacing=6", 1, true},
      {"line-source,source=infinite,field=1x1,spacing=6", 1, false},
  };
  for (const auto& c : cases) {
    const ParsedFarField parsed = parse_far_field(c.value);
    ASSERT_EQ(parsed.error, "") << c.value;
    EXPECT_EQ(load_share(parsed.choice), c.share) << c.value;
    EXPECT_EQ(parsed.choice.loads_per_borehole, c.per_borehole) << c.value;
  }
  // The refusal has to name an accepted value, so that the user can correct the option from the
  // message alone.
  EXPECT_NE(parse_far_field("line-source,depth=4,loads=building").error.find("loads=borehole"), std::string::npos);
}

TEST(FarFieldOption, RefusedValues) {
  // The first two rows give the same value to check two parts of one message. A key given twice is
  // refused whichever key it is among depth=, loads= and spacing=, and source=infinite clashes
  // with depth= in either order.
  const struct {
    std::string value;
    std::string said;
  } cases[] = {
      {"cylinder", "is not a far field: fixed or line-source,depth=D"},
      {"cylinder", "(source=infinite in place of depth=)"},
      {"line-source", "needs the buried depth"},
      {"line-source,depth=-1", "0 or more"},
      {"line-source,depth=4,field=3x2", "go together"},
      {"line-source,depth=4,spacing=6", "go together"},
      {"line-source,depth=4,field=3x0,spacing=6", "COLUMNSxROWS"},
      {"line-source,depth=4,field=2.5x2,spacing=6", "COLUMNSxROWS"},
      {"line-source,depth=4,field=3x2,spacing=0", "positive metres"},
      {"line-source,depth=4,colour=red", "is not one of"},
      {"line-source,depth=4,field=2x2,spacing=6,boreholes=b.txt", "either"},
      {"line-source,depth=4,depth=5", "\"depth=5\": \"depth=\" is given twice"},
      {"line-source,depth=4,loads=borehole,loads=field", "\"loads=\" is given twice"},
      {"line-source,depth=4,field=2x2,spacing=6,spacing=7", "\"spacing=\" is given twice"},
      {"line-source,source=infinite,depth=4", "source=infinite goes in place of depth="},
      {"line-source,depth=4,source=infinite", "source=infinite goes in place of depth="},
  };
  for (const auto& c : cases) {
    const ParsedFarField parsed = parse_far_field(c.value);
    // An accepted value leaves the error empty, so the search finds nothing and the case fails as
    // it should.
    EXPECT_NE(parsed.error.find(c.said), std::string::npos) << c.value << ": " << parsed.error;
  }
}

// The g-function of a choice is the kernel's for the records' borehole: its
// depth, its radius out to the grout's face and the earth's diffusivity; the
// field's includes the borehole's own. Boreholes that overlap are refused.
TEST(FarFieldGFunction, OfTheRecordsBorehole) {
  const Parameters p = test_support::sound_parameters();
  // Length first, then buried depth; the 4 must match depth=4 in the options below.
  const Segment borehole{double(p.z_length), 4};
  const double r_b = double(p.fluid_thickness) + double(p.wall_thickness) + double(p.grout_thickness);
  // Diffusivity is conductivity over density times specific heat. The factors are widened to
  // double before the arithmetic, so the expected value is not rounded in real.
  const double alpha = double(p.kcond_earth) / (double(p.den_earth) * double(p.cp_earth));
  const ParsedFarField rect = parse_far_field("line-source,depth=4,field=3x2,spacing=7.5");
  ASSERT_EQ(rect.error, "");
  const GFunction g = far_field_g_function(rect.choice, p, 3.852e6);
  EXPECT_DOUBLE_EQ(g.field, field_g_function(borehole, r_b, rect.choice.x, rect.choice.y, alpha, 3.852e6));
  // The borehole's own response is the segment acting on itself at the distance of its radius.
  EXPECT_DOUBLE_EQ(g.alone, line_source_response(borehole, borehole, r_b, alpha, 3.852e6));
  EXPECT_GT(g.field, g.alone);

  const ParsedFarField single = parse_far_field("line-source,depth=4");
  const GFunction one = far_field_g_function(single.choice, p, 3.852e6);
  // With no neighbours the two values must be identical, not just close. The next check shows that
  // the borehole's own part does not depend on the layout around it.
  EXPECT_EQ(one.field, one.alone);
  EXPECT_EQ(one.alone, g.alone);

  // The parser accepts 0.1 m because it is positive. Overlap depends on the borehole's radius,
  // which is known once the parameters are at hand, so the refusal comes from
  // far_field_g_function.
  const ParsedFarField tight = parse_far_field("line-source,depth=4,field=2x1,spacing=0.1");
  try {
    far_field_g_function(tight.choice, p, 3.852e6);
    ADD_FAILURE() << "overlapping boreholes taken";
  } catch (const RunError& e) {
    EXPECT_NE(std::string(e.what()).find("lie 0.1 m apart, closer than the borehole's diameter"), std::string::npos)
        << e.what();
  }
}

}  // namespace
}  // namespace gshe
