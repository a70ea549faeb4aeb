// Values and texts as the error messages show them: a real as the shortest
// text that reads back as the same real, and a text from outside the program
// (an input item, a file or folder name, an argument) with every byte that
// could break the message's one line shown escaped.
#pragma once

#include <charconv>
#include <string>
#include <string_view>

#include "common/real.hpp"

namespace gshe {

inline std::string show(real value) {
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general);
  return std::string(buf, res.ptr);
}

// Printable ASCII stays as it is; a backslash and a double quote get a
// backslash before them; every other byte (control characters, line ends,
// bytes of non-ASCII characters) is written \xNN, two lower-case hex digits.
inline std::string shown_text(std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string shown;
  shown.reserve(text.size());
  for (const char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      shown += '\\';
      shown += ch;
    } else if (c >= 0x20 && c < 0x7f) {
      shown += ch;
    } else {
      shown += "\\x";
      shown += hex[c >> 4];
      shown += hex[c & 15];
    }
  }
  return shown;
}

}  // namespace gshe
