// libFuzzer target for the input readers. Each input is used five ways:
//  1. the whole input and its first line as one item, through parse_real_item
//     and parse_integer_item, against a plain reference of the item syntax
//     (regular expressions and strtod/strtoll);
//  2. as an hourly file, read value by value through ValueReader (a large and
//     a tiny buffer) until the first refusal or 8760 values, against an
//     in-memory reference of the one-value-per-line rule;
//  3. as a parameter file through read_parameters with the range checks: it either
//     succeeds, or refuses with a message naming channel 1 at the record where
//     the reference first finds no value, or a range check refuses an earlier
//     record;
//  4. records 1 to 33 without the range checks: the sizes and the storage
//     check of whatever was read must cope without undefined arithmetic;
//  5. when records 1 to 33 pass the checks: the sizes and the storage check,
//     and for one such input in four (chosen by a hash of the input, so each
//     input always takes the same path) records 34 to 96 through
//     input_building_heat_loads after three fixed hourly files, whose step
//     totals and means are known exactly. Reading the 3 x 8760 fixed values
//     costs more than everything else together, hence the sampling; the
//     complete parameter files of the seed corpus end with blank lines that
//     put them on this path.
// RunError is the expected refusal; any disagreement with a reference aborts
// with a message, and any other exception escapes to libFuzzer as a finding.
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "input/checks.hpp"
#include "input/parameter_file.hpp"
#include "heatpump/psychrometrics.hpp"
#include "input/parameters.hpp"
#include "input/reader.hpp"

