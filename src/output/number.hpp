// Decimal rendering of integers and reals into fixed-width fields (Iw, Fw.d,
// ESw.d) and into the free-format form of a real. The digits always come from
// the exact value of the stored number, correctly rounded to nearest with
// ties to even, the same digits std::to_chars gives for that precision.
#pragma once

#include "common/real.hpp"

namespace gshe {

inline constexpr int max_field_width = 1024;  // columns of a value field, at most one record
inline constexpr int max_decimals = 99;       // decimals of an Fw.d or ESw.d field
inline constexpr int max_free_real = 32;      // characters of a free-format real, at most

// Iw: the integer right-aligned in exactly w characters at field[0..w-1]; w
// asterisks when it does not fit. 1 <= w <= max_field_width.
void put_integer(char* field, int w, int value);

// Fw.d: the value rounded to d decimals, at least one digit before the point,
// a minus sign for every negative value (also -0.0 and values that round to
// zero), right-aligned in exactly w characters; w asterisks when it does not
// fit. NaN, Infinity or Inf (when w is below 8 plus the sign).
// 1 <= w <= max_field_width, 0 <= d <= max_decimals.
void put_fixed(char* field, int w, int d, real value);

// n Fw.d fields side by side: fields[k w .. k w + w - 1] holds values[k].
// The same as n calls of put_fixed, faster for the rows of a field dump.
void put_fixed_fields(char* fields, int w, int d, const real* values, int n);

// ESw.d: d + 1 significant digits as D.DDDE+XX, right-aligned in exactly w
// characters (w - d - 6 blanks, one fewer when negative); w asterisks when it
// does not fit. An exponent beyond two digits drops the E (D.DD+XXX).
void put_scientific(char* field, int w, int d, real value);

// The free-format form of a real, without the separating blank: zero and
// 0.1 <= |x| < 100 in eleven columns with seven decimals, every other value
// in fifteen columns with eight significant digits (D.DDDDDDDE+XX); NaN,
// Infinity, -Infinity. Writes at most max_free_real characters to out and
// returns their count.
int put_free_real(char* out, real value);

}  // namespace gshe
