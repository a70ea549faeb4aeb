#include "output/number.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace gshe {
namespace {

// Free-format layout of a real.
constexpr int free_fixed_width = 11;      // columns of the fixed form
constexpr int free_fixed_decimals = 7;    // decimals of the fixed form
constexpr int free_exponent_width = 15;   // columns of the exponent form
constexpr int free_exponent_decimals = 7; // digits after the point: eight significant digits

// Room for any rendered real: sign, 309 integer digits of the largest double,
// the point and max_decimals decimals, or a scientific form.
constexpr int text_room = 512;

constexpr std::uint64_t powers_of_ten[] = {1,         10,         100,         1000,       10000,
                                           100000,    1000000,    10000000,    100000000,  1000000000};
constexpr int fast_decimals = 9;  // the exact integer path covers 0..9 decimals
constexpr int ten_to_fast_bits = 30;  // 10^9 < 2^30

// An IEEE binary value is m * 2^e with an integer m below 2^digits. Its
// rounded decimal digits are those of the integer round(m * 10^d * 2^e),
// computed exactly in an unsigned integer of `Wide` when it is wide enough.
template <class F>
struct Binary;

template <>
struct Binary<float> {
  using Bits = std::uint32_t;
  using Wide = std::uint64_t;
  static constexpr int digits = 24;  // mantissa bits including the implicit one
  static constexpr int bias = 150;   // exponent bias plus the 23 fraction bits
};

template <>
struct Binary<double> {
  using Bits = std::uint64_t;
  using Wide = unsigned __int128;
  static constexpr int digits = 53;
  static constexpr int bias = 1075;
};

using Traits = Binary<real>;
using Bits = Traits::Bits;
using Wide = Traits::Wide;

constexpr int wide_bits = static_cast<int>(sizeof(Wide)) * 8;
constexpr int product_bits = Traits::digits + ten_to_fast_bits;  // m * 10^d < 2^product_bits
constexpr int max_left_shift = wide_bits - product_bits;         // m * 10^d * 2^e still fits
constexpr int zero_shift = product_bits + 1;  // from this right shift on, the quotient is below one half

// The digits of n from the least significant one backwards, ending before p,
// at least one of them; returns the first.
template <class U>
char* digits_backwards(U n, char* p) {
  do {
    *--p = static_cast<char>('0' + static_cast<unsigned>(n % 10));
    n /= 10;
  } while (n != 0);
  return p;
}

// n / 10^d with its d decimals: "I.DDD" ("I." for d = 0), backwards as above.
template <class U>
char* decimal_backwards(U n, int d, char* p) {
  for (int k = 0; k < d; ++k) {
    *--p = static_cast<char>('0' + static_cast<unsigned>(n % 10));
    n /= 10;
  }
  *--p = '.';
  return digits_backwards(n, p);
}

// value * 10^d rounded to an integer, exactly, when the fast path covers it:
// d <= fast_decimals and the scaled value fits in Wide. value is finite.
bool scaled_decimal(real value, int d, Wide& n) {
  if (d > fast_decimals) return false;
  const Bits bits = std::bit_cast<Bits>(value) & (std::numeric_limits<Bits>::max() >> 1);
  const int biased = static_cast<int>(bits >> (Traits::digits - 1));
  Wide m = bits & ((Bits(1) << (Traits::digits - 1)) - 1);
  int e = 1 - Traits::bias;  // subnormal or zero
  if (biased != 0) {
    m |= Wide(1) << (Traits::digits - 1);
    e = biased - Traits::bias;
  }
  const Wide product = m * powers_of_ten[d];
  if (e >= 0) {
    if (e > max_left_shift) return false;
    n = product << e;
    return true;
  }
  const int s = -e;
  if (s >= zero_shift) {
    n = 0;
    return true;
  }
  n = product >> s;
  const Wide rest = product - (n << s);
  const Wide half = Wide(1) << (s - 1);
  // up above one half, and at a tie to the even neighbour, as std::to_chars;
  // without a branch, since the direction is as good as random
  n += static_cast<Wide>((rest > half) | ((rest == half) & static_cast<bool>(n & 1)));
  return true;
}

// Value rounded to d decimals, with a minus sign when the sign bit is set,
// written so that it ends just before `end`; returns its first character.
// `end` must have text_room characters before it. value is finite.
char* fixed_backwards(real value, int d, char* end) {
  const bool negative = std::signbit(value);
  Wide n = 0;
  char* p = nullptr;
  if (scaled_decimal(value, d, n)) {
    p = n <= std::numeric_limits<std::uint64_t>::max() ? decimal_backwards(static_cast<std::uint64_t>(n), d, end)
                                                        : decimal_backwards(n, d, end);
  } else {
    char text[text_room];
    const auto result = std::to_chars(text, text + text_room, std::fabs(value), std::chars_format::fixed, d);
    char* last = result.ptr;
    if (d == 0) *last++ = '.';  // the point stays even without decimals
    const auto length = static_cast<std::size_t>(last - text);
    p = end - length;
    std::memcpy(p, text, length);
  }
  if (negative) *--p = '-';
  return p;
}

// "00" to "99": digits are written two at a time to halve the chain of divisions.
constexpr char digit_pairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

void put_pair(char* p, unsigned pair) { std::memcpy(p, digit_pairs + 2 * pair, 2); }

// n blanks at p. Short runs with two overlapping fixed-size stores: a loop
// would become a call to memset, costly for the few blanks of a field.
[[gnu::always_inline]] inline void fill_blanks(char* p, int n) {
  constexpr const char* blanks = "        ";
  if (n >= 8) {
    if (n > 16) {
      std::memset(p, ' ', static_cast<std::size_t>(n));
    } else {
      std::memcpy(p, blanks, 8);
      std::memcpy(p + n - 8, blanks, 8);
    }
  } else if (n >= 4) {
    std::memcpy(p, blanks, 4);
    std::memcpy(p + n - 4, blanks, 4);
  } else if (n >= 2) {
    std::memcpy(p, blanks, 2);
    std::memcpy(p + n - 2, blanks, 2);
  } else if (n == 1) {
    *p = ' ';
  }
}

// The Fw.d field of n / 10^d written in place from its right end: the fast
// path of put_fixed, with no intermediate text. False when it does not fit.
[[gnu::always_inline]] inline bool fixed_in_place(char* field, int w, int d, std::uint64_t n, bool negative) {
  int room = w - d - 1 - (negative ? 1 : 0);  // columns for the integer digits and the blanks
  if (room < 1) return false;
  char* p = field + w;
  int k = d;
  for (; k >= 2; k -= 2) {
    p -= 2;
    put_pair(p, static_cast<unsigned>(n % 100));
    n /= 100;
  }
  if (k == 1) {
    *--p = static_cast<char>('0' + n % 10);
    n /= 10;
  }
  *--p = '.';
  while (n >= 100) {
    if (room < 2) return false;
    p -= 2;
    put_pair(p, static_cast<unsigned>(n % 100));
    n /= 100;
    room -= 2;
  }
  if (n >= 10) {
    if (room < 2) return false;
    p -= 2;
    put_pair(p, static_cast<unsigned>(n));
    room -= 2;
  } else {
    if (room < 1) return false;
    *--p = static_cast<char>('0' + n);
    --room;
  }
  if (negative) *--p = '-';
  fill_blanks(field, room);
  return true;
}

// Right-aligns the n characters at text in a field of w; asterisks when they do not fit.
void align_right(char* field, int w, const char* text, int n) {
  if (n > w) {
    std::memset(field, '*', static_cast<std::size_t>(w));
    return;
  }
  std::memset(field, ' ', static_cast<std::size_t>(w - n));
  std::memcpy(field + (w - n), text, static_cast<std::size_t>(n));
}

// NaN or an infinity in a value field.
void put_special(char* field, int w, real value) {
  const bool negative = std::signbit(value);
  const char* text = std::isnan(value) ? "NaN"
                     : negative        ? (w >= 9 ? "-Infinity" : "-Inf")
                                       : (w >= 8 ? "Infinity" : "Inf");
  align_right(field, w, text, static_cast<int>(std::strlen(text)));
}

// |value| rounded to d + 1 significant digits as D.DDDE+XX, preceded by '-'
// when the sign bit is set. A three-digit exponent (double builds only) drops
// the E when `drop_letter_for_wide_exponent`, keeping the width. Returns the
// length written to out (at most d + 8 characters).
int scientific_text(char* out, int d, real value, bool drop_letter_for_wide_exponent) {
  char text[text_room];
  const auto result =
      std::to_chars(text, text + text_room, std::fabs(value), std::chars_format::scientific, d);
  // text is D[.DDD]e+XX or e+XXX
  const int mantissa = d == 0 ? 1 : d + 2;
  const char* exponent = text + mantissa + 2;
  const int exponent_digits = static_cast<int>(result.ptr - exponent);
  int n = 0;
  if (std::signbit(value)) out[n++] = '-';
  std::memcpy(out + n, text, static_cast<std::size_t>(mantissa));
  n += mantissa;
  if (d == 0) out[n++] = '.';
  if (exponent_digits == 2 || !drop_letter_for_wide_exponent) out[n++] = 'E';
  out[n++] = text[mantissa + 1];
  std::memcpy(out + n, exponent, static_cast<std::size_t>(exponent_digits));
  return n + exponent_digits;
}

// Fw.d outside the exact integer path: NaN, infinities, more than
// fast_decimals decimals or very large magnitudes. Kept out of line so that
// the fast path needs no room for long texts.
[[gnu::noinline]] void put_fixed_slowly(char* field, int w, int d, real value) {
  if (!std::isfinite(value)) {
    put_special(field, w, value);
    return;
  }
  char text[text_room];
  char* end = text + text_room;
  const char* p = fixed_backwards(value, d, end);
  align_right(field, w, p, static_cast<int>(end - p));
}

}  // namespace

