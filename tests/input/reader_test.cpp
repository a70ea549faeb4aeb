/*
 * Checks how one value per line is taken from a text file, and which texts are accepted or
 * refused. Most tests write a short text to a temporary file and read it through a ValueReader;
 * the item parsers are also called directly, without a file. The caller passes the record number
 * and label of each value, and a refusal is a RunError whose text contains both. Several tests
 * repeat a read with buffers of a few bytes, since the result may not depend on where the buffer
 * ends.
 */
#include "input/reader.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "support/temp_folder.hpp"

namespace gshe {
namespace {

using test_support::TempFolder;

// Selects the expected value where float and double round differently or where only float
// overflows.
constexpr bool single = sizeof(real) == 4;
const real inf = std::numeric_limits<real>::infinity();

// Equal including the sign of zero; NaN equals NaN.
bool same(real a, real b) {
  // NaN compares unequal even to itself, so it needs its own test first. The signbit comparison
  // below is needed because 0 == -0 is true.
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return a == b && std::signbit(a) == std::signbit(b);
}

class ReaderTest : public ::testing::Test {
 protected:
  // A reader on a file t.txt holding text, as channel 2.
  std::unique_ptr<ValueReader> reader(const std::string& text, std::size_t buffer = reader_buffer_bytes) {
    // Each reader gets a file of its own, so a second one in the same test does not overwrite the
    // first one's text. The name shown in messages stays "t.txt", whatever the counter says.
    std::string name = "t";
    name += std::to_string(files_++);
    name += ".txt";
    dir_.write(name, text);
    return std::make_unique<ValueReader>(dir_.open(name), "t.txt", 2, buffer);
  }
  // The message of the refusal of the first value of text, or "" if accepted.
  std::string refusal(const std::string& text, bool whole_number) {
    // The value is the first in the file but is read as record 7, so the messages show that the
    // number comes from the caller.
    auto r = reader(text);
    try {
      if (whole_number)
        r->read_integer(7, "x");
      else
        r->read_real(7, "x");
    } catch (const RunError& e) {
      return e.what();
    }
    return "";
  }

