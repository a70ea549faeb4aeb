// A value as the error messages show it: the shortest text, in the style of
// %g, that reads back as the same real.
#pragma once

#include <charconv>
#include <string>

#include "common/real.hpp"

namespace gshe {

inline std::string show(real value) {
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general);
  return std::string(buf, res.ptr);
}

}  // namespace gshe
