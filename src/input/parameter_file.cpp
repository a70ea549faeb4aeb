#include "input/parameter_file.hpp"

#include "common/error.hpp"
#include "input/checks.hpp"
#include "input/records.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace gshe {

namespace {

int saturate(std::int64_t v) {
  if (v > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  if (v < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  return static_cast<int>(v);
}

// The refusal of the value v of hour h in an hourly file: "<file> (channel
// c), record h (<what> of hour h): v is not allowed: <why>".
RunError hour_refused(const ValueReader& ch, std::string_view label, int h, real v, const std::string& why) {
  return RunError(ch.file_name() + " (channel " + std::to_string(ch.channel()) + "), record " + std::to_string(h) +
                  " (" + std::string(label) + "): " + show(v) + " is not allowed: " + why);
}

// Reads one hourly file into hourly(1..8760); the hour is the record number.
// Every value must be finite, and not negative where `non_negative` is set.
void read_hours(ValueReader& ch, const char* what, bool non_negative, std::vector<real>& hourly) {
  char name[64];
  for (int h = 1; h <= hours_per_year; ++h) {
    const int length = std::snprintf(name, sizeof name, "%s of hour %d", what, h);
    const std::string_view label(name, static_cast<std::size_t>(length));
    const real v = ch.read_real(h, label);
    if (!std::isfinite(v) || (non_negative && v < 0))
      throw hour_refused(ch, label, h, v,
                         non_negative ? "a finite number of at least 0 is needed" : "a finite number is needed");
    hourly[static_cast<std::size_t>(h - 1)] = v;
  }
}

// The sum of the hourly values of one step, rounded to real after every
// addition, in increasing hour order; a step's mean divides it once by its hours.
real step_sum(const real* hours_of_step, int no_hour) {
  real sum = 0;
  for (int h = 0; h < no_hour; ++h) sum = sum + hours_of_step[h];
  return sum;
}

// Records first..last of the parameter file, each stored by its destination in
// the record table and checked right after.
void read_records(ValueReader& ch1, int first, int last, Parameters& p, RecordCheck check) {
  for (int number = first; number <= last; ++number) {
    const ParameterRecord& r = parameter_record(number);
    if (r.kind == RecordKind::integer)
      integer_value(r, p) = ch1.read_integer(number, r.name);
    else
      real_value(r, p) = ch1.read_real(number, r.name);
    if (check) check(number, p);
  }
}

// Each hour's humidity ratio (channel 3) may lie above saturation at the same
// hour's dry bulb (channel 4) by the limit's margin at most: more is no state of
// indoor air, and most likely a relative humidity.
void check_humidity_below_saturation(const ValueReader& ch3, const ValueReader& ch4,
                                     const std::vector<real>& humidity_ratio, const std::vector<real>& dry_bulb,
                                     const SaturationLimit& limit) {
  for (int h = 1; h <= hours_per_year; ++h) {
    const real w = humidity_ratio[static_cast<std::size_t>(h - 1)];
    const real db = dry_bulb[static_cast<std::size_t>(h - 1)];
    const real saturated = limit.humidity_ratio(db);
    if (!(double(w) > double(saturated) * (1 + limit.margin))) continue;
    const std::string label = "humidity ratio of hour " + std::to_string(h);
    throw hour_refused(
        ch3, label, h, w,
        "it lies above " + show(saturated) + " kg/kg, the humidity ratio of saturated air at the hour's dry bulb of " +
            show(db) + " degrees C (" + ch4.file_name() + ", record " + std::to_string(h) + "), by more than " +
            std::to_string(std::lround(limit.margin * 100)) + " %; " +
            (w > 1 ? "a humidity ratio in kg/kg lies far below 1: is this a relative humidity in percent?"
                   : "is this a relative humidity as a fraction, or are the hours of the two files out of step?"));
  }
}

}  // namespace

void read_parameters(ValueReader& ch1, Parameters& p, RecordCheck check) {
  read_records(ch1, 1, records_read_at_start, p, check);

  p.rin_boundary = 0;
  // Multiplied left to right, divided last, in double; rounded once.
  const double reynolds =
      static_cast<double>(p.den_fluid) * static_cast<double>(p.u_fluid) * 2.0 * static_cast<double>(p.fluid_thickness) /
      static_cast<double>(p.mu_fluid);
  p.reynolds_no = static_cast<real>(reynolds);
}

Sizes derive_sizes(const Parameters& p) {
  Sizes s;
  s.nz = saturate(std::int64_t{p.n_cv_z} + 2);
  s.nr = saturate(std::int64_t{p.n_cv_fluid} + p.n_cv_wall + p.n_cv_grout + p.n_cv_earth + 2);

  const real hours = p.dt / static_cast<real>(seconds_per_hour);
  const double h = hours;  // exact; compared in double so the bounds are exact too
  if (std::isnan(h)) {
    s.no_hour = 0;
  } else if (h >= 2147483648.0) {
    s.no_hour = std::numeric_limits<int>::max();
  } else if (h <= -2147483649.0) {
    s.no_hour = std::numeric_limits<int>::min();
  } else {
    s.no_hour = static_cast<int>(h);  // truncated toward zero
  }
  s.nt_peryear = s.no_hour != 0 ? hours_per_year / s.no_hour : 0;
  s.steps = p.nt > 1 ? p.nt : 1;
  return s;
}

void read_building_data(ValueReader& ch2, ValueReader& ch3, ValueReader& ch4, ValueReader& ch1, int no_hour,
                        int nt_peryear, BuildingSeries& b, Parameters& p, const SaturationLimit& saturation,
                        RecordCheck check) {
  if (no_hour < 1 || nt_peryear < 0 || std::int64_t{nt_peryear} * no_hour > hours_per_year ||
      b.heat_load.size() != nt_peryear || b.humidity_ratio.size() != nt_peryear || b.insidedb.size() != nt_peryear)
    throw std::invalid_argument("read_building_data: steps of " + std::to_string(no_hour) + " hours, " +
                                std::to_string(nt_peryear) + " a year, do not fit the series given");

  const std::size_t hours = hours_per_year;
  std::vector<real> heat_load_hourly(hours);
  std::vector<real> humidity_ratio_hourly(hours);
  std::vector<real> insidedb_hourly(hours);
  read_hours(ch2, "heat load", false, heat_load_hourly);
  read_hours(ch3, "humidity ratio", true, humidity_ratio_hourly);
  read_hours(ch4, "dry bulb", false, insidedb_hourly);
  check_humidity_below_saturation(ch3, ch4, humidity_ratio_hourly, insidedb_hourly, saturation);

  read_remaining_records(ch1, p, check);

  const real hours_per_step = static_cast<real>(no_hour);
  for (int k = 1; k <= nt_peryear; ++k) {
    const std::size_t first = static_cast<std::size_t>(k - 1) * static_cast<std::size_t>(no_hour);
    b.heat_load(k) = step_sum(&heat_load_hourly[first], no_hour);
    b.humidity_ratio(k) = step_sum(&humidity_ratio_hourly[first], no_hour) / hours_per_step;
    b.insidedb(k) = step_sum(&insidedb_hourly[first], no_hour) / hours_per_step;
  }
}

void read_remaining_records(ValueReader& ch1, Parameters& p, RecordCheck check) {
  read_records(ch1, records_read_at_start + 1, parameter_record_count, p, check);
  p.y_cv = near_wall_layer_cvs;  // whatever record 96 holds
}

std::vector<real> read_loop_series(ValueReader& ch, const LoopValues& values, int steps, int no_hour) {
  if (steps < 1 || no_hour < 1)
    throw std::invalid_argument("read_loop_series: " + std::to_string(steps) + " steps of " +
                                std::to_string(no_hour) + " hours");
  const std::int64_t hours = std::int64_t{steps} * no_hour;
  const auto place = [&](std::int64_t h, std::string_view label) {
    return ch.file_name() + " (channel " + std::to_string(ch.channel()) + "), record " + std::to_string(h) + " (" +
           std::string(label) + "): ";
  };
  // Grows with the values read, so a long run with a short file never obtains
  // the storage of the whole run.
  std::vector<real> per_step;
  std::vector<real> hours_of_step(static_cast<std::size_t>(no_hour));
  char name[64];
  std::int64_t h = 0;
  for (int k = 1; k <= steps; ++k) {
    for (int n = 0; n < no_hour; ++n) {
      ++h;
      const int length =
          std::snprintf(name, sizeof name, "%s of hour %lld", values.what, static_cast<long long>(h));
      const std::string_view label(name, static_cast<std::size_t>(length));
      const int record = h <= std::numeric_limits<int>::max() ? static_cast<int>(h) : std::numeric_limits<int>::max();
      const std::optional<real> v = ch.read_real_or_end(record, label);
      if (!v)
        throw RunError(place(h, label) + "the file ends after " + std::to_string(h - 1) + " values; the run's " +
                       std::to_string(steps) + " steps of " + std::to_string(no_hour) + " h need " +
                       std::to_string(hours));
      if (!std::isfinite(*v)) throw RunError(place(h, label) + show(*v) + " is not allowed: a finite number is needed");
      if (!(*v >= values.low && *v <= values.high))
        throw RunError(place(h, label) + show(*v) + " is not allowed: a value from " + show(values.low) + " to " +
                       show(values.high) + " " + values.unit + " is needed" +
                       (*values.why ? std::string(", ") + values.why : std::string()));
      hours_of_step[static_cast<std::size_t>(n)] = *v;
    }
    per_step.push_back(step_sum(hours_of_step.data(), no_hour) / static_cast<real>(no_hour));
  }
  return per_step;
}

}  // namespace gshe
