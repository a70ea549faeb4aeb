/*
 * Refuses settings the run cannot work with, by throwing a RunError. check_record tests one record
 * by the kind of check the record table gives it; some kinds also use values of other records, so
 * those must have been read before. check_storage and check_near_wall weigh several settings
 * together, the first for the size of the grid, the second for a layer thickness handed in by the
 * caller.
 */
#include "input/checks.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "common/error.hpp"
#include "common/liquid_range.hpp"
#include "input/parameter_file.hpp"
#include "input/records.hpp"

namespace gshe {

namespace {

constexpr double min_dt = 3600.0;   // s, one hour
// The step is later cut to whole hours: 8760.5 h counts as 8760 and still leaves one step in the
// year, while 8761 h would leave 8760 / 8761 = 0.
constexpr double max_dt = 8761.0 * 3600.0;  // s, exclusive: at most 8760 hours a step

[[noreturn]] void refuse(const ParameterRecord& r, const std::string& found, const std::string& allowed) {
  throw RunError(record_place(r.number) + ": " + found + " is not allowed: " + allowed);
}

void finite(const ParameterRecord& r, real v) {
  if (!std::isfinite(v)) refuse(r, show(v), "a finite number is needed");
}

// Runs finite() first, so NaN and infinity get their own message and only the sign is left to
// test.
void positive(const ParameterRecord& r, real v) {
  finite(r, v);
  if (!(v > 0)) refuse(r, show(v), std::string(r.what) + " must be greater than 0");
}

}  // namespace

std::string record_place(int record) {
  const ParameterRecord& r = parameter_record(record);
  return std::string(parameter_file) + ", record " + std::to_string(record) + " (" + std::string(r.name) + ")";
}

void check_record(int record, const Parameters& p) {
  // Comes before the table lookup, so a number outside the table is never used as an index.
  if (record < 1 || record > parameter_record_count) return;
  const ParameterRecord& r = parameter_record(record);
  switch (r.check) {
    case CheckKind::any: break;
    case CheckKind::finite: finite(r, real_value(r, p)); break;
    case CheckKind::positive: positive(r, real_value(r, p)); break;
    case CheckKind::not_negative: {
      const real v = real_value(r, p);
      finite(r, v);
      if (v < 0) refuse(r, show(v), std::string(r.what) + " cannot be negative");
      break;
    }
    case CheckKind::at_least: {
      const int v = integer_value(r, p);
      if (v < r.low)
        refuse(r, std::to_string(v), "at least " + std::to_string(r.low) + " " + std::string(r.what));
      break;
    }
    case CheckKind::time_step: {
      const real v = real_value(r, p);
      finite(r, v);
      if (!(v >= min_dt && v < max_dt))
        refuse(r, show(v), "the time step must be at least 3600 s and below 8761 x 3600 s");
      break;
    }
    case CheckKind::positive_with_grout:
      // without grout control volumes the exponent is never used
      if (p.n_cv_grout > 0) positive(r, real_value(r, p));
      break;
    case CheckKind::flow_velocity: {
      // Density, thickness and viscosity must already be in p. The product is formed in double so
      // that one too large for real is still seen, and the negated comparison also refuses NaN.
      positive(r, real_value(r, p));
      // the Reynolds number must be finite for the friction-factor search
      const double re = double(p.den_fluid) * double(real_value(r, p)) * 2.0 * double(p.fluid_thickness) /
                        double(p.mu_fluid);
      if (!(re <= double(std::numeric_limits<real>::max())))
        refuse(r, show(real_value(r, p)), "the Reynolds number it gives is not finite");
      break;
    }
    case CheckKind::wall_distance: positive(r, real_value(r, p)); break;
    case CheckKind::liquid_temperature: {
      const real v = real_value(r, p);
      finite(r, v);
      if (!(v >= entering_temp_min && v <= entering_temp_max))
        refuse(r, show(v),
               "the fluid must stay liquid: between " + show(entering_temp_min) + " and " + show(entering_temp_max) +
                   " degrees C (the model has no phase change)");
      break;
    }
  }
}

std::int64_t check_storage(const Parameters& p, std::int64_t limit_bytes) {
  constexpr std::int64_t int_max = std::numeric_limits<int>::max();
  const std::int64_t nz = std::int64_t(p.n_cv_z) + 2;
  // Widening the first term makes the whole left-to-right sum 64-bit, so large int counts cannot
  // overflow it.
  const std::int64_t nr =
      std::int64_t(p.n_cv_fluid) + p.n_cv_wall + p.n_cv_grout + p.n_cv_earth + 2;
  // every field of the run, plus the solver's work storage (about four fields)
  constexpr std::int64_t fields = 44;
  const std::string sizes = "nz = " + std::to_string(nz) + " axial by nr = " + std::to_string(nr) + " radial nodes";
  // Counts the range checks would refuse can still reach here: a grid without
  // nodes is refused before the product, which could overflow for two large
  // negative counts.
  if (nz < 1 || nr < 1)
    throw RunError(std::string(parameter_file) + ": the grid of " + sizes + " has no nodes");
  // The separate bounds come first: with both counts at most 2147483647 the product stays below
  // 2^62 and fits 64 bits.
  if (nz > int_max || nr > int_max || nz * nr > int_max / 4)
    throw RunError(std::string(parameter_file) + ": the grid of " + sizes +
                   " is too large: the node count must stay below 536870912");
  // For 1002 by 502 nodes and a 4-byte real this is 44 x 503004 x 4 = 88528704 bytes, which the
  // shift would print as 84 MiB, dropping the fraction.
  const std::int64_t bytes = fields * nz * nr * std::int64_t(sizeof(real));
  if (bytes > limit_bytes)
    throw RunError(std::string(parameter_file) + ": the grid of " + sizes + " needs about " +
                   std::to_string(bytes >> 20) + " MiB of storage, more than the " +
                   std::to_string(limit_bytes >> 20) + " MiB this machine has");
  return bytes;
}

// The refusal is charged to y_plus, whose record is found through its member pointer rather than a
// fixed number. A layer exactly as thick as fluid_thickness is refused too.
void check_near_wall(const Parameters& p, real rf_y) {
  if (!(std::isfinite(rf_y) && rf_y > 0 && rf_y < p.fluid_thickness))
    throw RunError(record_place(record_number_of(&Parameters::y_plus)) + ": " + show(p.y_plus) +
                   " is not allowed: the near-wall layer it gives (" + show(rf_y) +
                   " m) must be thinner than fluid_thickness (" + show(p.fluid_thickness) +
                   " m); lower y_plus or raise u_fluid");
}

}  // namespace gshe
