/*
 * Compiles a Fortran-style format text into a flat list of items, then plays values through that
 * list into character records handed to a sink. The parser checks the syntax once and appends
 * items in order, with repeated groups bracketed by begin and end items. The writer keeps a
 * position in the list, the repeats left of the current field and a stack of open groups. Layout
 * items are carried out late, when the next value arrives or at the end, so finish() must be
 * called once, last, to send the final record.
 */
#include "output/format.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "common/error.hpp"
#include "output/number.hpp"

namespace gshe {
namespace {

using Kind = FormatItem::Kind;

// Also keeps number() from overflowing: the check follows each digit, so n never exceeds 10 *
// 1000000 + 9 before it fails.
constexpr int max_count = 1000000;  // largest number a format may hold (repeat, width, columns)

bool is_value_field(Kind kind) { return kind == Kind::integer || kind == Kind::fixed || kind == Kind::scientific; }

// Recursive descent over the format text, appending items in order.
class Parser {
 public:
  Parser(std::string_view format, std::vector<FormatItem>& items, std::string& texts)
      : format_(format), items_(items), texts_(texts) {}

  void parse() {
    if (peek() != '(') fail("expected (");
    ++pos_;
    list(0);
    if (peek() != '\0') fail("text after the closing parenthesis");
  }

 private:
  // Columns count from 1. For "(I5" the parser stands at the end, pos_ = 3, and reports column 4.
  [[noreturn]] void fail(const char* what) const {
    throw std::logic_error("bad format \"" + std::string(format_) + "\": " + what + " at column " +
                           std::to_string(pos_ + 1));
  }

  // The next character that is not a blank, '\0' at the end.
  char peek() {
    while (pos_ < format_.size() && format_[pos_] == ' ') ++pos_;
    return pos_ < format_.size() ? format_[pos_] : '\0';
  }

  bool digit_next() {
    const char c = peek();
    return c >= '0' && c <= '9';
  }

  int number() {
    if (!digit_next()) fail("expected a number");
    int n = 0;
    // Reads the digits directly, not through peek(), so a blank ends the number: "1 2" is not 12.
    while (pos_ < format_.size() && format_[pos_] >= '0' && format_[pos_] <= '9') {
      n = n * 10 + (format_[pos_] - '0');
      if (n > max_count) fail("number too large");
      ++pos_;
    }
    return n;
  }

  void expect(char c, const char* what) {
    if (peek() != c) fail(what);
    ++pos_;
  }

  // Items up to and including the closing parenthesis of a list at `depth`
  // (0: the whole format).
  void list(int depth) {
    // Only the whole format may be empty: "()" is accepted and yields no items.
    if (peek() == ')') {
      if (depth > 0) fail("empty group");
      ++pos_;
      return;
    }
    for (;;) {
      item(depth);
      const char c = peek();
      if (c != ',' && c != ')') fail("expected , or )");
      ++pos_;
      if (c == ')') return;
    }
  }

  void push(Kind kind, int count, int width = 0, int decimals = 0) {
    FormatItem item;
    item.kind = kind;
    item.count = count;
    item.width = width;
    item.decimals = decimals;
    items_.push_back(item);
  }

  int width() {
    const int w = number();
    if (w < 1 || w > max_field_width) fail("field width out of range");
    return w;
  }

  int decimals() {
    expect('.', "expected . and the decimals");
    const int d = number();
    if (d > max_decimals) fail("too many decimals");
    return d;
  }

  void item(int depth) {
    int repeat = 1;
    // Tells "1X" from "X": repeat is 1 in both, but X is accepted only with a written count.
    bool repeated = false;
    if (peek() == '*') {
      ++pos_;
      repeat = Format::unlimited_repeat;
      repeated = true;
      if (peek() != '(') fail("* repeats a group only");
    } else if (digit_next()) {
      repeat = number();
      repeated = true;
      if (repeat < 1) fail("repeat count below 1");
    }
    switch (peek()) {
      case 'X':
        if (!repeated) fail("X needs a column count");
        ++pos_;
        push(Kind::skip, repeat);
        return;
      case '/':
        if (repeated) fail("repeated /");
        ++pos_;
        push(Kind::slash, 1);
        return;
      case '\'':
        if (repeated) fail("repeated text");
        ++pos_;
        text();
        return;
      case 'I': {
        ++pos_;
        const int w = width();
        push(Kind::integer, repeat, w);
        return;
      }
      case 'F': {
        ++pos_;
        const int w = width();
        const int d = decimals();
        push(Kind::fixed, repeat, w, d);
        return;
      }
      case 'E': {
        ++pos_;
        expect('S', "only the ES form of E editing is supported");
        const int w = width();
        const int d = decimals();
        push(Kind::scientific, repeat, w, d);
        return;
      }
      case '(':
        ++pos_;
        group(depth + 1, repeat);
        return;
      default:
        fail("unsupported item");
    }
  }

