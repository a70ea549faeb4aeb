#include "input/parameter_file.hpp"

#include "common/error.hpp"
#include "input/checks.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace gshe {

namespace {

int saturate(std::int64_t v) {
  if (v > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  if (v < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  return static_cast<int>(v);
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
      throw RunError(ch.file_name() + " (channel " + std::to_string(ch.channel()) + "), record " +
                     std::to_string(h) + " (" + std::string(label) + "): " + show(v) + " is not allowed: " +
                     (non_negative ? "a finite number of at least 0 is needed" : "a finite number is needed"));
    hourly[static_cast<std::size_t>(h - 1)] = v;
  }
}

}  // namespace

void read_parameters(ValueReader& ch1, Parameters& p, RecordCheck check) {
  const auto checked = [&](int record) {
    if (check) check(record, p);
  };
  p.dt = ch1.read_real(1, "dt");
  checked(1);
  p.nt = ch1.read_integer(2, "nt");
  checked(2);
  p.z_length = ch1.read_real(3, "z_length");
  checked(3);
  p.fluid_thickness = ch1.read_real(4, "fluid_thickness");
  checked(4);
  p.wall_thickness = ch1.read_real(5, "wall_thickness");
  checked(5);
  p.grout_thickness = ch1.read_real(6, "grout_thickness");
  checked(6);
  p.earth_thickness = ch1.read_real(7, "earth_thickness");
  checked(7);
  p.n_cv_z = ch1.read_integer(8, "n_cv_z");
  checked(8);
  p.n_cv_fluid = ch1.read_integer(9, "n_cv_fluid");
  checked(9);
  p.n_cv_wall = ch1.read_integer(10, "n_cv_wall");
  checked(10);
  p.n_cv_grout = ch1.read_integer(11, "n_cv_grout");
  checked(11);
  p.n_cv_earth = ch1.read_integer(12, "n_cv_earth");
  checked(12);
  p.exponz = ch1.read_real(13, "exponz");
  checked(13);
  p.exponr_fluid = ch1.read_real(14, "exponr_fluid");
  checked(14);
  p.exponr_wall = ch1.read_real(15, "exponr_wall");
  checked(15);
  p.exponr_grout = ch1.read_real(16, "exponr_grout");
  checked(16);
  p.exponr_earth = ch1.read_real(17, "exponr_earth");
  checked(17);
  p.kcond_fluid = ch1.read_real(18, "kcond_fluid");
  checked(18);
  p.cp_fluid = ch1.read_real(19, "cp_fluid");
  checked(19);
  p.den_fluid = ch1.read_real(20, "den_fluid");
  checked(20);
  p.mu_fluid = ch1.read_real(21, "mu_fluid");
  checked(21);
  p.kcond_tube = ch1.read_real(22, "kcond_tube");
  checked(22);
  p.cp_tube = ch1.read_real(23, "cp_tube");
  checked(23);
  p.den_tube = ch1.read_real(24, "den_tube");
  checked(24);
  p.kcond_grout = ch1.read_real(25, "kcond_grout");
  checked(25);
  p.cp_grout = ch1.read_real(26, "cp_grout");
  checked(26);
  p.den_grout = ch1.read_real(27, "den_grout");
  checked(27);
  p.kcond_earth = ch1.read_real(28, "kcond_earth");
  checked(28);
  p.cp_earth = ch1.read_real(29, "cp_earth");
  checked(29);
  p.den_earth = ch1.read_real(30, "den_earth");
  checked(30);
  p.u_fluid = ch1.read_real(31, "u_fluid");
  checked(31);
  p.temp_fluid_in = ch1.read_real(32, "temp_fluid_in");
  checked(32);
  p.temp_earth_initial = ch1.read_real(33, "temp_earth_initial");
  checked(33);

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
  return s;
}

void read_building_data(ValueReader& ch2, ValueReader& ch3, ValueReader& ch4, ValueReader& ch1, int no_hour,
                               int nt_peryear, BuildingSeries& b, Parameters& p, RecordCheck check) {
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

  for (int n = 1; n <= static_cast<int>(p.chp.size()); ++n) {
    const std::string name = "chp(" + std::to_string(n) + ")";
    p.chp[static_cast<std::size_t>(n - 1)] = ch1.read_real(33 + n, name);
    if (check) check(33 + n, p);
  }
  p.air_flow = ch1.read_real(94, "air_flow");
  if (check) check(94, p);
  p.y_plus = ch1.read_real(95, "y_plus");
  if (check) check(95, p);
  p.y_cv = ch1.read_integer(96, "y_cv");
  p.y_cv = near_wall_layer_cvs;
  if (check) check(96, p);

  // Sums round to real after every addition, in increasing hour order; a mean
  // divides the finished sum once.
  const real hours_per_step = static_cast<real>(no_hour);
  for (int k = 1; k <= nt_peryear; ++k) {
    const std::size_t first = static_cast<std::size_t>(k - 1) * static_cast<std::size_t>(no_hour);
    real load = 0;
    real humidity = 0;
    real dry_bulb = 0;
    for (std::size_t h = first; h < first + static_cast<std::size_t>(no_hour); ++h) {
      load = load + heat_load_hourly[h];
      humidity = humidity + humidity_ratio_hourly[h];
      dry_bulb = dry_bulb + insidedb_hourly[h];
    }
    b.heat_load(k) = load;
    b.humidity_ratio(k) = humidity / hours_per_step;
    b.insidedb(k) = dry_bulb / hours_per_step;
  }
}

}  // namespace gshe