  TempFolder dir_{"input"};
  int files_ = 0;
};

struct RealCase {
  const char* text;
  real expected;
  const char* why;
};

TEST_F(ReaderTest, AcceptedRealTexts) {
  // The point and 254 zeros after the 1 make 256 characters. This string and the next stay alive
  // for the whole test because the table keeps only pointers to their text.
  const std::string long_one = std::string("1.").append(254, '0');  // exactly the longest item accepted
  const std::string big_whole = std::string("1").append(249, '0');  // 1e249, far beyond single range
  // The expected values fix two routes. An item with a point or an exponent is converted to double
  // and then to real, while a whole number goes to real directly. The last two rows each give a
  // different float if the other route is taken. Results too large or too small become infinity or
  // a signed zero and still count as values.
  const RealCase cases[] = {
      {"1.0D3", 1000, "D exponent"},
      {"1.0d3", 1000, "lower-case d exponent"},
      {"1.0e3", 1000, "e exponent"},
      {"1.0E+3", 1000, "signed exponent"},
      {"1000", 1000, "whole number"},
      {"1.0+3", 1000, "exponent as a sign and digits alone"},
      {"25-1", 2.5, "negative sign-only exponent"},
      {"3*2.5", 2.5, "repeat count stands for the value"},
      {"2", 2, "whole number on a real record"},
      {".5", 0.5, "no digit before the point"},
      {"5.", 5, "no digit after the point"},
      {"+3", 3, "plus sign"},
      {"-0", -real(0), "negative zero keeps its sign"},
      {"-0.0", -real(0), "negative zero with a point"},
      {"INF", inf, "infinity word"},
      {"infinity", inf, "long infinity word, lower case"},
      {"-Inf", -inf, "negative infinity, mixed case"},
      {"NaN", std::numeric_limits<real>::quiet_NaN(), "not a number"},
      {"  12.5   description text", 12.5, "leading blanks and a description"},
      {"\t12.5\tnote", 12.5, "tabs separate"},
      {"7,8", 7, "comma ends the item"},
      {"5/", 5, "slash ends the item"},
      {"12.5\r\n", 12.5, "CR LF line end"},
      {"12.5", 12.5, "last line without LF"},
      {"1e400", inf, "overflow gives infinity"},
      {"-1d400", -inf, "negative overflow"},
      {"1e-400", 0, "underflow gives zero"},
      {"-1e-400", -real(0), "negative underflow"},
      {"1e99999999999", inf, "exponent beyond every range"},
      {"0.000e99999", 0, "zero with a huge exponent"},
      {long_one.c_str(), 1, "an item of the longest accepted length"},
      {big_whole.c_str(), single ? inf : real(1e249), "whole number beyond the single range"},
      // 1 + 2^-24 + 1e-29: to double gives 1 + 2^-24 exactly, a tie between
      // two floats that goes to even (1); rounding directly would give 1 + 2^-23.
      {"1.00000005960464477539062500001", single ? real(1) : real(1.0000000596046448), "to double, then to real"},
      // 2^54 + 2^30 + 1: directly to float rounds up to 2^54 + 2^31 (just above
      // the midpoint); via double it would become the midpoint and go to 2^54.
      {"18014399583223809", single ? real(18014400656965632.0) : real(18014399583223808.0),
       "whole number rounded directly"},
  };
  for (const RealCase& c : cases) {
    auto r = reader(c.text);
    const real v = r->read_real(1, "x");
    // EXPECT_EQ would fail for NaN and would miss a lost sign of zero, so the comparison goes
    // through same.
    EXPECT_TRUE(same(v, c.expected)) << c.why << ": \"" << c.text << "\" gave " << v;
    // The pure parser agrees on the item itself.
    std::string item(c.text);
    // Cuts the item out of the line as the reader has to: skip leading blanks, then stop at the
    // first blank, comma, slash or line end. "  12.5   description text" becomes "12.5" and "7,8"
    // becomes "7".
    item = item.substr(item.find_first_not_of(" \t"));
    item = item.substr(0, item.find_first_of(" \t,/\r\n"));
    const ParsedItem<real> p = parse_real_item(item);
    EXPECT_EQ(p.status, ItemStatus::value) << c.why;
    EXPECT_TRUE(same(p.value, c.expected)) << c.why;
  }
}

TEST_F(ReaderTest, AcceptedIntegerTexts) {
  // The two 32-bit limits are accepted here; the values one step beyond them are refused in the
  // next test.
  const struct {
    const char* text;
    int expected;
    const char* why;
  } cases[] = {
      {"12", 12, "plain"},
      {"-2147483648", std::numeric_limits<int>::min(), "lowest 32-bit value"},
      {"2147483647", std::numeric_limits<int>::max(), "highest 32-bit value"},
      {"+7", 7, "plus sign"},
      {"007", 7, "leading zeros"},
      {"3*7", 7, "repeat count"},
      {"  42  control volumes", 42, "description after the value"},
      {"5/", 5, "slash ends the item"},
      {"7,8", 7, "comma ends the item"},
      {"9\r\n", 9, "CR LF line end"},
  };
  for (const auto& c : cases) {
    auto r = reader(c.text);
    EXPECT_EQ(r->read_integer(1, "n"), c.expected) << c.why;
  }
}

TEST_F(ReaderTest, RefusedTexts) {
  const std::string prefix = "t.txt (channel 2), record 7 (x): ";
  // A message shows at most 40 characters of an item and marks the cut with "...". The row that
  // adds a "b" to this string is one character over.
  const std::string forty(40, 'a');
  // 301 characters, over the limit of 256, so the message also mentions the length.
  const std::string too_long = std::string("1").append(300, '0');
  // Nothing before a comma or slash, or nothing after a repeat count, means that no value was
  // given, which differs from a malformed one. Control and non-ASCII bytes appear as \x with two
  // hex digits, and quotes and backslashes get a backslash. The text with a zero byte is built
  // with its length of 5, as it would otherwise end at that byte.
  const struct {
    std::string text;
    bool whole_number;
    std::string message;  // after the prefix
  } cases[] = {
      {"2.0", true, "expected a whole number, found \"2.0\""},
      {"1e3", true, "expected a whole number, found \"1e3\""},
      {"2147483648", true, "expected a whole number from -2147483648 to 2147483647, found \"2147483648\""},
      {"-2147483649", true, "expected a whole number from -2147483648 to 2147483647, found \"-2147483649\""},
      {"twelve", true, "expected a whole number, found \"twelve\""},
      {"+-5", true, "expected a whole number, found \"+-5\""},
      {"3*2.0", true, "expected a whole number, found \"3*2.0\""},
      {"twelve", false, "expected a number, found \"twelve\""},
      {",5", false, "no value given, found \",\""},
      {"3*", false, "no value given, found \"3*\""},
      {"3*,4", false, "no value given, found \"3*\""},
      {"/", false, "no value given, found \"/\""},
      {"1.5x", false, "expected a number, found \"1.5x\""},
      {".", false, "expected a number, found \".\""},
      {"e5", false, "expected a number, found \"e5\""},
      {"+", false, "expected a number, found \"+\""},
      {"1e", false, "expected a number, found \"1e\""},
      {"1.5+", false, "expected a number, found \"1.5+\""},
      {"1.5.2", false, "expected a number, found \"1.5.2\""},
      {"0*5", false, "expected a number, found \"0*5\""},
      {"*5", false, "expected a number, found \"*5\""},
      {"2*3*4", false, "expected a number, found \"2*3*4\""},
      {"0x1p3", false, "expected a number, found \"0x1p3\""},
      {"infinite", false, "expected a number, found \"infinite\""},
      {std::string("\x01\x02\xff\0z", 5), false, "expected a number, found \"\\x01\\x02\\xff\\x00z\""},
      {"ab\"c\\", false, "expected a number, found \"ab\\\"c\\\\\""},
      {"12\rx\n", false, "expected a number, found \"12\\x0dx\""},
      {forty + "b", false, "expected a number, found \"" + forty + "\"..."},
      {too_long, false,
       "expected a number, found \"" + too_long.substr(0, 40) + "\"... (an item longer than 256 characters)"},
      {"", false, "end of file before the value"},
      {" \n\t\r\n\n", true, "end of file before the value"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(refusal(c.text, c.whole_number), prefix + c.message) << "text \"" << c.text << "\"";
}

TEST_F(ReaderTest, EachValueStartsOnANewLineAndBlankLinesDoNotCount) {
  // Four lines hold values: "1 2 3" gives 1, "4,5" gives 4, "6/7" gives 6 and "-8" ends the file
  // without a line feed. The rest of a line is dropped after its first item, so 2, 3, 5 and 7 are
  // never returned.
  const std::string text = "\n   \n\t\r\n1 2 3\n\n\n4,5 \n  \r\n6/7\r\n-8";
  // A buffer of 1 puts a refill between any two bytes; 2, 3 and 7 move the boundaries to other
  // places in the text.
  for (std::size_t buffer : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}, reader_buffer_bytes}) {
    auto r = reader(text, buffer);
    EXPECT_EQ(r->read_real(1, "a"), 1) << "buffer " << buffer;
    EXPECT_EQ(r->read_integer(2, "b"), 4) << "buffer " << buffer;
    EXPECT_EQ(r->read_real(3, "c"), 6) << "buffer " << buffer;
    EXPECT_EQ(r->read_integer(4, "d"), -8) << "buffer " << buffer;
    try {
      // Must throw: the file ends after "-8", and read_real treats that as an error, unlike
      // read_real_or_end.
      r->read_real(5, "e");
      ADD_FAILURE() << "a fifth value was found, buffer " << buffer;
    } catch (const RunError& e) {
      EXPECT_STREQ(e.what(), "t.txt (channel 2), record 5 (e): end of file before the value");
    }
  }
}

// Files whose length the run decides end where only blank space is left;
// a lone CR is not blank space but an item, refused as ever.
TEST_F(ReaderTest, ReadingOrEndStopsWhereOnlyBlankSpaceIsLeft) {
  for (std::size_t buffer : {std::size_t{1}, std::size_t{2}, std::size_t{3}, reader_buffer_bytes}) {
    SCOPED_TRACE("buffer " + std::to_string(buffer));
    // The text after "-2,two" is only blanks, tabs and line ends, so the third call finds the end
    // and returns nullopt instead of throwing.
    auto r = reader("1.5 one\r\n\n  \t\r\n-2,two\n \n\r\n\t", buffer);
    EXPECT_EQ(r->read_real_or_end(1, "a"), std::optional<real>(real(1.5)));
    EXPECT_EQ(r->read_real_or_end(2, "b"), std::optional<real>(real(-2)));
    EXPECT_EQ(r->read_real_or_end(3, "c"), std::nullopt);
    EXPECT_EQ(r->read_real_or_end(4, "d"), std::nullopt) << "still at the end";
  }
  // The CR is the last byte and has no LF after it, so it counts as an unreadable item and not as
  // the end of the file.
  auto lone_cr = reader("7\n\r");
  EXPECT_EQ(lone_cr->read_real_or_end(1, "a"), std::optional<real>(real(7)));
  try {
    lone_cr->read_real_or_end(2, "b");
    ADD_FAILURE() << "a lone CR read as the end of the file";
  } catch (const RunError& e) {
    EXPECT_STREQ(e.what(), "t.txt (channel 2), record 2 (b): expected a number, found \"\\x0d\"");
  }
}

TEST_F(ReaderTest, CarriageReturnOnlyDroppedBeforeLineFeed) {
  // CR LF split across every buffer boundary reads like LF alone.
  for (std::size_t buffer : {std::size_t{1}, std::size_t{2}, std::size_t{3}}) {
    // With a buffer of 2 the first fill ends at the CR and its LF arrives with the next one. The
    // reader has to remember the CR until it sees the following byte.
    auto crlf = reader("1\r\n\r\n 2\r\n", buffer);
    EXPECT_EQ(crlf->read_integer(1, "a"), 1);
    EXPECT_EQ(crlf->read_integer(2, "b"), 2);
  }
  // A lone CR is an ordinary character, also at the end of the file.
  EXPECT_EQ(refusal("12\r", true), "t.txt (channel 2), record 7 (x): expected a whole number, found \"12\\x0d\"");
}

TEST_F(ReaderTest, ReadErrorNamesTheSystemText) {
  // A directory can be opened for reading, but read() on it fails with EISDIR. That gives a real
  // system error without any special device.
  ValueReader r(dir_.open("."), "input_gshe.txt", 1);
  try {
    r.read_real(1, "dt");
    FAIL() << "reading a directory succeeded";
  } catch (const RunError& e) {
    EXPECT_EQ(std::string(e.what()),
              std::string("input_gshe.txt (channel 1), record 1 (dt): read failed: ") + std::strerror(EISDIR));
  }
}

// Linux reports ru_maxrss in KiB. It is the highest value so far and does not fall when memory is
// freed, so only growth after a first measurement says something.
long peak_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

TEST_F(ReaderTest, HugeLinesAreStreamed) {
  // Line 1: a value, a blank and 300 MB of trailing text (a hole in a sparse
  // file); line 2: a value. Line 3: an item of 20 MB of digits.
  const off_t hole = off_t{300} << 20;
  dir_.write("big.txt", "12.5 ");
  {
    const int fd = ::open(dir_.path("big.txt").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::lseek(fd, hole, SEEK_SET), hole);
    const std::string tail = "\n7\n";
    ASSERT_EQ(::write(fd, tail.data(), tail.size()), static_cast<ssize_t>(tail.size()));
    const std::string digits(std::size_t{1} << 20, '9');
    // Twenty blocks of 1 MiB without a line feed form a single item, far over the 256 characters
    // allowed.
    for (int k = 0; k < 20; ++k)
      ASSERT_EQ(::write(fd, digits.data(), digits.size()), static_cast<ssize_t>(digits.size()));
    ASSERT_EQ(::write(fd, "\n", 1), 1);
    ::close(fd);
  }
  // Measured after the file is built, so the block of digits used for writing is already part of
  // the starting value.
  const long before = peak_kib();
  ValueReader r(dir_.open("big.txt"), "big.txt", 3);
  EXPECT_EQ(r.read_real(1, "first"), real(12.5));
  EXPECT_EQ(r.read_integer(2, "second"), 7);
  try {
    r.read_real(3, "third");
    ADD_FAILURE() << "a 20 MB item was accepted";
  } catch (const RunError& e) {
    EXPECT_NE(std::string(e.what()).find("(an item longer than 256 characters)"), std::string::npos) << e.what();
  }
  const long grown = peak_kib() - before;
  // The limit of 16 MiB is below the size of both the long line and the 20 MB item, so a reader
  // that kept either in memory would exceed it.
  EXPECT_LT(grown, 16 * 1024) << "peak memory grew by " << grown << " KiB";
}

TEST(ItemParsers, StatusesOfThePureParsers) {
  // Each item goes through both parsers, which may disagree: "4*5.5" is a real value but not a
  // whole number, and 99999999999 is a real value but out of range as an int. As a repeat count
  // the same number makes the item malformed for both.
  const struct {
    const char* item;
    ItemStatus real_status;
    ItemStatus integer_status;
  } cases[] = {
      {"", ItemStatus::no_value, ItemStatus::no_value},
      {"4*", ItemStatus::no_value, ItemStatus::no_value},
      {"4*5", ItemStatus::value, ItemStatus::value},
      {"4*5.5", ItemStatus::value, ItemStatus::malformed},
      {"99999999999*5", ItemStatus::malformed, ItemStatus::malformed},
      {"99999999999", ItemStatus::value, ItemStatus::out_of_range},
      {"1 2", ItemStatus::malformed, ItemStatus::malformed},
      {"nan", ItemStatus::value, ItemStatus::malformed},
      {"-", ItemStatus::malformed, ItemStatus::malformed},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_real_item(c.item).status, c.real_status) << '"' << c.item << '"';
    EXPECT_EQ(parse_integer_item(c.item).status, c.integer_status) << '"' << c.item << '"';
  }
  // One character more than the longest item accepted above. The digits alone would be a valid
  // number, so the length is the only cause.
  EXPECT_EQ(parse_real_item(std::string(257, '1')).status, ItemStatus::malformed);
}

}  // namespace
}  // namespace gshe