  void text() {
    FormatItem item;
    item.kind = Kind::text;
    // Stored as an offset, because texts_ may move its characters as it grows.
    item.text_begin = static_cast<int>(texts_.size());
    for (;;) {
      if (pos_ >= format_.size()) fail("text without its closing apostrophe");
      // Read without peek(), so blanks inside the text are kept.
      const char c = format_[pos_++];
      if (c == '\'') {
        if (pos_ < format_.size() && format_[pos_] == '\'') {
          ++pos_;  // '' stands for one apostrophe
        } else {
          break;
        }
      }
      texts_.push_back(c);
    }
    item.text_length = static_cast<int>(texts_.size()) - item.text_begin;
    items_.push_back(item);
  }

  void group(int depth, int repeat) {
    // The writer pushes onto its group stack without a bounds check, so nesting has to be limited
    // here.
    if (depth > Format::max_depth) fail("groups nested too deeply");
    const auto begin = items_.size();
    push(Kind::group_begin, repeat);
    list(depth);
    const auto end = items_.size();
    // Nested groups count too. Without a value field, reach_field would circle an unlimited group
    // forever, as only a value field stops it.
    const bool has_value = std::any_of(items_.begin() + static_cast<std::ptrdiff_t>(begin), items_.end(),
                                       [](const FormatItem& it) { return is_value_field(it.kind); });
    if (repeat == Format::unlimited_repeat && !has_value) fail("an unlimited group needs a value field");
    // r(Fw.d) is rFw.d: fold a group of one value field into the field.
    if (end == begin + 2 && is_value_field(items_[begin + 1].kind)) {
      FormatItem field = items_[begin + 1];
      // The inner field can already be unlimited from an earlier fold: in 2(*(I5)) the inner group
      // becomes one unlimited I5, and the outer 2 adds nothing.
      if (repeat == Format::unlimited_repeat || field.count == Format::unlimited_repeat) {
        field.count = Format::unlimited_repeat;
      } else {
        // 3(2F8.3) becomes 6F8.3. Two counts of up to 1000000 can multiply to 10^12, hence 64 bits
        // before the check.
        const std::int64_t count = static_cast<std::int64_t>(repeat) * field.count;
        if (count > max_count) fail("repeat count too large");
        field.count = static_cast<int>(count);
      }
      // Drops the field, then overwrites the group_begin with the merged copy, so no group_end is
      // needed.
      items_.pop_back();
      items_.back() = field;
      return;
    }
    push(Kind::group_end, 1);
  }