namespace {

using gshe::ItemStatus;
using gshe::ParsedItem;
using gshe::real;

// ---- reporting -------------------------------------------------------------

std::string printable(std::string_view text) {
  std::string out;
  for (unsigned char c : text.substr(0, 120)) {
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  if (text.size() > 120) out += "...";
  return out;
}

[[noreturn]] void finding(const std::string& what) {
  std::fprintf(stderr, "\n*** input_fuzz finding: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

const char* status_name(ItemStatus s) {
  switch (s) {
    case ItemStatus::value: return "value";
    case ItemStatus::no_value: return "no_value";
    case ItemStatus::malformed: return "malformed";
    case ItemStatus::out_of_range: return "out_of_range";
  }
  return "?";
}

// Equal including the sign of zero; any NaN equals any NaN (the sign of a
// NaN carries nothing).
bool same(real a, real b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return a == b && std::signbit(a) == std::signbit(b);
}

// ---- reference of the item syntax -----------------------------------------

bool matches(const std::string& text, const std::regex& re) { return std::regex_match(text, re); }

// The item after a repeat count n* (n a whole number from 1 to the 32-bit
// maximum): nullopt when the count is refused.
std::optional<std::string> strip_repeat(std::string_view item) {
  static const std::regex count_re("[0-9]+");
  const std::size_t star = item.find('*');
  if (star == std::string_view::npos) return std::string(item);
  const std::string count(item.substr(0, star));
  if (!matches(count, count_re)) return std::nullopt;
  errno = 0;
  const long long n = std::strtoll(count.c_str(), nullptr, 10);
  if (errno == ERANGE || n < 1 || n > INT_MAX) return std::nullopt;
  return std::string(item.substr(star + 1));
}

template <typename T>
ParsedItem<T> result(ItemStatus s, T v = T{}) {
  ParsedItem<T> r;
  r.status = s;
  r.value = v;
  return r;
}

ParsedItem<real> reference_real(std::string_view item) {
  if (item.empty()) return result<real>(ItemStatus::no_value);
  if (item.size() > gshe::max_item_length) return result<real>(ItemStatus::malformed);
  const std::optional<std::string> rest = strip_repeat(item);
  if (!rest) return result<real>(ItemStatus::malformed);
  if (rest->empty()) return result<real>(ItemStatus::no_value);
  const std::string& s = *rest;

  static const std::regex infinity_re("[+-]?(inf|infinity)", std::regex::icase);
  static const std::regex nan_re("[+-]?nan", std::regex::icase);
  // mantissa (group 1), exponent: a letter with an optional sign, or a sign alone (group 3)
  static const std::regex number_re("([+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+))(([eEdD][+-]?|[+-])[0-9]+)?");
  if (matches(s, infinity_re)) {
    const real inf = HUGE_VAL;
    return result<real>(ItemStatus::value, s[0] == '-' ? -inf : inf);
  }
  if (matches(s, nan_re)) return result<real>(ItemStatus::value, static_cast<real>(NAN));
  std::smatch m;
  if (!std::regex_match(s, m, number_re)) return result<real>(ItemStatus::malformed);

  std::string c = m[1].str();
  const bool point = c.find('.') != std::string::npos;
  const bool exponent = m[3].matched;
  if (exponent) {
    std::string e = m[3].str();
    if (e[0] == '+' || e[0] == '-') {
      c += 'e';
      c += e;
    } else {
      c += 'e';
      c += e.substr(1);
    }
  }
  // With a point or an exponent: to double, then to real. A whole number:
  // rounded to real directly.
  real v;
  if (point || exponent || sizeof(real) == sizeof(double))
    v = static_cast<real>(std::strtod(c.c_str(), nullptr));
  else
    v = static_cast<real>(std::strtof(c.c_str(), nullptr));
  return result<real>(ItemStatus::value, v);
}

ParsedItem<int> reference_integer(std::string_view item) {
  if (item.empty()) return result<int>(ItemStatus::no_value);
  if (item.size() > gshe::max_item_length) return result<int>(ItemStatus::malformed);
  const std::optional<std::string> rest = strip_repeat(item);
  if (!rest) return result<int>(ItemStatus::malformed);
  if (rest->empty()) return result<int>(ItemStatus::no_value);
  static const std::regex integer_re("[+-]?[0-9]+");
  if (!matches(*rest, integer_re)) return result<int>(ItemStatus::malformed);
  errno = 0;
  const long long n = std::strtoll(rest->c_str(), nullptr, 10);
  if (errno == ERANGE || n < INT_MIN || n > INT_MAX) return result<int>(ItemStatus::out_of_range);
  return result<int>(ItemStatus::value, static_cast<int>(n));
}

void compare_parsers(std::string_view item) {
  const ParsedItem<real> r = gshe::parse_real_item(item);
  const ParsedItem<real> rr = reference_real(item);
  if (r.status != rr.status || (r.status == ItemStatus::value && !same(r.value, rr.value)))
    finding("parse_real_item(\"" + printable(item) + "\") gave " + status_name(r.status) + " " +
            std::to_string(r.value) + ", the reference " + status_name(rr.status) + " " + std::to_string(rr.value));
  const ParsedItem<int> i = gshe::parse_integer_item(item);
  const ParsedItem<int> ri = reference_integer(item);
  if (i.status != ri.status || (i.status == ItemStatus::value && i.value != ri.value))
    finding("parse_integer_item(\"" + printable(item) + "\") gave " + status_name(i.status) + " " +
            std::to_string(i.value) + ", the reference " + status_name(ri.status) + " " + std::to_string(ri.value));
}

// ---- reference of the reading rule ----------------------------------------

// The lines of a file held in memory: a line ends at LF, a CR directly before
// the LF is no part of it, and a last line without LF counts. Each next()
// starts on the line after the one that gave the previous item, passes over
// blanks, tabs and blank lines, and returns the first item: the text up to a
// blank, tab, comma, slash or the line end. nullopt at the end of the file.
class ReferenceLines {
 public:
  explicit ReferenceLines(std::string_view data) {
    std::size_t start = 0;
    for (;;) {
      const std::size_t lf = data.find('\n', start);
      if (lf == std::string_view::npos) {
        lines_.push_back(data.substr(start));
        break;
      }
      std::string_view line = data.substr(start, lf - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      lines_.push_back(line);
      start = lf + 1;
    }
  }

  std::optional<std::string_view> next() {
    while (next_line_ < lines_.size()) {
      const std::string_view line = lines_[next_line_++];
      const std::size_t first = line.find_first_not_of(" \t");
      if (first == std::string_view::npos) continue;
      const std::size_t end = line.find_first_of(" \t,/", first);
      return line.substr(first, end == std::string_view::npos ? std::string_view::npos : end - first);
    }
    return std::nullopt;
  }

 private:
  std::vector<std::string_view> lines_;
  std::size_t next_line_ = 0;
};

// The value the reference reads for a record, nullopt for a refusal.
std::optional<real> reference_read_real(ReferenceLines& lines) {
  const std::optional<std::string_view> item = lines.next();
  if (!item) return std::nullopt;
  const ParsedItem<real> r = reference_real(*item);
  if (r.status != ItemStatus::value) return std::nullopt;
  return r.value;
}

std::optional<int> reference_read_integer(ReferenceLines& lines) {
  const std::optional<std::string_view> item = lines.next();
  if (!item) return std::nullopt;
  const ParsedItem<int> r = reference_integer(*item);
  if (r.status != ItemStatus::value) return std::nullopt;
  return r.value;
}

bool integer_record(int record) { return record == 2 || (record >= 8 && record <= 12) || record == 96; }

// The first record of 1..last for which the reference finds no value of the
// record's type, 0 if there is none.
int reference_first_refusal(std::string_view data, int last) {
  ReferenceLines lines(data);
  for (int k = 1; k <= last; ++k) {
    const bool ok =
        integer_record(k) ? reference_read_integer(lines).has_value() : reference_read_real(lines).has_value();
    if (!ok) return k;
  }
  return 0;
}

// The record named by a refusal "<file> (channel <c>), record <k> (...", or -1
// when the message does not start that way.
int refused_record(std::string_view message, std::string_view file, int channel) {
  const std::string head = std::string(file) + " (channel " + std::to_string(channel) + "), record ";
  if (message.substr(0, head.size()) != head) return -1;
  message.remove_prefix(head.size());
  int k = 0;
  std::size_t n = 0;
  while (n < message.size() && n < 5 && message[n] >= '0' && message[n] <= '9') k = k * 10 + (message[n++] - '0');
  if (n == 0 || message.substr(n, 2) != " (") return -1;
  return k;
}

// ---- files -----------------------------------------------------------------

int make_memfd(const char* name) {
  const int fd = ::memfd_create(name, 0);
  if (fd < 0) finding(std::string("memfd_create failed: ") + std::strerror(errno));
  return fd;
}

void write_all(int fd, std::string_view data) {
  if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0)
    finding(std::string("cannot reset a memfd: ") + std::strerror(errno));
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n <= 0) finding(std::string("cannot write a memfd: ") + std::strerror(errno));
    done += static_cast<std::size_t>(n);
  }
}

void rewind(int fd) {
  if (::lseek(fd, 0, SEEK_SET) != 0) finding(std::string("cannot rewind a memfd: ") + std::strerror(errno));
}

// The memfd that holds the input, reused for every input.
int input_fd() {
  static const int fd = make_memfd("input");
  return fd;
}

// Three fixed hourly files, written once: every hour's load is 1, humidity
// ratio 2^-7 (below saturation at 20 degrees C) and dry bulb 20, so a step of
// n hours has the total n and the means 2^-7 and 20 exactly (all sums stay far
// below 2^24 units of their last bit).
constexpr real hour_load = 1;
constexpr real hour_humidity = 0.0078125;
constexpr real hour_dry_bulb = 20;

struct HourlyFiles {
  int load, humidity, dry_bulb;
};

const HourlyFiles& hourly_files() {
  static const HourlyFiles files = [] {
    auto file_of = [](const char* name, const char* line) {
      std::string text;
      for (int h = 0; h < gshe::hours_per_year; ++h) text += line;
      const int fd = make_memfd(name);
      write_all(fd, text);
      return fd;
    };
    return HourlyFiles{file_of("load", "1 W\n"), file_of("humidity", "0.0078125\r\n"), file_of("dry_bulb", "\t20.0\n")};
  }();
  return files;
}

// ---- the uses of an input -------------------------------------------------

void fuzz_items(std::string_view data) {
  compare_parsers(data);
  const std::size_t lf = data.find('\n');
  if (lf != std::string_view::npos) compare_parsers(data.substr(0, lf));
}

void fuzz_hourly(std::string_view data, std::size_t buffer_bytes) {
  rewind(input_fd());
  gshe::ValueReader reader(input_fd(), "insidedrybulb.txt", 4, buffer_bytes);
  ReferenceLines lines(data);
  for (int h = 1; h <= gshe::hours_per_year; ++h) {
    const std::optional<real> expected = reference_read_real(lines);
    try {
      const real v = reader.read_real(h, "dry bulb");
      if (!expected) finding("hour " + std::to_string(h) + ": the reader took " + std::to_string(v) +
                             " where the reference finds no value (buffer " + std::to_string(buffer_bytes) + ")");
      if (!same(v, *expected))
        finding("hour " + std::to_string(h) + ": the reader gave " + std::to_string(v) + ", the reference " +
                std::to_string(*expected) + " (buffer " + std::to_string(buffer_bytes) + ")");
    } catch (const gshe::RunError& e) {
      if (expected)
        finding("hour " + std::to_string(h) + ": the reader refused (" + e.what() + ") the value " +
                std::to_string(*expected) + " (buffer " + std::to_string(buffer_bytes) + ")");
      if (refused_record(e.what(), "insidedrybulb.txt", 4) != h)
        finding(std::string("a refusal that does not name the file, channel and hour: ") + e.what());
      return;
    }
  }
}

// FNV-1a of the input.
std::uint32_t hash_of(std::string_view data) {
  std::uint32_t h = 2166136261u;
  for (unsigned char c : data) h = (h ^ c) * 16777619u;
  return h;
}

void fuzz_parameters(std::string_view data, std::size_t buffer_bytes) {
  rewind(input_fd());
  gshe::ValueReader ch1(input_fd(), "input_gshe.txt", 1, buffer_bytes);
  gshe::Parameters p;
  const int first_refusal = reference_first_refusal(data, 33);
  try {
    gshe::read_parameters(ch1, p, gshe::check_record);
  } catch (const gshe::RunError& e) {
    const int k = refused_record(e.what(), "input_gshe.txt", 1);
    if (k < 1 || k > 33) finding(std::string("a refusal of records 1 to 33 that names none of them: ") + e.what());
    const bool range_check = std::string_view(e.what()).find(" is not allowed: ") != std::string_view::npos;
    // A range check refuses a record that was read; the reader refuses
    // exactly where the reference first finds no value.
    if (range_check ? (first_refusal != 0 && first_refusal <= k) : first_refusal != k)
      finding("read_parameters refused record " + std::to_string(k) + " (" + e.what() + "), the reference first at " +
              std::to_string(first_refusal));
    return;
  }
  if (first_refusal != 0)
    finding("read_parameters read records 1 to 33 where the reference refuses record " + std::to_string(first_refusal));

  // Sizes of checked settings: 3600 <= dt < 8761 x 3600 s gives 1 to 8760
  // hours a step and at least one step a year.
  const gshe::Sizes s = gshe::derive_sizes(p);
  const std::int64_t year = gshe::hours_per_year;
  if (s.no_hour < 1 || s.no_hour > year || s.nt_peryear < 1 || std::int64_t{s.nt_peryear} * s.no_hour > year ||
      std::int64_t{s.nt_peryear + 1} * s.no_hour <= year)
    finding("derive_sizes gave no_hour " + std::to_string(s.no_hour) + ", nt_peryear " + std::to_string(s.nt_peryear) +
            " for dt " + gshe::show(p.dt));
  // no_hour is dt / 3600 truncated: within a relative 1e-6 (the single
  // precision of the quotient) below or at dt / 3600 in double, and above it
  // less one.
  const double quotient = static_cast<double>(p.dt) / gshe::seconds_per_hour;
  if (!(s.no_hour <= quotient * (1 + 1e-6) && quotient < s.no_hour + 1))
    finding("derive_sizes gave no_hour " + std::to_string(s.no_hour) + " for dt " + gshe::show(p.dt));
  if (p.n_cv_z < INT_MAX - 1 && s.nz != p.n_cv_z + 2)
    finding("derive_sizes gave nz " + std::to_string(s.nz) + " for n_cv_z " + std::to_string(p.n_cv_z));

  constexpr std::int64_t storage_limit = std::int64_t{1} << 30;  // bytes
  try {
    const std::int64_t bytes = gshe::check_storage(p, storage_limit);
    if (bytes <= 0 || bytes > storage_limit) finding("check_storage passed " + std::to_string(bytes) + " bytes");
  } catch (const gshe::RunError& e) {
    if (std::string_view(e.what()).substr(0, 26) != "input_gshe.txt (channel 1)")
      finding(std::string("a storage refusal that does not name the file: ") + e.what());
    return;
  }

  // Records 34 to 96 after the fixed hourly files.
  if (hash_of(data) >> 30 != 0) return;  // the top bits mix every byte
  const HourlyFiles& files = hourly_files();
  rewind(files.load);
  rewind(files.humidity);
  rewind(files.dry_bulb);
  gshe::ValueReader ch2(files.load, "input_building_heat_loads.txt", 2);
  gshe::ValueReader ch3(files.humidity, "insidehumidity.txt", 3);
  gshe::ValueReader ch4(files.dry_bulb, "insidedrybulb.txt", 4);
  gshe::BuildingSeries b;
  b.heat_load = gshe::Line(s.nt_peryear);
  b.humidity_ratio = gshe::Line(s.nt_peryear);
  b.insidedb = gshe::Line(s.nt_peryear);
  const int rest_refusal = reference_first_refusal(data, 96);
  try {
    gshe::read_building_data(ch2, ch3, ch4, ch1, s.no_hour, s.nt_peryear, b, p, gshe::indoor_saturation, gshe::check_record);
  } catch (const gshe::RunError& e) {
    const int k = refused_record(e.what(), "input_gshe.txt", 1);
    if (k < 34 || k > 96) finding(std::string("a refusal of records 34 to 96 that names none of them: ") + e.what());
    const bool range_check = std::string_view(e.what()).find(" is not allowed: ") != std::string_view::npos;
    if (range_check ? (rest_refusal != 0 && rest_refusal <= k) : rest_refusal != k)
      finding("input_building_heat_loads refused record " + std::to_string(k) + " (" + e.what() +
              "), the reference first at " + std::to_string(rest_refusal));
    return;
  }
  if (rest_refusal != 0)
    finding("records 34 to 96 were read where the reference refuses record " + std::to_string(rest_refusal));
  if (p.y_cv != gshe::near_wall_layer_cvs) finding("y_cv is " + std::to_string(p.y_cv) + " after record 96");
  const real hours = static_cast<real>(s.no_hour);
  for (int k = 1; k <= s.nt_peryear; ++k)
    if (b.heat_load(k) != hours * hour_load || b.humidity_ratio(k) != hour_humidity || b.insidedb(k) != hour_dry_bulb)
      finding("step " + std::to_string(k) + " of " + std::to_string(s.no_hour) + " hours: total " +
              std::to_string(b.heat_load(k)) + ", means " + std::to_string(b.humidity_ratio(k)) + " and " +
              std::to_string(b.insidedb(k)));
}

// Records 1 to 33 without the range checks: derive_sizes and check_storage
// must cope with any values read (saturated sizes, a refusal), without
// undefined arithmetic.
void fuzz_unchecked(std::size_t buffer_bytes) {
  rewind(input_fd());
  gshe::ValueReader ch1(input_fd(), "input_gshe.txt", 1, buffer_bytes);
  gshe::Parameters p;
  try {
    gshe::read_parameters(ch1, p);
  } catch (const gshe::RunError&) {
    return;  // the checked pass compares the refusals
  }
  (void)gshe::derive_sizes(p);
  try {
    gshe::check_storage(p, std::int64_t{1} << 30);
  } catch (const gshe::RunError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string_view data(reinterpret_cast<const char*>(bytes), size);
  fuzz_items(data);
  write_all(input_fd(), data);
  // A tiny buffer that varies with the input puts every refill boundary of
  // the reader somewhere inside an item, a blank run or a CR LF pair.
  const std::size_t tiny = 1 + size % 13;
  fuzz_hourly(data, gshe::reader_buffer_bytes);
  fuzz_hourly(data, tiny);
  fuzz_parameters(data, size % 2 == 0 ? tiny : gshe::reader_buffer_bytes);
  fuzz_unchecked(gshe::reader_buffer_bytes);
  return 0;
}
