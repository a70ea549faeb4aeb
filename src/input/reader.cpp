/*
 * Turns the bytes of an open input file into one number per line. A read first stores the record
 * number and variable name for messages, then next_item cuts the first item of the next non-blank
 * line out of the buffer, and one of the two parsers, which touch no reader state, converts it. A
 * refused item ends in refuse or fail, which throw RunError. refill, peek, skip_line and next_item
 * share the buffer through pos_ and end_, and the rest of a line stays untaken until the next
 * read, so values must be asked for in file order.
 */
#include "input/reader.hpp"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <system_error>
#include <utility>

#include "common/error.hpp"
#include "common/show.hpp"

namespace gshe {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Only text is lowered, so lower_word must already be in lower case: "INF" matches "inf", but
// nothing matches "Inf".
bool equals_word(std::string_view text, std::string_view lower_word) {
  if (text.size() != lower_word.size()) return false;
  for (std::size_t k = 0; k < text.size(); ++k)
    if (lower(text[k]) != lower_word[k]) return false;
  return true;
}

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (!is_digit(c)) return false;
  return true;
}

enum class Split { plain, repeated, no_value, malformed };

// Removes a leading repeat count n* (n >= 1) from item.
Split split_repeat(std::string_view& item) {
  // Only the first star is cut away. "2*3*4" leaves "3*4", which both parsers then refuse at the
  // second star.
  const std::size_t star = item.find('*');
  if (star == std::string_view::npos) return Split::plain;
  const std::string_view count = item.substr(0, star);
  // An empty count ("*5") and a signed one ("+2*5") both stop here.
  if (!all_digits(count)) return Split::malformed;
  int n = 0;
  const auto res = std::from_chars(count.data(), count.data() + count.size(), n);
  // A count of 0 or one too large for an int is refused; otherwise its size has no effect, since
  // one value is taken per line.
  if (res.ec != std::errc() || n < 1) return Split::malformed;
  item.remove_prefix(star + 1);
  return item.empty() ? Split::no_value : Split::repeated;
}

template <typename T>
ParsedItem<T> status_only(ItemStatus s) {
  ParsedItem<T> r;
  r.status = s;
  return r;
}

template <typename T>
ParsedItem<T> with_value(T v) {
  ParsedItem<T> r;
  r.status = ItemStatus::value;
  r.value = v;
  return r;
}

// The common start of both parsers: the repeat count and the bounds.
template <typename T>
bool prepare(std::string_view& item, ParsedItem<T>& refused) {
  if (item.empty()) {
    refused = status_only<T>(ItemStatus::no_value);
    return false;
  }
  // Measured with the repeat count still in place. The limit also keeps the normalised copy in
  // parse_real_item within its array.
  if (item.size() > max_item_length) {
    refused = status_only<T>(ItemStatus::malformed);
    return false;
  }
  switch (split_repeat(item)) {
    case Split::plain:
    case Split::repeated: return true;
    case Split::no_value: refused = status_only<T>(ItemStatus::no_value); return false;
    case Split::malformed: break;
  }
  refused = status_only<T>(ItemStatus::malformed);
  return false;
}

constexpr int exponent_cap = 100000000;  // exponents beyond this magnitude only need their sign

}  // namespace

ParsedItem<int> parse_integer_item(std::string_view item) {
  ParsedItem<int> refused;
  if (!prepare(item, refused)) return refused;
  std::string_view digits = item;
  if (digits.front() == '+' || digits.front() == '-') digits.remove_prefix(1);
  // Needed before from_chars: "+-5" would otherwise pass, because the plus is skipped below and
  // from_chars accepts the minus that follows.
  if (!all_digits(digits)) return status_only<int>(ItemStatus::malformed);
  // from_chars takes a leading minus but no plus.
  const char* first = item.front() == '+' ? item.data() + 1 : item.data();
  int v = 0;
  const auto res = std::from_chars(first, item.data() + item.size(), v);
  if (res.ec == std::errc::result_out_of_range) return status_only<int>(ItemStatus::out_of_range);
  if (res.ec != std::errc() || res.ptr != item.data() + item.size()) return status_only<int>(ItemStatus::malformed);
  return with_value(v);
}

