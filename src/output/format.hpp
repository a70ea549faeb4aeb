// Formatted records: a Format parsed once from a format string such as
// "(2X,'I =',2X,7(I4,5X))", and FormattedWrite, which takes the values of one
// write one by one (or a span at a time) and emits the records into a sink.
//
// Items: nX (skip n columns), '...' (text, '' for an apostrophe), / (end the
// record), Iw, Fw.d, ESw.d (value fields), r before a value field, r(...) and
// *(...) (a group repeated r times, or for as long as values come). Unknown
// format text throws std::logic_error when the Format is built.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/real.hpp"
#include "common/record_sink.hpp"

namespace gshe {

struct FormatItem {
  enum class Kind : unsigned char { skip, text, slash, integer, fixed, scientific, group_begin, group_end };
  Kind kind = Kind::skip;
  int count = 1;        // skip: columns; value field or group: repeat count (unlimited_repeat for *)
  int width = 0;        // value field: columns
  int decimals = 0;     // Fw.d, ESw.d: decimals
  int text_begin = 0;   // text: first character in Format's text store
  int text_length = 0;  // text: number of characters
};

class Format {
 public:
  static constexpr int unlimited_repeat = 0x7fffffff;  // repeat count of *(...)
  static constexpr int max_depth = 8;                  // nesting of groups, at most

  explicit Format(std::string_view format);

  const std::vector<FormatItem>& items() const { return items_; }
  std::string_view text(const FormatItem& item) const {
    return std::string_view(texts_).substr(static_cast<std::size_t>(item.text_begin),
                                           static_cast<std::size_t>(item.text_length));
  }

 private:
  std::vector<FormatItem> items_;
  std::string texts_;  // the characters of every text item, one after the other
};

// One formatted write. Values go to the value fields in order; finish()
// carries out the layout items up to the next value field or the end of the
// format and emits the last record. A record over max_record_length
// characters throws RunError; a value of the wrong kind, or more values than
// the format has fields, throws std::logic_error. No allocation.
class FormattedWrite {
 public:
  FormattedWrite(const Format& format, RecordSink& sink);
  FormattedWrite(const FormattedWrite&) = delete;
  FormattedWrite& operator=(const FormattedWrite&) = delete;

  FormattedWrite& integer(int value);
  FormattedWrite& value(real value);
  FormattedWrite& reals(const real* values, int n);
  void finish();

 private:
  bool reach_field();  // true when positioned at a value field, false at the end of the format
  const FormatItem& value_field(bool want_integer);
  void fill_skipped(int then_placing);
  void emit();

  struct Group {
    int begin;  // index of the group_begin item
    int left;   // repeats still to run after the current one
  };

  const Format& format_;
  RecordSink& sink_;
  const FormatItem* items_;  // the format's items
  int item_count_;
  int at_ = 0;         // current item
  int left_ = 0;       // values the current value field still takes; 0 before it is entered
  int length_ = 0;     // characters placed in the record (the high-water mark)
  int skipped_ = 0;    // columns skipped beyond the high-water mark, not yet blanks
  int depth_ = 0;      // open groups
  bool finished_ = false;
  Group groups_[Format::max_depth];
  char record_[max_record_length];
};

}  // namespace gshe