  std::string_view format_;
  std::size_t pos_ = 0;
  std::vector<FormatItem>& items_;
  std::string& texts_;
};

}  // namespace

Format::Format(std::string_view format) { Parser(format, items_, texts_).parse(); }

FormattedWrite::FormattedWrite(const Format& format, RecordSink& sink)
    : format_(format),
      sink_(sink),
      items_(format.items().data()),
      item_count_(static_cast<int>(format.items().size())) {}

// Carries out layout items until at_ stands on a value field with repeats in left_, or returns
// false at the end of the format. A field with repeats left returns at once, without repeating the
// layout before it.
bool FormattedWrite::reach_field() {
  if (left_ > 0) return true;
  while (at_ < item_count_) {
    const FormatItem& item = items_[at_];
    switch (item.kind) {
      case Kind::skip:
        skipped_ = std::min(skipped_ + item.count, max_record_length + 1);  // beyond the record anyway
        ++at_;
        break;
      case Kind::text: {
        const std::string_view chars = format_.text(item);
        // Must come before the copy: it places pending blanks and checks that the text fits in the
        // record.
        fill_skipped(item.text_length);
        std::memcpy(record_ + length_, chars.data(), chars.size());
        length_ += item.text_length;
        ++at_;
        break;
      }
      case Kind::slash:
        emit();  // skipped columns before a / are dropped
        ++at_;
        break;
      case Kind::integer:
      case Kind::fixed:
      case Kind::scientific:
        left_ = item.count;
        return true;
      case Kind::group_begin:
        // Holds the passes still to come after this one: 3(...) starts with 2, jumps back twice at
        // its end, and is popped on the third arrival.
        groups_[depth_++] = Group{at_, item.count == Format::unlimited_repeat ? item.count : item.count - 1};
        ++at_;
        break;
      case Kind::group_end: {
        Group& group = groups_[depth_ - 1];
        if (group.left == Format::unlimited_repeat) {
          // Lands behind the group_begin, so the group is not pushed again; groups inside it are,
          // with their full count.
          at_ = group.begin + 1;
        } else if (group.left > 0) {
          --group.left;
          at_ = group.begin + 1;
        } else {
          --depth_;
          ++at_;
        }
        break;
      }
    }
  }
  return false;
}

const FormatItem& FormattedWrite::value_field(bool want_integer) {
  if (finished_) throw std::logic_error("value after the end of a formatted write");
  // The format does not start over for surplus values; they are an error.
  if (!reach_field()) throw std::logic_error("more values than the format has value fields");
  const FormatItem& item = items_[at_];
  if ((item.kind == Kind::integer) != want_integer) {
    throw std::logic_error(want_integer ? "integer given for a real field" : "real given for an integer field");
  }
  return item;
}

// Turns pending skips into blanks after checking that these and the caller's next then_placing
// characters fit, so callers can write straight to record_ + length_.
void FormattedWrite::fill_skipped(int then_placing) {
  if (static_cast<std::int64_t>(length_) + skipped_ + then_placing > max_record_length) {
    throw RunError("formatted record longer than " + std::to_string(max_record_length) + " characters");
  }
  std::memset(record_ + length_, ' ', static_cast<std::size_t>(skipped_));
  length_ += skipped_;
  skipped_ = 0;
}

void FormattedWrite::emit() {
  // The view refers to the buffer that the next record overwrites, so a sink that keeps the text
  // must copy it.
  sink_.record(std::string_view(record_, static_cast<std::size_t>(length_)));
  length_ = 0;
  skipped_ = 0;
}

FormattedWrite& FormattedWrite::integer(int value) {
  const FormatItem& field = value_field(true);
  fill_skipped(field.width);
  put_integer(record_ + length_, field.width, value);
  length_ += field.width;
  if (left_ != Format::unlimited_repeat && --left_ == 0) ++at_;
  return *this;
}

FormattedWrite& FormattedWrite::value(real value) { return reals(&value, 1); }

// Writes as many values per pass as the current field takes: with (3F8.2,2ES12.4) and n = 5, first
// 3 values in 24 columns, then 2 in another 24. With n = 0 not even layout items are carried out.
FormattedWrite& FormattedWrite::reals(const real* values, int n) {
  while (n > 0) {
    const FormatItem& field = value_field(false);
    const int k = std::min(n, left_);
    const int w = field.width;
    const int d = field.decimals;
    // The product is formed in 64 bits and capped just above the record limit, so it fits an int
    // and still fails the length check. Past this call, k * w is within the record.
    fill_skipped(static_cast<int>(std::min<std::int64_t>(static_cast<std::int64_t>(k) * w, max_record_length + 1)));
    char* out = record_ + length_;
    if (field.kind == Kind::fixed) {
      put_fixed_fields(out, w, d, values, k);
    } else {
      for (int i = 0; i < k; ++i) put_scientific(out + i * w, w, d, values[i]);
    }
    length_ += k * w;
    values += k;
    n -= k;
    if (left_ != Format::unlimited_repeat) {
      left_ -= k;
      if (left_ == 0) ++at_;
    }
  }
  return *this;
}

void FormattedWrite::finish() {
  if (finished_) throw std::logic_error("formatted write finished twice");
  // Set before any output, so a finish that throws cannot be repeated.
  finished_ = true;
  reach_field();     // layout items up to the next value field or the end
  fill_skipped(0);   // reached a value field or the closing parenthesis: skipped columns become blanks
  // Sends a record even when it is empty: (I5,/) with one value gives the number and then an empty
  // record.
  emit();
}

}  // namespace gshe