void put_integer(char* field, int w, int value) {
  char text[16];
  char* end = text + sizeof text;
  const unsigned magnitude = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
  char* p = digits_backwards(magnitude, end);
  if (value < 0) *--p = '-';
  align_right(field, w, p, static_cast<int>(end - p));
}

namespace {

// put_fixed, inlined into the loop of put_fixed_fields.
[[gnu::always_inline]] inline void fixed_field(char* field, int w, int d, real value) {
  Wide n = 0;
  if (std::isfinite(value) && scaled_decimal(value, d, n) && n <= std::numeric_limits<std::uint64_t>::max()) {
    if (!fixed_in_place(field, w, d, static_cast<std::uint64_t>(n), std::signbit(value))) {
      std::memset(field, '*', static_cast<std::size_t>(w));
    }
    return;
  }
  put_fixed_slowly(field, w, d, value);
}

// The common field of a dump, two decimals and a magnitude below 100, in at
// least eight columns, for single-precision values. |value| x 100 has at most
// 31 significant bits, so the double product is exact and rounding it to an
// integer (ties to even) gives the digits of the exact path. The last eight
// columns of such a field are then at most " -DD.DD": they come from a table
// indexed by that integer, with the minus sign added in front of the first
// digit. short_fixed_field returns false (nothing written) for every other
// value; the caller takes the general path.
constexpr int short_fixed_decimals = 2;
constexpr int short_fixed_width = 8;                // columns taken from the table
constexpr int short_fixed_count = 10000;            // |value| x 100 below this
constexpr double round_shift = 6755399441055744.0;  // 1.5 x 2^52: x + it - it rounds |x| < 2^51 to an integer

// The last eight columns of the field of n / 100, blanks before the digits,
// as one little-endian word: byte k is column w - 8 + k.
struct ShortFixedTails {
  std::uint64_t tail[short_fixed_count];
};

constexpr ShortFixedTails make_short_fixed_tails() {
  ShortFixedTails t{};
  for (int n = 0; n < short_fixed_count; ++n) {
    const int whole = n / 100;
    const int hundredths = n % 100;
    const char text[8] = {' ', ' ', ' ', whole >= 10 ? static_cast<char>('0' + whole / 10) : ' ',
                          static_cast<char>('0' + whole % 10), '.', static_cast<char>('0' + hundredths / 10),
                          static_cast<char>('0' + hundredths % 10)};
    std::uint64_t word = 0;
    for (int k = 7; k >= 0; --k) word = word << 8 | static_cast<unsigned char>(text[k]);
    t.tail[n] = word;
  }
  return t;
}

constexpr ShortFixedTails short_fixed_tails = make_short_fixed_tails();

[[gnu::always_inline]] inline bool short_fixed_field(char* field, int w, float value) {
  static_assert(std::endian::native == std::endian::little, "the tails are laid out from the low byte");
  const double scaled = std::fabs(static_cast<double>(value)) * 100.0;
  const double rounded = (scaled + round_shift) - round_shift;
  if (!(rounded < double(short_fixed_count))) return false;  // also NaN and infinities
  const auto n = static_cast<std::uint32_t>(rounded);
  std::uint64_t tail = short_fixed_tails.tail[n];
  // the sign takes the blank before the first digit: column w - 6 or w - 5
  const int sign_byte = n >= 1000 ? 2 : 3;
  tail += std::uint64_t(std::signbit(value) ? '-' - ' ' : 0) << (8 * sign_byte);
  fill_blanks(field, w - short_fixed_width);
  std::memcpy(field + (w - short_fixed_width), &tail, sizeof tail);
  return true;
}

// A run of fields of two decimals through the short path. W > 0 fixes the
// width at compile time, which makes the blank fill before the last store a
// constant one; W = 0 takes the width w as it comes.
template <int W>
void short_fixed_run(char* fields, int w, const float* values, int n) {
  const int width = W > 0 ? W : w;
  for (int k = 0; k < n; ++k) {
    char* field = fields + static_cast<std::ptrdiff_t>(k) * width;
    if (!short_fixed_field(field, width, values[k])) fixed_field(field, width, short_fixed_decimals, values[k]);
  }
}

// The fields of a row through the short path when it applies (single
// precision, two decimals, at least eight columns); false otherwise.
inline bool short_fixed_fields(char* fields, int w, int d, const float* values, int n) {
  if (d != short_fixed_decimals || w < short_fixed_width) return false;
  switch (w) {
    case 8: short_fixed_run<8>(fields, w, values, n); break;
    case 9: short_fixed_run<9>(fields, w, values, n); break;
    case 10: short_fixed_run<10>(fields, w, values, n); break;
    case 11: short_fixed_run<11>(fields, w, values, n); break;
    case 12: short_fixed_run<12>(fields, w, values, n); break;
    default: short_fixed_run<0>(fields, w, values, n); break;
  }
  return true;
}
inline bool short_fixed_fields(char*, int, int, const double*, int) { return false; }

}  // namespace

