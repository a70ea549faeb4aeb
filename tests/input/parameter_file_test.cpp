/*
 * Writes text inputs into a temporary folder and checks what the readers make of them: the values,
 * their rounding, the wording of refusals and how far a file has been consumed. Generated values
 * mostly encode their record or hour number, so that a swapped field or shifted hour shows up as a
 * wrong number. The parameter file is read in two parts through one ValueReader: read_parameters
 * takes records 1 to 33, then read_building_data reads the three hourly files and goes on with
 * records 34 to 96, so the two must run in that order on the same reader. In between, derive_sizes
 * turns the first part into the step length and array sizes that the second needs. The loop-file
 * tests use a reader and folder of their own.
 */
#include "input/parameter_file.hpp"
#include "heatpump/psychrometrics.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "support/temp_folder.hpp"

namespace gshe {
namespace {

using test_support::TempFolder;

// Chooses the expected totals where a four-byte real loses low bits in a sum that a wider real
// keeps.
constexpr bool single = sizeof(real) == 4;

// These records must be written without a decimal point: the reader refuses even "2.0" where it
// wants a whole number.
bool integer_record(int record) { return record == 2 || (record >= 8 && record <= 12) || record == 96; }

// Records 1..last of a parameter file: integer record k holds k, real record k
// holds k + 0.5 (both exact), some with descriptions, CR LF ends and blank
// lines between them. overrides replaces the text of a record.
std::string parameter_file(int last, const std::map<int, std::string>& overrides = {}) {
  std::string text;
  for (int k = 1; k <= last; ++k) {
    const auto o = overrides.find(k);
    // An override goes in verbatim. The ".5" belongs to the generated value alone, because + binds
    // tighter than the conditional operator.
    std::string value = o != overrides.end() ? o->second : std::to_string(k) + (integer_record(k) ? "" : ".5");
    text += value;
    // The periods 3, 2 and 5 share no factor, so the layouts also occur in combination: record 6
    // has a description and a CR LF end, record 30 has both and a blank line after it.
    if (k % 3 == 0) text += "   record " + std::to_string(k) + " description";
    text += k % 2 == 0 ? "\r\n" : "\n";
    if (k % 5 == 0) text += "\n  \t\n";
  }
  return text;
}

using HourValue = std::function<std::string(int)>;

// A test calls open first, then read_all or error_of, which use the readers that open left in ch1_
// to ch4_. The results stay in p_ and b_ and are not reset between the cases of a loop; read_all
// gives b_ new lines, while p_ is simply read over.
class InputTest : public ::testing::Test {
 protected:
  // Writes the four inputs and opens readers on them as channels 1 to 4. The
  // hourly file of short_channel (2, 3 or 4) ends after 8759 values.
  void open(const std::string& parameters, const HourValue& load, const HourValue& humidity, const HourValue& dry_bulb,
            int short_channel = 0, const std::string& load_tail = "") {
    std::string l, h, d;
    for (int k = 1; k <= hours_per_year; ++k) {
      // Just the value of hour 8760 is dropped from the short file, so the failure comes at the
      // last possible record.
      if (k < hours_per_year || short_channel != 2) l += load(k) + "   load\n";
      if (k < hours_per_year || short_channel != 3) h += humidity(k) + "\n";
      if (k % 97 == 0) h += "\n \n";  // blank lines do not count as hours
      if (k < hours_per_year || short_channel != 4) d += dry_bulb(k) + "\r\n";
    }
    // Follows the 8760th load directly, to show whether anything reads beyond the year.
    l += load_tail;
    dir_.write("input_gshe.txt", parameters);
    dir_.write("input_building_heat_loads.txt", l);
    dir_.write("insidehumidity.txt", h);
    dir_.write("insidedrybulb.txt", d);
    // A second call of open replaces the readers, so that the next case starts again at record 1
    // of the rewritten files. The name and channel number given here are the ones that error
    // messages quote.
    ch1_ = std::make_unique<ValueReader>(dir_.open("input_gshe.txt"), "input_gshe.txt", 1);
    ch2_ = std::make_unique<ValueReader>(dir_.open("input_building_heat_loads.txt"), "input_building_heat_loads.txt",
                                         2);
    ch3_ = std::make_unique<ValueReader>(dir_.open("insidehumidity.txt"), "insidehumidity.txt", 3);
    ch4_ = std::make_unique<ValueReader>(dir_.open("insidedrybulb.txt"), "insidedrybulb.txt", 4);
  }
  // The step sizes are arguments and not derived from p_, because the generated record 1 sets dt
  // to 1.5 s, which would make zero hours per step. The three lines must have nt_peryear elements
  // before read_building_data fills them.
  void read_all(int no_hour, int nt_peryear) {
    b_.heat_load = Line(nt_peryear);
    b_.humidity_ratio = Line(nt_peryear);
    b_.insidedb = Line(nt_peryear);
    read_parameters(*ch1_, p_);
    read_building_data(*ch2_, *ch3_, *ch4_, *ch1_, no_hour, nt_peryear, b_, p_, indoor_saturation);
  }
  // An empty result means that the files were accepted. Only RunError is turned into text; another
  // exception, such as invalid_argument, escapes and fails the test.
  std::string error_of(int no_hour, int nt_peryear) {
    try {
      read_all(no_hour, nt_peryear);
    } catch (const RunError& e) {
      return e.what();
    }
    return "";
  }