ParsedItem<real> parse_real_item(std::string_view item) {
  ParsedItem<real> refused;
  if (!prepare(item, refused)) return refused;

  std::size_t k = 0;
  const bool negative = item[k] == '-';
  if (item[k] == '+' || item[k] == '-') ++k;

  const std::string_view word = item.substr(k);
  if (equals_word(word, "inf") || equals_word(word, "infinity")) {
    const real inf = std::numeric_limits<real>::infinity();
    return with_value(negative ? -inf : inf);
  }
  if (equals_word(word, "nan")) return with_value(std::numeric_limits<real>::quiet_NaN());

  // Normalised copy for from_chars: [-] mantissa [e sign digits].
  char text[max_item_length + 4];
  // The copy gains at most one character over the item, the 'e' put in when an exponent has only a
  // sign: "1.5-3" becomes "1.5e-3". The four spare places cover that.
  std::size_t n = 0;
  if (negative) text[n++] = '-';

  // Mantissa, and the decimal position of its first significant digit
  // (value = 0.d1 d2 ... x 10^magnitude), needed to tell overflow from underflow.
  int digits = 0;
  // "0120.5" gives 3, as the zero in front is not significant but the one after 12 is. "0.0012"
  // gives 0 here and 2 leading_zeros, so its magnitude is -2 (0.12 x 10^-2).
  int whole_digits = 0;   // significant digits before the point
  int leading_zeros = 0;  // zeros after the point before the first significant digit
  bool significant = false;
  bool point = false;
  for (; k < item.size(); ++k) {
    const char c = item[k];
    if (is_digit(c)) {
      ++digits;
      if (c != '0') significant = true;
      if (!point && significant) ++whole_digits;
      if (point && !significant) ++leading_zeros;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
    text[n++] = c;
  }
  if (digits == 0) return status_only<real>(ItemStatus::malformed);

  bool exponent = false;
  long exponent_value = 0;
  if (k < item.size()) {
    const char c = item[k];
    // from_chars knows only e, so a D exponent is rewritten below. A bare sign is not taken here;
    // it stays for the sign test that follows.
    if (c == 'e' || c == 'E' || c == 'd' || c == 'D') {
      ++k;
    } else if (c != '+' && c != '-') {
      return status_only<real>(ItemStatus::malformed);
    }
    bool exponent_negative = false;
    text[n++] = 'e';
    if (k < item.size() && (item[k] == '+' || item[k] == '-')) {
      exponent_negative = item[k] == '-';
      text[n++] = item[k++];
    }
    // all_digits is false for empty text, so "1e" and "1e+" are refused here.
    if (!all_digits(item.substr(k))) return status_only<real>(ItemStatus::malformed);
    for (; k < item.size(); ++k) {
      text[n++] = item[k];
      // Growth stops once the cap is reached, so the value stays below 10^9 and cannot overflow,
      // while every digit is still copied to text.
      if (exponent_value < exponent_cap) exponent_value = exponent_value * 10 + (item[k] - '0');
    }
    if (exponent_negative) exponent_value = -exponent_value;
    exponent = true;
  }

  real v = 0;
  std::errc ec;
  if (point || exponent) {
    double d = 0;
    ec = std::from_chars(text, text + n, d).ec;
    v = static_cast<real>(d);
  } else {
    ec = std::from_chars(text, text + n, v).ec;
  }
  if (ec == std::errc::result_out_of_range) {
    // from_chars reports overflow and underflow alike and stores no value, so the sign of the
    // magnitude decides: "1e400" gives 1 + 400 = 401 and infinity, "0.001e-400" gives -2 - 400 =
    // -402 and zero.
    const long magnitude = (whole_digits > 0 ? whole_digits : -leading_zeros) + exponent_value;
    const real big = magnitude > 0 ? std::numeric_limits<real>::infinity() : real(0);
    v = negative ? -big : big;
  } else if (ec != std::errc()) {
    return status_only<real>(ItemStatus::malformed);
  }
  return with_value(v);
}

// At least one byte of buffer is kept, because a read of zero bytes returns 0, which refill would
// take for the end of the file. capacity_ is declared before buffer_ and so is set when the array
// is allocated.
ValueReader::ValueReader(int fd, std::string file_name, int channel, std::size_t buffer_bytes)
    : fd_(fd),
      file_name_(shown_text(file_name)),
      channel_(channel),
      capacity_(buffer_bytes > 0 ? buffer_bytes : 1),
      buffer_(new char[capacity_]) {}

real ValueReader::read_real(int record, std::string_view name) {
  const std::optional<real> v = read_real_or_end(record, name);
  if (!v) fail("end of file before the value");
  return *v;
}

std::optional<real> ValueReader::read_real_or_end(int record, std::string_view name) {
  // Set before next_item, since a failing read already names them in its message. name_ only views
  // the caller's text, which must last until the call returns.
  record_ = record;
  name_ = name;
  if (!next_item()) return std::nullopt;
  const ParsedItem<real> r = parse_real_item(item());
  if (r.status != ItemStatus::value) refuse(r.status, false);
  return r.value;
}

int ValueReader::read_integer(int record, std::string_view name) {
  record_ = record;
  name_ = name;
  if (!next_item()) fail("end of file before the value");
  const ParsedItem<int> r = parse_integer_item(item());
  if (r.status != ItemStatus::value) refuse(r.status, true);
  return r.value;
}

std::string_view ValueReader::item() const {
  // An item of 300 characters is shown as its first 257, still one over the limit, so the parsers
  // refuse it rather than convert a shortened number.
  return std::string_view(item_, item_length_ < sizeof item_ ? item_length_ : sizeof item_);
}

std::string read_whole_text(int fd, const std::string& file_name, int channel, std::size_t max_bytes) {
  const std::string file = shown_text(file_name) + " (channel " + std::to_string(channel) + ")";
  std::string text;
  char buffer[1 << 14];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got == 0) return text;
    if (got < 0) {
      if (errno == EINTR) continue;
      throw RunError("cannot read " + file + ": " + std::strerror(errno));
    }
    text.append(buffer, static_cast<std::size_t>(got));
    // Tested after each piece is appended, so an endless input is stopped at most one buffer
    // (16384 bytes) past the limit.
    if (text.size() > max_bytes)
      throw RunError(file + " is longer than " + std::to_string(max_bytes) + " bytes");
  }
}

