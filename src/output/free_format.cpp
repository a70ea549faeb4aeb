/*
 * Joins texts and reals in one fixed buffer and passes it to the sink when the next item does not
 * fit or finish() is called. The length and two flags carry the state between calls and decide
 * where blanks go.
 */
#include "output/free_format.hpp"

#include <cstring>
#include <string>

#include "common/error.hpp"
#include "output/number.hpp"

namespace gshe {

// Copies without a bounds check, so callers make room first.
void FreeRecord::place(std::string_view chars) {
  const auto n = static_cast<int>(chars.size());
  std::memcpy(record_ + length_, chars.data(), chars.size());
  length_ += n;
  first_ = false;
}

FreeRecord& FreeRecord::text(std::string_view chars) {
  const auto fits = [&](bool blank) {
    return static_cast<std::size_t>(length_) + (blank ? 1 : 0) + chars.size() <=
           static_cast<std::size_t>(max_record_length);
  };
  bool blank = first_ || after_real_;
  // With first_ set there is nothing to flush, so an overlong text emits no empty record before
  // the throw.
  if (!fits(blank) && !first_) {
    sink_.record(std::string_view(record_, static_cast<std::size_t>(length_)));
    length_ = 0;
    first_ = true;
    blank = true;
  }
  if (!fits(blank)) {
    throw RunError("free-format text of " + std::to_string(chars.size()) + " characters exceeds a record");
  }
  if (blank) record_[length_++] = ' ';
  place(chars);
  after_real_ = false;
  return *this;
}

FreeRecord& FreeRecord::value(real value) {
  char chars[max_free_real + 1];
  chars[0] = ' ';
  // The blank counts too: 2.5 fills 11 columns, so n is 12.
  const int n = 1 + put_free_real(chars + 1, value);
  if (length_ + n > max_record_length) {
    sink_.record(std::string_view(record_, static_cast<std::size_t>(length_)));
    length_ = 0;
  }
  place(std::string_view(chars, static_cast<std::size_t>(n)));
  after_real_ = true;
  return *this;
}

void FreeRecord::finish() {
  // Emits even an empty record; the resets below let the builder be reused.
  sink_.record(std::string_view(record_, static_cast<std::size_t>(length_)));
  length_ = 0;
  first_ = true;
  after_real_ = false;
}

}  // namespace gshe
