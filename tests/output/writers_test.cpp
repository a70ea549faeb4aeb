/*
 * Compares the complete reports of the output writers, record by record, with hand-written text.
 * Inputs are small grids built by line and numbered_field, whose values make a swapped index or
 * order visible. The writers append to a StringSink, and records splits its text at CR LF so that
 * a test can compare a whole report or pick single records by position.
 */
#include "output/writers.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/error.hpp"

namespace gshe {
namespace {

std::string blanks(int n) { return std::string(static_cast<std::size_t>(n), ' '); }

std::vector<std::string> records(const std::string& text) {
  std::vector<std::string> out;
  std::size_t begin = 0;
  // Empty records are kept: a CR LF directly after another one yields an empty string.
  for (std::size_t end; (end = text.find("\r\n", begin)) != std::string::npos; begin = end + 2)
    out.push_back(text.substr(begin, end - begin));
  // begin reaches the end of the text only if nothing follows the last CR LF. This is an EXPECT
  // because a fatal ASSERT cannot be used in a function that returns a value.
  EXPECT_EQ(begin, text.size()) << "every record ends in CR LF";
  return out;
}

Line line(const std::vector<real>& values) {
  Line l(static_cast<int>(values.size()));
  // Line counts from 1 and the vector from 0.
  for (int k = 1; k <= l.size(); ++k) l(k) = values[static_cast<std::size_t>(k - 1)];
  return l;
}

TEST(OutputPosition, GridReportWithAShortLastBlock) {
  // Blocks hold seven nodes, so the eighth gets a block of its own and its index record goes on
  // with 8 instead of starting again at 1.
  const Line z = line({0, 0.5f, 1, 1.5f, 2, 2.5f, 3, 3.5f});
  const Line r = line({0, 0.0137f, 2.5f});
  StringSink sink;
  write_positions(sink, 8, 3, z, r);
  const std::string axial_title = " **********   Axial Direction Grid Positions (z-direction)   **********";
  const std::string radial_title = " *********   Radial Direction Grid Positions (r-direction)   **********";
  ASSERT_EQ(axial_title.size(), 71u);
  ASSERT_EQ(radial_title.size(), 71u);
  const std::vector<std::string> expected = {
      "", "", "", blanks(25) + "DIMENSIONAL OUTPUT DATA", "",
      "", axial_title,
      "  I =     1        2        3        4        5        6        7     ",
      "  X = 0.00E+00 5.00E-01 1.00E+00 1.50E+00 2.00E+00 2.50E+00 3.00E+00",
      "  I =     8     ",  // 16 characters
      "  X = 3.50E+00",    // 14 characters
      "", radial_title,
      "  J =     1        2        3     ",
      "  Y = 0.00E+00 1.37E-02 2.50E+00",
  };
  EXPECT_EQ(records(sink.text), expected);
}

TEST(OutputPosition, SevenNodesMakeOneBlock) {
  const Line z = line({1, 2, 3, 4, 5, 6, 7});
  const Line r = line({1, 2, 3, 4, 5, 6, 7});
  StringSink sink;
  write_positions(sink, 7, 7, z, r);
  const auto recs = records(sink.text);
  // Fatal, since the indices below rely on it: 5 + 2 + 2 + 2 + 2 = 13 records, so 8 is the axial
  // value record and 12 the last one.
  ASSERT_EQ(recs.size(), 5u + 2 + 2 + 2 + 2);  // titles, one axial block, title, one radial block
  EXPECT_EQ(recs[8], "  X = 1.00E+00 2.00E+00 3.00E+00 4.00E+00 5.00E+00 6.00E+00 7.00E+00");
  EXPECT_EQ(recs[12], "  Y = 1.00E+00 2.00E+00 3.00E+00 4.00E+00 5.00E+00 6.00E+00 7.00E+00");
}

// temp(i, j) = 10 j + i + 0.25: exact in binary, and every entry tells its node.
Field numbered_field(int nz, int nr) {
  Field t(nz, nr);
  for (int j = 1; j <= nr; ++j)
    for (int i = 1; i <= nz; ++i) t(i, j) = static_cast<real>(10 * j + i) + real(0.25);
  return t;
}

TEST(OutputPlot, DumpRecordsOutermostRadiusFirst) {
  const Line z = line({0, 25, 50, 75, 100});
  const Line r = line({0, 0.0137f, 3});
  StringSink sink;
  // Rows run from j = 3 down to j = 1, each led by its radius: the first holds r = 3 and then
  // temp(1, 3) = 10 * 3 + 1 + 0.25 = 31.25. The record above the rows holds the node count 5 and
  // the axial positions.
  write_field_dump(sink, 5, 3, 0, z, r, numbered_field(5, 3));
  const std::vector<std::string> expected = {
      "  ",
      "  ",
      " Time =    0.0000000  hours",
      "        5    0.000   25.000   50.000   75.000  100.000",
      "   3.0000    31.25    32.25    33.25    34.25    35.25",
      "   0.0137    21.25    22.25    23.25    24.25    25.25",
      "   0.0000    11.25    12.25    13.25    14.25    15.25",
  };
  EXPECT_EQ(records(sink.text), expected);
}

TEST(OutputPlot, TimeLineForms) {
  const struct {
    real time;
    const char* line;
  } cases[] = {
      {0, " Time =    0.0000000  hours"},
      {1, " Time =    1.0000000  hours"},
      {0.05f, " Time =    5.0000001E-02  hours"},  // below 0.1: exponent form
      {100, " Time =    1.0000000E+02  hours"},    // from 100 on: exponent form
  };
  const Line z = line({0, 1, 2, 3, 4});
  const Line r = line({0, 1});
  for (const auto& c : cases) {
    StringSink sink;
    write_field_dump(sink, 5, 2, c.time, z, r, numbered_field(5, 2));
    // The time line comes third, after two blank records; at throws if it is absent instead of
    // reading past the end.
    EXPECT_EQ(records(sink.text).at(2), c.line);
  }
}

TEST(OutputPlot, RowWidthsOfLargeGrids) {
  // 112 nodes fill a 1017-character record; 113 and 150 need longer rows,
  // which carry all their values in the same fields.
  for (const int nz : {102, 112, 113, 150}) {
    std::vector<real> zs(static_cast<std::size_t>(nz));
    for (int i = 0; i < nz; ++i) zs[static_cast<std::size_t>(i)] = static_cast<real>(i);
    const Line z = line(zs);
    const Line r = line({0, 1});
    StringSink sink;
    write_field_dump(sink, nz, 2, 0, z, r, numbered_field(nz, 2));
    const auto recs = records(sink.text);
    ASSERT_EQ(recs.size(), 4u + 2);
    // A nine-column lead and nine columns per node: 113 nodes give 1026 characters, more than the
    // 1024 a FormattedWrite record may hold, so dump rows must not be bound by that limit.
    for (std::size_t k = 3; k < recs.size(); ++k) EXPECT_EQ(recs[k].size(), 9u + 9u * static_cast<unsigned>(nz));
    // beyond 102 values the fields keep their widths: the last one is temp(nz, 1)
    const std::string last = std::to_string(10 + nz) + ".25";
    // The innermost radius comes last, so record 5 is j = 1. For nz = 150 it ends in 10 + 150 +
    // 0.25 = 160.25, six characters after three blanks.
    EXPECT_EQ(recs[5].substr(recs[5].size() - 9), blanks(9 - static_cast<int>(last.size())) + last);
  }
}

TEST(ProbeFile, HeaderAndRecord) {
  StringSink sink;
  write_probe_header(sink, 5, 50, 95, 0, 0.0137f, 3);
  Field t(5, 3);
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 5; ++i) t(i, j) = static_cast<real>(100 * i + j);
  // Axial nodes 1, 3, 5 and radial nodes 1, 2, 3 are probed at time 1.5. With t(i, j) = 100 i + j,
  // the value 302 can come only from i = 3, j = 2, so a swapped loop would show.
  write_probe_record(sink, 1, 3, 5, 1, 2, 3, 1.5f, t);
  const std::vector<std::string> expected = {
      "  ",
      "  ",
      " Axial Positions =      5.000   50.000   95.000 meters",
      " Radial Positions =     0.000    0.014    3.000 meters",
      // axial probe outer, radial inner: 101 102 103 301 302 303 501 502 503
      "       1.50000   101.000   102.000   103.000   301.000   302.000   303.000   501.000   502.000   503.000",
  };
  const auto recs = records(sink.text);
  EXPECT_EQ(recs, expected);
  // The time takes 14 columns and the nine probes 10 each: 14 + 90 = 104.
  EXPECT_EQ(recs.back().size(), 104u);
}

// The six calls share one sink, so the test also shows that their records follow one another in
// call order. They give seven records, as one of the last two calls adds the record of three
// blanks.
TEST(OneLineRecords, FixedTotalEnergyHeaderAndRunTime) {
  StringSink sink;
  write_fixed_record(sink, 30);
  write_fixed_record(sink, 43.33f);
  write_total_energy(sink, 0);
  write_total_energy(sink, -1234.5f);
  write_run_header(sink, "20110307", "090503.027");
  write_run_time(sink, 12.5f);
  const std::vector<std::string> expected = {
      "         30.000000000",  // 21 characters
      "         43.330001831",
      "   0.0000000",
      "  -1.2345000E+03",
      " Date: 20110307    Time of day: 090503.027",
      "   ",
      " Computer run time =   12.5000000  seconds",
  };
  EXPECT_EQ(records(sink.text), expected);
}

}  // namespace
}  // namespace gshe