// Overwrites the buffer from its start, so it may be called only when pos_ equals end_. After the
// end of the file has been seen it does not read again.
bool ValueReader::refill() {
  if (at_eof_) return false;
  for (;;) {
    const ssize_t got = ::read(fd_, buffer_.get(), capacity_);
    if (got > 0) {
      pos_ = 0;
      end_ = static_cast<std::size_t>(got);
      return true;
    }
    if (got == 0) {
      at_eof_ = true;
      pos_ = end_ = 0;
      return false;
    }
    if (errno != EINTR) fail(std::string("read failed: ") + std::strerror(errno));
  }
}

int ValueReader::peek() {
  if (pos_ == end_ && !refill()) return -1;
  // The cast keeps a byte of 0xFF at 255, distinct from the -1 that means end of file.
  return static_cast<unsigned char>(buffer_[pos_]);
}

void ValueReader::skip_line() {
  for (;;) {
    if (pos_ == end_ && !refill()) return;
    const void* lf = std::memchr(buffer_.get() + pos_, '\n', end_ - pos_);
    if (lf != nullptr) {
      pos_ = static_cast<std::size_t>(static_cast<const char*>(lf) - buffer_.get()) + 1;
      return;
    }
    pos_ = end_;
  }
}

bool ValueReader::next_item() {
  // Set only when a delimiter ended the last item. An item ended by LF has already taken its line
  // end, and skipping then would lose a whole line.
  if (mid_line_) {
    skip_line();
    mid_line_ = false;
  }
  item_length_ = 0;
  item_end_ = 0;

  // Blank space, including whole blank lines. A CR not followed by LF is an
  // ordinary character and starts the item.
  bool carriage_return = false;
  for (;;) {
    const int c = peek();
    if (c < 0) return false;
    if (c == ' ' || c == '\t' || c == '\n') {
      ++pos_;
      continue;
    }
    if (c == '\r') {
      // The CR is taken before looking further because peek may refill the buffer and overwrite
      // it. The flag remembers it for the item.
      ++pos_;
      if (peek() == '\n') {
        ++pos_;
        continue;
      }
      carriage_return = true;
    }
    break;
  }

  auto put = [this](char c) {
    if (item_length_ < sizeof item_) item_[item_length_] = c;
    ++item_length_;
  };
  if (carriage_return) put('\r');
  for (;;) {
    const int c = peek();
    if (c < 0) return true;  // the last line has no LF
    // A comma or slash at the start of a line ends the item at once, giving an empty item that the
    // parsers report as no_value. The delimiter itself is left for skip_line.
    if (c == ' ' || c == '\t' || c == ',' || c == '/') {
      item_end_ = static_cast<char>(c);
      mid_line_ = true;
      return true;
    }
    ++pos_;
    if (c == '\n') return true;
    if (c == '\r') {
      if (peek() == '\n') {
        ++pos_;
        return true;
      }
    }
    put(static_cast<char>(c));
  }
}

void ValueReader::fail(std::string_view what) const {
  std::string message = file_name_;
  message += " (channel ";
  message += std::to_string(channel_);
  message += "), record ";
  message += std::to_string(record_);
  message += " (";
  message += name_;
  message += "): ";
  message += what;
  throw RunError(message);
}

void ValueReader::refuse(ItemStatus status, bool whole_number) const {
  // The item as found, or the delimiter that left it empty; at most
  // quoted_item_length characters, non-printable bytes escaped.
  std::string_view shown = item();
  // For a line starting with a comma the message then shows "," instead of empty quotes.
  if (shown.empty() && item_end_ != 0) shown = std::string_view(&item_end_, 1);
  std::string found = "found \"";
  found += shown_text(shown.substr(0, quoted_item_length));
  found += '"';
  if (item_length_ > quoted_item_length) found += "...";
  if (item_length_ > max_item_length)
    found += " (an item longer than " + std::to_string(max_item_length) + " characters)";

  const char* expected = whole_number ? "expected a whole number, " : "expected a number, ";
  switch (status) {
    // fail does not return, so no case runs into the next.
    case ItemStatus::no_value: fail("no value given, " + found);
    case ItemStatus::out_of_range:
      fail("expected a whole number from -2147483648 to 2147483647, " + found);
    case ItemStatus::value:
    case ItemStatus::malformed: break;
  }
  fail(expected + found);
}

}  // namespace gshe