  // As a dry bulb this runs up to 8760 degrees C, which the reader accepts along with dry air.
  static std::string number(int h) { return std::to_string(h); }
  // A humidity ratio of 0 (dry air) lies below saturation at every dry bulb.
  static std::string dry_air(int) { return "0"; }

  // Members are destroyed in reverse order, so the readers go before the folder that holds their
  // files.
  TempFolder dir_{"input"};
  std::unique_ptr<ValueReader> ch1_, ch2_, ch3_, ch4_;
  Parameters p_;
  BuildingSeries b_;
};

TEST_F(InputTest, ParameterRecordsInFileOrder) {
  dir_.write("p.txt", parameter_file(33));
  ValueReader ch1(dir_.open("p.txt"), "input_gshe.txt", 1);
  // A value other than zero, so that the check at the end proves that read_parameters sets this
  // field itself.
  p_.rin_boundary = 9;
  read_parameters(ch1, p_);

  // Pairs a record with the member it must land in. Record 13 holds 13.5, for example, so exponz
  // would show 14.5 if it were exchanged with exponr_fluid.
  const struct {
    int record;
    real Parameters::*field;
  } reals[] = {
      {1, &Parameters::dt},                {3, &Parameters::z_length},         {4, &Parameters::fluid_thickness},
      {5, &Parameters::wall_thickness},    {6, &Parameters::grout_thickness},  {7, &Parameters::earth_thickness},
      {13, &Parameters::exponz},           {14, &Parameters::exponr_fluid},    {15, &Parameters::exponr_wall},
      {16, &Parameters::exponr_grout},     {17, &Parameters::exponr_earth},    {18, &Parameters::kcond_fluid},
      {19, &Parameters::cp_fluid},         {20, &Parameters::den_fluid},       {21, &Parameters::mu_fluid},
      {22, &Parameters::kcond_tube},       {23, &Parameters::cp_tube},         {24, &Parameters::den_tube},
      {25, &Parameters::kcond_grout},      {26, &Parameters::cp_grout},        {27, &Parameters::den_grout},
      {28, &Parameters::kcond_earth},      {29, &Parameters::cp_earth},        {30, &Parameters::den_earth},
      {31, &Parameters::u_fluid},          {32, &Parameters::temp_fluid_in},   {33, &Parameters::temp_earth_initial},
  };
  for (const auto& r : reals) EXPECT_EQ(p_.*r.field, real(r.record + 0.5)) << "record " << r.record;
  const struct {
    int record;
    int Parameters::*field;
  } integers[] = {
      {2, &Parameters::nt},          {8, &Parameters::n_cv_z},      {9, &Parameters::n_cv_fluid},
      {10, &Parameters::n_cv_wall},  {11, &Parameters::n_cv_grout}, {12, &Parameters::n_cv_earth},
  };
  for (const auto& r : integers) EXPECT_EQ(p_.*r.field, r.record) << "record " << r.record;
  EXPECT_EQ(p_.rin_boundary, 0);
}

TEST_F(InputTest, ReynoldsNumberRoundedOnce) {
  const struct {
    const char *den, *u, *thickness, *mu;
    real expected;
    const char* why;
  } cases[] = {
      {"1000", "0.5", "0.25", "0.125", 2000, "exact operands"},
      // 16777215 x 5 x 2 x 0.5 / 5 is 16777215 exactly; rounding to single after
      // each operation would round 83886075 down to 83886072 and end at 16777214.
      {"16777215", "5", "0.5", "5", 16777215, "single rounding at the end only"},
  };
  for (const auto& c : cases) {
    // Overrides den_fluid, mu_fluid, u_fluid and fluid_thickness. The first row gives 1000 x 0.5 x
    // 2 x 0.25 / 0.125 = 2000, where no step rounds.
    dir_.write("p.txt", parameter_file(33, {{20, c.den}, {21, c.mu}, {31, c.u}, {4, c.thickness}}));
    ValueReader ch1(dir_.open("p.txt"), "input_gshe.txt", 1);
    read_parameters(ch1, p_);
    EXPECT_EQ(p_.reynolds_no, c.expected) << c.why;
  }
}

TEST_F(InputTest, RecordsAfterTheHourlyFiles) {
  open(parameter_file(96), number, dry_air, number);
  read_all(1, hours_per_year);
  // chp(n) counts from 1 but is stored from index 0, and its record is 33 + n: chp(27) comes from
  // record 60 and holds 60.5.
  for (int n = 1; n <= 60; ++n) EXPECT_EQ(p_.chp[static_cast<std::size_t>(n - 1)], real(33 + n + 0.5)) << "chp " << n;
  EXPECT_EQ(p_.air_flow, real(94.5));
  EXPECT_EQ(p_.y_plus, real(95.5));
  EXPECT_EQ(p_.y_cv, 5) << "record 96 holds 12, the near-wall layer still has 5 control volumes";
}

// The short files break off just after a complete record, so the message must name the next one.
// "12.0" and "2.0" are whole in value and still refused, since the spelling decides. Record 8
// fails in read_parameters and the other cases in read_building_data, but the messages have the
// same form.
TEST_F(InputTest, ParameterFileRefusals) {
  const struct {
    std::string parameters;
    std::string message;
  } cases[] = {
      {parameter_file(33), "input_gshe.txt (channel 1), record 34 (chp(1)): end of file before the value"},
      {parameter_file(95), "input_gshe.txt (channel 1), record 96 (y_cv): end of file before the value"},
      {parameter_file(96, {{96, "12.0"}}),
       "input_gshe.txt (channel 1), record 96 (y_cv): expected a whole number, found \"12.0\""},
      {parameter_file(96, {{8, "2.0"}}),
       "input_gshe.txt (channel 1), record 8 (n_cv_z): expected a whole number, found \"2.0\""},
      {parameter_file(96, {{60, "three"}}),
       "input_gshe.txt (channel 1), record 60 (chp(27)): expected a number, found \"three\""},
  };
  for (const auto& c : cases) {
    open(c.parameters, number, dry_air, number);
    EXPECT_EQ(error_of(1, hours_per_year), c.message);
  }
}

TEST_F(InputTest, FileEndingAfterRecord33StopsOnlyAtRecord34) {
  open(parameter_file(33), number, dry_air, number);
  // Called outside the try block, so that a failure among the first 33 records fails the test
  // instead of passing for the expected one at record 34.
  read_parameters(*ch1_, p_);
  EXPECT_EQ(p_.temp_earth_initial, real(33.5));
  b_.heat_load = b_.humidity_ratio = b_.insidedb = Line(hours_per_year);
  try {
    read_building_data(*ch2_, *ch3_, *ch4_, *ch1_, 1, hours_per_year, b_, p_, indoor_saturation);
    FAIL() << "record 34 was found";
  } catch (const RunError& e) {
    EXPECT_STREQ(e.what(), "input_gshe.txt (channel 1), record 34 (chp(1)): end of file before the value");
  }
  // The hourly files were read to the end first.
  EXPECT_THROW(ch2_->read_real(8761, "beyond"), RunError);
}

TEST_F(InputTest, StepTotalsAndMeans) {
  const struct {
    int no_hour;
    int nt_peryear;
    const char* why;
  } cases[] = {
      {1, 8760, "each step is its own hour"},
      {2, 4380, "pairs of hours"},
      {7, 1251, "8760 = 7 x 1251 + 3: hours 8758 to 8760 are unused"},
      {24, 365, "daily totals and means"},
  };
  for (const auto& c : cases) {
    // With 7 hours per step this is 7 x 1251 = 8757, so hours 8758 to 8760 get the swamping value.
    const int used = c.no_hour * c.nt_peryear;
    // Exact series: load h, humidity h / 2^24, dry bulb h / 2 - 100 (the
    // humidity ratio stays below a fourteenth of saturation); hours no step
    // uses hold 1e30, which would swamp any block they entered (at a dry bulb
    // of 1e30 degrees C any humidity ratio is allowed).
    auto pick = [used](int h, std::string value) { return h <= used ? value : std::string("1e30"); };
    // Both lambdas below write into this one buffer. That works because pick takes its value as a
    // std::string, which copies the text before the next hour overwrites it.
    char text[32];
    open(
        parameter_file(96), [&](int h) { return pick(h, std::to_string(h)); },
        [&](int h) {
          // A multiple of 2^-24 ends within 24 decimals, so the text is exact and parsing adds no
          // rounding. The 26 characters and the terminating zero fit into the buffer.
          std::snprintf(text, sizeof text, "%.24f", h / 16777216.0);
          return pick(h, text);
        },
        [&](int h) {
          std::snprintf(text, sizeof text, "%.1f", h / 2.0 - 100);
          return pick(h, text);
        });
    read_all(c.no_hour, c.nt_peryear);
    for (int k = 1; k <= c.nt_peryear; ++k) {
      // Hours a..b: sum of h is (a + b) n / 2, the mean (a + b) / 2.
      const std::int64_t a = std::int64_t{k - 1} * c.no_hour + 1;
      // Step 2 of 7 hours covers a = 8 to b = 14. The load is 22 x 7 / 2 = 77, the mean humidity
      // ratio 11 / 2^24 = 22 / 2^25, hence the divisor 33554432, and the mean dry bulb 11 / 2 -
      // 100 = 22 / 4 - 100 = -94.5. The product (a + b) n is even, so the integer division loses
      // nothing.
      const std::int64_t b = std::int64_t{k} * c.no_hour;
      const bool ok = b_.heat_load(k) == real((a + b) * c.no_hour / 2) &&
                      b_.humidity_ratio(k) == real((a + b) / 33554432.0) &&
                      b_.insidedb(k) == real((a + b) / 4.0 - 100);
      // One wrong step is reported per case; a systematic error would otherwise print thousands of
      // failures. The remaining cases still run.
      if (!ok) {
        ADD_FAILURE() << c.why << ": step " << k << " gave " << b_.heat_load(k) << ", " << b_.humidity_ratio(k)
                      << ", " << b_.insidedb(k);
        break;
      }
    }
  }
}

TEST_F(InputTest, SumsRoundAfterEveryAdditionInHourOrder) {
  // Hours 1 to 3 hold 16777216, 1, 1. In single precision 16777216 + 1 is a tie
  // that stays at 16777216 (even), and so does the second addition; summed in
  // higher precision (or in another order) the total is 16777218. The mean
  // divides once: 16777216 / 3 = 5592405.33 lies between floats 0.5 apart and
  // rounds to 5592405.5. The humidity ratios are the same scaled by 2^-10
  // (16384, then two of 2^-10: below saturation at a dry bulb of 1 degree C),
  // which scales every sum and mean exactly.
  auto value = [](int h) { return h == 1 ? std::string("16777216") : h <= 3 ? std::string("1") : std::string("0"); };
  // The 16384 kg/kg of hour 1 passes the saturation check because the dry bulb of that hour is
  // 16777216 degrees C, far above the fit's boiling point.
  auto humidity = [](int h) {
    return h == 1 ? std::string("16384") : h <= 3 ? std::string("0.0009765625") : std::string("0");
  };
  open(parameter_file(96), value, humidity, value);
  read_all(3, 2920);
  // A wider real keeps both ones: the total is 16777218 and the mean 16777218 / 3 = 5592406
  // exactly.
  EXPECT_EQ(b_.heat_load(1), single ? real(16777216) : real(16777218));
  EXPECT_EQ(b_.humidity_ratio(1), single ? real(5592405.5 / 1024) : real(5592406.0 / 1024));
  EXPECT_EQ(b_.insidedb(1), single ? real(5592405.5) : real(5592406));
  // Step 2 covers hours 4 to 6, which hold zeros, so anything carried over from the first step's
  // sum would show here.
  EXPECT_EQ(b_.heat_load(2), 0);
}

// The humidity ratios used here lie far above saturation, starting with 1 kg/kg at 1 degree C in
// hour 1, yet the expected messages are about missing or unreadable values. The saturation check
// therefore has to wait until the hourly files have been read to their ends; checking hour by hour
// while reading would change these messages.
TEST_F(InputTest, HourlyFileRefusals) {
  auto bad17 = [](int h) { return h == 17 ? std::string("abc") : std::to_string(h); };
  const struct {
    int short_channel;  // file that holds only 8759 values, 0 for none
    HourValue humidity;
    std::string message;
  } cases[] = {
      {2, number,
       "input_building_heat_loads.txt (channel 2), record 8760 (heat load of hour 8760): end of file before the value"},
      {3, number,
       "insidehumidity.txt (channel 3), record 8760 (humidity ratio of hour 8760): end of file before the value"},
      {4, number, "insidedrybulb.txt (channel 4), record 8760 (dry bulb of hour 8760): end of file before the value"},
      {0, bad17,
       "insidehumidity.txt (channel 3), record 17 (humidity ratio of hour 17): expected a number, found \"abc\""},
  };
  for (const auto& c : cases) {
    // Record and hour numbers agree in the messages although open scatters blank lines through the
    // humidity file, because blank lines are not counted as records.
    open(parameter_file(96), number, c.humidity, number, c.short_channel);
    EXPECT_EQ(error_of(1, hours_per_year), c.message);
  }
}

// A humidity ratio may lie above saturation at the same hour's dry bulb by 5 %
// at most. At 21 degrees C the fit gives pg = 0.6834 exp(1.2579) = 2.4043 kPa
// and saturation 0.622 pg / (101.3 - pg) = 0.015122 kg/kg, so 0.015878 at most.
TEST_F(InputTest, HumidityRatioAboveSaturationRefused) {
  // Besides being accepted or refused, a case fixes fragments that the message must contain
  // (words) and must not contain (not_words). The fragments avoid repeating the whole text in
  // every row.
  struct Case {
    const char* why;
    HourValue humidity, dry_bulb;
    std::vector<std::string> words;  // empty: the files are read
    std::vector<std::string> not_words = {};
  };
  // Builds a year that holds rest everywhere except at the listed hours. The returned function
  // captures copies of the map and the text, since it is called long after the arguments have
  // gone.
  auto at = [](std::map<int, std::string> hours, std::string rest) {
    return [hours, rest](int h) {
      const auto v = hours.find(h);
      return v != hours.end() ? v->second : rest;
    };
  };
  const HourValue indoor = [](int) { return std::string("21.0"); };
  // The rows at 0.0158 and 0.0159 bracket the limit of 0.015878 at 21 degrees C. At 35 degrees C
  // saturation is about 0.0361, so 0.03 passes if hour 6 itself is that warm and fails if only
  // hour 7 is. At -30 degrees C saturation is still about 0.0007, above the 0.0001 of the cold
  // case. The wording of the hint depends on the size of the value: 45 suggests percent, 0.45 a
  // fraction.
  const Case cases[] = {
      {"percent on every line", at({}, "45"), indoor,
       {"insidehumidity.txt (channel 3), record 1 (humidity ratio of hour 1): 45 is not allowed: it lies above "
        "0.01512",
        " kg/kg, the humidity ratio of saturated air at the hour's dry bulb of 21 degrees C (insidedrybulb.txt, "
        "record 1), by more than 5 %; a humidity ratio in kg/kg lies far below 1: is this a relative humidity in "
        "percent?"}},
      {"a relative humidity as a fraction", at({{4000, "0.45"}}, "0.008"), indoor,
       {"record 4000 (humidity ratio of hour 4000): 0.45 is not allowed",
        "is this a relative humidity as a fraction, or are the hours of the two files out of step?"},
       {"percent"}},
      {"just beyond the margin", at({{5, "0.0159"}}, "0.008"), indoor, {"record 5 (humidity ratio of hour 5)"}},
      {"within the margin", at({{5, "0.0158"}}, "0.008"), indoor, {}},
      {"saturated", at({{5, "0.0151"}}, "0.008"), indoor, {}},
      {"the first hour above saturation is named", at({{9, "0.02"}, {3, "0.03"}}, "0.008"), indoor,
       {"record 3 ("}, {"record 9"}},
      {"the same hour's dry bulb", at({{6, "0.03"}}, "0.008"), at({{6, "35"}}, "21"), {}},
      {"another hour's dry bulb does not help", at({{6, "0.03"}}, "0.008"), at({{7, "35"}}, "21"),
       {"record 6 (", "dry bulb of 21 degrees C (insidedrybulb.txt, record 6)"}},
      {"above the fit's boiling point any humidity ratio is allowed", at({{6, "45"}}, "0.008"),
       at({{6, "90"}}, "21"), {}},
      {"cold dry air", at({}, "0.0001"), at({}, "-30"), {}},
  };
  for (const Case& c : cases) {
    open(parameter_file(96), number, c.humidity, c.dry_bulb);
    const std::string message = error_of(1, hours_per_year);
    // Compares acceptance with expectation in one step: a message must appear exactly when the
    // case lists words. For an accepted case both loops below have nothing to check.
    EXPECT_EQ(message.empty(), c.words.empty()) << c.why << ": " << message;
    for (const std::string& w : c.words) EXPECT_NE(message.find(w), std::string::npos) << c.why << ": " << message;
    for (const std::string& w : c.not_words) EXPECT_EQ(message.find(w), std::string::npos) << c.why << ": " << message;
  }
}

TEST_F(InputTest, LinesAfterThe8760thValueAreNeverRead) {
  open(parameter_file(96), number, dry_air, number, 0, "garbage\n,\n/\n1e30\n");
  read_all(24, 365);
  // Step 365 begins at hour 364 x 24 + 1 = 8737. Its 24 hours sum to (8737 + 8760) x 24 / 2 =
  // 209964, so a single value taken from the tail would be noticed.
  EXPECT_EQ(b_.heat_load(365), real((8737 + 8760) * 12)) << "sum of hours 8737 to 8760";
  EXPECT_EQ(p_.y_cv, 5);
}

TEST_F(InputTest, StepArgumentsCheckedBeforeAnyRead) {
  open(parameter_file(96), number, number, number);
  b_.heat_load = b_.humidity_ratio = b_.insidedb = Line(8760);
  // Zero hours per step is refused outright, and so are 2 x 8760 = 17520 hours, more than the
  // year's files hold.
  EXPECT_THROW(read_building_data(*ch2_, *ch3_, *ch4_, *ch1_, 0, 8760, b_, p_, indoor_saturation), std::invalid_argument);
  EXPECT_THROW(read_building_data(*ch2_, *ch3_, *ch4_, *ch1_, 2, 8760, b_, p_, indoor_saturation), std::invalid_argument);
  // Both readers still deliver their first record, so the refused calls consumed nothing. The
  // parameter reader stands at record 1 because this test never calls read_parameters.
  EXPECT_EQ(ch2_->read_real(1, "first hour"), 1);
  EXPECT_EQ(ch1_->read_real(1, "dt"), real(1.5));
}

// The loop file: the mean of each step's hours, for the steps the run takes.
class LoopSeriesTest : public ::testing::Test {
 protected:
  // Rewrites the file and opens a new reader on each call, so the same text can be read again with
  // another step length.
  std::vector<real> read(const std::string& text, int steps, int no_hour) {
    dir_.write("loop.txt", text);
    ValueReader ch(dir_.open("loop.txt"), "loop.txt", 5);
    return read_loop_series(ch, rates, steps, no_hour);
  }
  std::string error_of(const std::string& text, int steps, int no_hour) {
    try {
      read(text, steps, no_hour);
    } catch (const RunError& e) {
      return e.what();
    }
    return "";
  }
  // The name, unit, lowest and highest value and a phrase on where the range comes from; a refusal
  // puts all of them into its message.
  const LoopValues rates{"heat rate", "W", -1e6f, 1e6f, "a test's range"};
  TempFolder dir_{"loop"};
};

TEST_F(LoopSeriesTest, StepsTakeTheMeanOfTheirHours) {
  // Mixes a unit after the number, a CR LF end and a blank line, none of which may shift the
  // hours: the third hour is -500. The text after the sixth value would be refused if it were
  // read.
  const std::string hours = "1000 W\n3000\r\n\n-500\n-1500\n250.5\n250.5\ngarbage\n/\n";
  EXPECT_EQ(read(hours, 3, 2), (std::vector<real>{2000, -1000, real(250.5)})) << "hours after the sixth are not read";
  EXPECT_EQ(read(hours, 6, 1), (std::vector<real>{1000, 3000, -500, -1500, real(250.5), real(250.5)}));
  // Hours 1 to 3 sum to 3500. A third of that has no exact binary form, so the expected value is
  // made by the same single division in real.
  EXPECT_EQ(read(hours, 1, 3), (std::vector<real>{real(3500) / real(3)}));
}

TEST_F(LoopSeriesTest, Refusals) {
  // The text ends one hour short of 4 x 2 = 8 in the first row, and the message names the first
  // missing record. INF and NaN parse as numbers and are then refused for not being finite. In the
  // last row 1e6 and -1e6 pass before -1.5e6 fails, which shows that both ends of the range are
  // allowed. Values are judged hour by hour, before any mean is taken.
  const struct {
    std::string text;
    int steps, no_hour;
    std::string message;
  } cases[] = {
      {"1\n2\n3\n4\n5\n6\n7\n", 4, 2,
       "loop.txt (channel 5), record 8 (heat rate of hour 8): the file ends after 7 values; the run's 4 steps of 2 h "
       "need 8"},
      {"", 1, 1,
       "loop.txt (channel 5), record 1 (heat rate of hour 1): the file ends after 0 values; the run's 1 steps of 1 h "
       "need 1"},
      {"1\nINF\n", 2, 1, "loop.txt (channel 5), record 2 (heat rate of hour 2): inf is not allowed: a finite number is needed"},
      {"1\n2\nNaN\n", 1, 3, "loop.txt (channel 5), record 3 (heat rate of hour 3): nan is not allowed: a finite number is needed"},
      {"1\n2.0.0\n", 2, 1, "loop.txt (channel 5), record 2 (heat rate of hour 2): expected a number, found \"2.0.0\""},
      {"1e6\n-1e6\n-1.5e6\n", 3, 1,
       "loop.txt (channel 5), record 3 (heat rate of hour 3): -1.5e+06 is not allowed: a value from -1e+06 to "
       "1e+06 W is needed, a test's range"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.text, c.steps, c.no_hour), c.message) << c.text;
  dir_.write("loop.txt", "1\n");
  ValueReader ch(dir_.open("loop.txt"), "loop.txt", 5);
  // Bad step arguments come from the calling code and not from the file, so they raise
  // invalid_argument and carry no record number.
  EXPECT_THROW(read_loop_series(ch, rates, 0, 1), std::invalid_argument);
  EXPECT_THROW(read_loop_series(ch, rates, 1, 0), std::invalid_argument);
  EXPECT_EQ(ch.read_real(1, "untouched"), 1) << "refused before any read";
}

TEST(ExampleInputs, TheBoreholeExampleReadsWhole) {
  // Figures from examples/borehole_100m/README.md, written by its generator.
  const std::string dir = std::string(GSHE_SOURCE_DIR) + "/examples/borehole_100m/";
  auto open_input = [&](const char* name) {
    const int fd = ::open((dir + name).c_str(), O_RDONLY);
    if (fd < 0) throw std::runtime_error(std::string("cannot open ") + name);
    return fd;
  };
  const int fds[] = {open_input("input_gshe.txt"), open_input("input_building_heat_loads.txt"),
                     open_input("insidehumidity.txt"), open_input("insidedrybulb.txt")};
  ValueReader ch1(fds[0], "input_gshe.txt", 1);
  ValueReader ch2(fds[1], "input_building_heat_loads.txt", 2);
  ValueReader ch3(fds[2], "insidehumidity.txt", 3);
  ValueReader ch4(fds[3], "insidedrybulb.txt", 4);
  Parameters p;
  read_parameters(ch1, p);
  // Needs the first 33 records, and its nt_peryear gives the length of the lines, so it has to
  // stand between the two reads.
  const Sizes s = derive_sizes(p);
  BuildingSeries b;
  b.heat_load = b.humidity_ratio = b.insidedb = Line(s.nt_peryear);
  read_building_data(ch2, ch3, ch4, ch1, s.no_hour, s.nt_peryear, b, p, indoor_saturation);
  // The readers are not used after this point, so the descriptors opened above can be closed here.
  for (int fd : fds) ::close(fd);

  EXPECT_EQ(s.nz, 32);
  EXPECT_EQ(s.nr, 52);
  EXPECT_EQ(s.no_hour, 1);
  EXPECT_EQ(s.nt_peryear, 8760);
  EXPECT_NEAR(p.reynolds_no, 19190, 10);
  EXPECT_EQ(p.y_cv, 5);
  int heating = 0, cooling = 0;
  double heating_kwh = 0, cooling_kwh = 0;
  for (int k = 1; k <= s.nt_peryear; ++k) {
    // The comma keeps the count and the sum under one condition. Because a step is one hour, a
    // load in W divided by 1000 is the step's energy in kWh. Hours without load enter neither
    // count: 3697 + 776 leaves 4287 of them.
    if (b.heat_load(k) > 0) ++heating, heating_kwh += b.heat_load(k) / 1000.0;
    // Cooling loads are negative; subtracting them makes the total positive.
    if (b.heat_load(k) < 0) ++cooling, cooling_kwh -= b.heat_load(k) / 1000.0;
  }
  EXPECT_EQ(heating, 3697);
  EXPECT_EQ(cooling, 776);
  EXPECT_NEAR(heating_kwh, 9543, 0.5);
  EXPECT_NEAR(cooling_kwh, 2095, 0.5);
}

TEST(DeriveSizes, SizesFromTheFirst33Records) {
  const int big = std::numeric_limits<int>::max();
  const int low = std::numeric_limits<int>::min();
  const real nan = std::numeric_limits<real>::quiet_NaN();
  const real inf = std::numeric_limits<real>::infinity();
  // nz is n_cv_z + 2 and nr the sum of the four radial counts + 2: 3 + 2 + 4 + 20 + 2 = 31 in the
  // first row. no_hour is dt / 3600 truncated and nt_peryear 8760 / no_hour truncated, or 0 if
  // no_hour is 0. Results outside the range of int stop at its ends instead of wrapping: big + 2
  // stays big, and twice low stays low, while low + 2 still fits and is exact.
  const struct {
    real dt;
    int n_cv_z, fluid, wall, grout, earth;
    Sizes expected;  // nz, nr, no_hour, nt_peryear
    const char* why;
  } cases[] = {
      {3600, 10, 3, 2, 4, 20, {12, 31, 1, 8760}, "one hour"},
      {5400, 3, 1, 1, 1, 1, {5, 6, 1, 8760}, "1.5 hours truncate to 1"},
      {7200, 3, 1, 1, 1, 1, {5, 6, 2, 4380}, "two hours"},
      {7 * 3600, 3, 1, 1, 1, 1, {5, 6, 7, 1251}, "seven hours"},
      {24 * 3600, 3, 1, 1, 1, 1, {5, 6, 24, 365}, "a day"},
      {8760 * 3600, 3, 1, 1, 1, 1, {5, 6, 8760, 1}, "a whole year"},
      {3599, 3, 1, 1, 1, 1, {5, 6, 0, 0}, "under an hour: nothing to divide by"},
      {-7200, 3, 1, 1, 1, 1, {5, 6, -2, -4380}, "negative, truncated toward zero"},
      {nan, 3, 1, 1, 1, 1, {5, 6, 0, 0}, "not a number"},
      {1e30f, 3, 1, 1, 1, 1, {5, 6, big, 0}, "beyond the integer range"},
      {-inf, 3, 1, 1, 1, 1, {5, 6, low, 0}, "minus infinity"},
      {3600, big, big, 1, 1, 1, {big, big, 1, 8760}, "counts saturate"},
      {3600, low, low, low, 0, 0, {low + 2, low, 1, 8760}, "negative counts saturate"},
  };
  for (const auto& c : cases) {
    Parameters p;
    p.dt = c.dt;
    p.n_cv_z = c.n_cv_z;
    p.n_cv_fluid = c.fluid;
    p.n_cv_wall = c.wall;
    p.n_cv_grout = c.grout;
    p.n_cv_earth = c.earth;
    const Sizes s = derive_sizes(p);
    EXPECT_EQ(s.nz, c.expected.nz) << c.why;
    EXPECT_EQ(s.nr, c.expected.nr) << c.why;
    EXPECT_EQ(s.no_hour, c.expected.no_hour) << c.why;
    EXPECT_EQ(s.nt_peryear, c.expected.nt_peryear) << c.why;
  }
  // the loop tests after its body: at least one step
  for (const auto& [nt, steps] : {std::pair{52, 52}, {1, 1}, {0, 1}, {-7, 1}, {big, big}}) {
    Parameters p;
    p.dt = 3600;
    // steps equals nt from 1 upwards and is 1 below that, so 0 and -7 give the same result; the
    // largest int must come back unchanged, with nothing added that could overflow.
    p.nt = nt;
    EXPECT_EQ(derive_sizes(p).steps, steps) << "nt = " << nt;
  }
}

}  // namespace
}  // namespace gshe