void put_fixed(char* field, int w, int d, real value) { fixed_field(field, w, d, value); }

void put_fixed_fields(char* fields, int w, int d, const real* values, int n) {
  if (short_fixed_fields(fields, w, d, values, n)) return;
  for (int k = 0; k < n; ++k) fixed_field(fields + static_cast<std::ptrdiff_t>(k) * w, w, d, values[k]);
}

void put_scientific(char* field, int w, int d, real value) {
  if (!std::isfinite(value)) {
    put_special(field, w, value);
    return;
  }
  char text[text_room];
  const int n = scientific_text(text, d, value, true);
  align_right(field, w, text, n);
}

int put_free_real(char* out, real value) {
  if (std::isnan(value)) {
    std::memcpy(out, "NaN", 3);
    return 3;
  }
  if (std::isinf(value)) {
    const char* text = value < 0 ? "-Infinity" : "Infinity";
    const int n = static_cast<int>(std::strlen(text));
    std::memcpy(out, text, static_cast<std::size_t>(n));
    return n;
  }
  const real magnitude = std::fabs(value);
  // The real nearest to 0.1 lies above 0.1 and its predecessor below, so this
  // compares the exact stored value with the decimal 0.1.
  const real fixed_low = static_cast<real>(0.1);
  const real fixed_high = 100;
  char text[text_room];
  int n = 0;
  int width = 0;
  const char* p = text;
  if (magnitude == 0 || (magnitude >= fixed_low && magnitude < fixed_high)) {
    char* end = text + text_room;
    p = fixed_backwards(value, free_fixed_decimals, end);
    n = static_cast<int>(end - p);
    width = free_fixed_width;
  } else {
    n = scientific_text(text, free_exponent_decimals, value, false);
    width = free_exponent_width;
  }
  const int pad = n < width ? width - n : 0;  // a wider form (double builds only) takes the room it needs
  std::memset(out, ' ', static_cast<std::size_t>(pad));
  std::memcpy(out + pad, p, static_cast<std::size_t>(n));
  return pad + n;
}

}  // namespace gshe
