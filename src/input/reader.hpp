// Taking values from the input files: one value per line, the first item of
// the line, read through a fixed buffer so that no line is ever held whole.
// Also the pure parsers of a single item, for tests and fuzzing.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/real.hpp"

namespace gshe {

inline constexpr std::size_t reader_buffer_bytes = std::size_t{64} << 10;  // bytes, one read(2) at most
inline constexpr std::size_t max_item_length = 256;    // characters of the longest item accepted
inline constexpr std::size_t quoted_item_length = 40;  // characters of a refused item shown in a message

// What an item gave.
enum class ItemStatus {
  value,         // a value of the record's type
  no_value,      // an empty item or n* alone: supplies nothing
  malformed,     // not a value of the record's type (or longer than max_item_length)
  out_of_range,  // a whole number outside the 32-bit range
};

template <typename T>
struct ParsedItem {
  ItemStatus status = ItemStatus::malformed;  // outcome of the parse
  T value{};                                  // the value when status is ItemStatus::value
};

// An item is the text between its delimiters (blank, tab, comma, slash, line
// end); it contains none of them. Both accept the form n*value, n >= 1.
//
// Real: [sign] digits with optional point (at least one digit), optional
// exponent (E, D, e or d with optional sign and digits, or a sign and digits
// alone), or INF, INFINITY, NAN in any case. With a point or an exponent the
// number is converted to double and rounded to real; a whole number is rounded
// to real directly. Magnitudes beyond the real range give +/-infinity, below
// it +/-0.
ParsedItem<real> parse_real_item(std::string_view item);
// Integer: [sign] digits, within the 32-bit range.
ParsedItem<int> parse_integer_item(std::string_view item);

// The whole text of an already open input file of at most max_bytes (a
// short file of positions, say); throws RunError naming the file and the
// channel when it cannot be read or is longer. The descriptor stays open.
std::string read_whole_text(int fd, const std::string& file_name, int channel, std::size_t max_bytes);

// Reads the values of one already open input file, one value per line.
// Each read starts on the line after the one that gave the previous value,
// skips blank space and blank lines, and takes the first item; the rest of
// the line is skipped, in buffer-sized pieces, by the next read. A line ends
// at LF; a CR directly before LF is dropped; a last line without LF counts.
// Every failure throws RunError naming the file, the channel, the record and
// the variable. The descriptor is not closed here.
class ValueReader {
 public:
  ValueReader(int fd, std::string file_name, int channel, std::size_t buffer_bytes = reader_buffer_bytes);
  ValueReader(const ValueReader&) = delete;
  ValueReader& operator=(const ValueReader&) = delete;

  real read_real(int record, std::string_view name);
  int read_integer(int record, std::string_view name);
  // The same as read_real, but nothing when only blank space is left in the
  // file: for files whose length the run decides.
  std::optional<real> read_real_or_end(int record, std::string_view name);

  // The file name as messages show it: escaped by shown_text (common/show.hpp).
  // The file's name as messages show it (shown_text, common/show.hpp).
  const std::string& file_name() const { return file_name_; }
  int channel() const { return channel_; }

 private:
  bool next_item();   // the next item into item_; false at the end of the file
  int peek();         // the next byte without taking it, -1 at end of file
  void skip_line();   // past the next LF (or to the end of the file)
  bool refill();      // more bytes into the buffer; false at end of file
  std::string_view item() const;
  [[noreturn]] void fail(std::string_view what) const;
  [[noreturn]] void refuse(ItemStatus status, bool whole_number) const;

  int fd_;                          // open descriptor of the file, owned by the caller
  std::string file_name_;           // name of the file as messages show it (shown_text)
  int channel_;                     // channel number, for messages
  std::size_t capacity_;            // bytes of buffer_
  std::unique_ptr<char[]> buffer_;  // bytes read from the file and not yet taken
  std::size_t pos_ = 0;             // next byte of buffer_ to take
  std::size_t end_ = 0;             // bytes held in buffer_
  bool at_eof_ = false;             // read(2) has reported the end of the file
  bool mid_line_ = false;           // the line of the previous value is not finished
  char item_[max_item_length + 1];  // the item, its first max_item_length + 1 characters
  std::size_t item_length_ = 0;     // characters of the item, counted in full
  char item_end_ = 0;               // the delimiter that ended the item, 0 at a line end
  int record_ = 0;                  // record of the read in progress, for messages
  std::string_view name_;           // variable of the read in progress, for messages
};

}  // namespace gshe
