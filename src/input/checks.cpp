#include "input/checks.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "common/error.hpp"
#include "input/parameter_file.hpp"

namespace gshe {

namespace {

constexpr int min_cv_z = 3;         // at least three axial control volumes
constexpr double min_dt = 3600.0;   // s, one hour
constexpr double max_dt = 8761.0 * 3600.0;  // s, exclusive: at most 8760 hours a step

[[noreturn]] void refuse(int record, const char* name, const std::string& found, const std::string& allowed) {
  throw RunError(std::string(parameter_file) + ", record " + std::to_string(record) + " (" + name + "): " +
                 found + " is not allowed: " + allowed);
}

void finite(int record, const char* name, real v) {
  if (!std::isfinite(v)) refuse(record, name, show(v), "a finite number is needed");
}

void positive(int record, const char* name, real v, const char* what) {
  finite(record, name, v);
  if (!(v > 0)) refuse(record, name, show(v), std::string(what) + " must be greater than 0");
}

void at_least(int record, const char* name, int v, int low, const std::string& why) {
  if (v < low) refuse(record, name, std::to_string(v), "at least " + std::to_string(low) + " " + why);
}

}  // namespace

void check_record(int record, const Parameters& p) {
  switch (record) {
    case 1:
      finite(1, "dt", p.dt);
      if (!(p.dt >= min_dt && p.dt < max_dt))
        refuse(1, "dt", show(p.dt), "the time step must be at least 3600 s and below 8761 x 3600 s");
      break;
    case 2: break;  // any whole number: zero and negative counts still run one step
    case 3: positive(3, "z_length", p.z_length, "the pipe length"); break;
    case 4: positive(4, "fluid_thickness", p.fluid_thickness, "the inner radius of the tube"); break;
    case 5: positive(5, "wall_thickness", p.wall_thickness, "the tube wall thickness"); break;
    case 6:
      finite(6, "grout_thickness", p.grout_thickness);
      if (p.grout_thickness < 0)
        refuse(6, "grout_thickness", show(p.grout_thickness), "the grout thickness cannot be negative");
      break;
    case 7: positive(7, "earth_thickness", p.earth_thickness, "the earth thickness"); break;
    case 8: at_least(8, "n_cv_z", p.n_cv_z, min_cv_z, "axial control volumes are needed"); break;
    case 9:
      at_least(9, "n_cv_fluid", p.n_cv_fluid, near_wall_layer_cvs + 1,
               "fluid control volumes are needed (5 form the near-wall layer, at least 1 the core)");
      break;
    case 10: at_least(10, "n_cv_wall", p.n_cv_wall, 1, "tube-wall control volume is needed"); break;
    case 11: at_least(11, "n_cv_grout", p.n_cv_grout, 0, "grout control volumes (0 for none)"); break;
    case 12: at_least(12, "n_cv_earth", p.n_cv_earth, 1, "earth control volume is needed"); break;
    case 13: positive(13, "exponz", p.exponz, "a grid-spacing exponent"); break;
    case 14: positive(14, "exponr_fluid", p.exponr_fluid, "a grid-spacing exponent"); break;
    case 15: positive(15, "exponr_wall", p.exponr_wall, "a grid-spacing exponent"); break;
    case 16:
      // without grout control volumes the exponent is never used
      if (p.n_cv_grout > 0) positive(16, "exponr_grout", p.exponr_grout, "a grid-spacing exponent");
      break;
    case 17: positive(17, "exponr_earth", p.exponr_earth, "a grid-spacing exponent"); break;
    case 18: positive(18, "kcond_fluid", p.kcond_fluid, "a conductivity"); break;
    case 19: positive(19, "cp_fluid", p.cp_fluid, "a specific heat"); break;
    case 20: positive(20, "den_fluid", p.den_fluid, "a density"); break;
    case 21: positive(21, "mu_fluid", p.mu_fluid, "the viscosity"); break;
    case 22: positive(22, "kcond_tube", p.kcond_tube, "a conductivity"); break;
    case 23: positive(23, "cp_tube", p.cp_tube, "a specific heat"); break;
    case 24: positive(24, "den_tube", p.den_tube, "a density"); break;
    case 25: positive(25, "kcond_grout", p.kcond_grout, "a conductivity"); break;
    case 26: positive(26, "cp_grout", p.cp_grout, "a specific heat"); break;
    case 27: positive(27, "den_grout", p.den_grout, "a density"); break;
    case 28: positive(28, "kcond_earth", p.kcond_earth, "a conductivity"); break;
    case 29: positive(29, "cp_earth", p.cp_earth, "a specific heat"); break;
    case 30: positive(30, "den_earth", p.den_earth, "a density"); break;
    case 31: {
      positive(31, "u_fluid", p.u_fluid, "the fluid velocity (the heat pump needs a flow)");
      // the Reynolds number must be finite for the friction-factor search
      const double re = double(p.den_fluid) * double(p.u_fluid) * 2.0 * double(p.fluid_thickness) /
                        double(p.mu_fluid);
      if (!(re <= double(std::numeric_limits<real>::max())))
        refuse(31, "u_fluid", show(p.u_fluid), "the Reynolds number it gives is not finite");
      break;
    }
    case 32: finite(32, "temp_fluid_in", p.temp_fluid_in); break;
    case 33: finite(33, "temp_earth_initial", p.temp_earth_initial); break;
    case 94: finite(94, "air_flow", p.air_flow); break;
    case 95: positive(95, "y_plus", p.y_plus, "the near-wall distance y+"); break;
    case 96: break;  // any whole number: the near-wall layer always has 5 control volumes
    default:
      if (record >= 34 && record <= 93) {
        const std::string name = "chp(" + std::to_string(record - 33) + ")";
        if (!std::isfinite(p.chp[static_cast<std::size_t>(record - 34)]))
          refuse(record, name.c_str(), show(p.chp[static_cast<std::size_t>(record - 34)]),
                 "a finite number is needed");
      }
      break;
  }
}

std::int64_t check_storage(const Parameters& p, std::int64_t limit_bytes) {
  constexpr std::int64_t int_max = std::numeric_limits<int>::max();
  const std::int64_t nz = std::int64_t(p.n_cv_z) + 2;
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
  if (nz > int_max || nr > int_max || nz * nr > int_max / 4)
    throw RunError(std::string(parameter_file) + ": the grid of " + sizes +
                   " is too large: the node count must stay below 536870912");
  const std::int64_t bytes = fields * nz * nr * std::int64_t(sizeof(real));
  if (bytes > limit_bytes)
    throw RunError(std::string(parameter_file) + ": the grid of " + sizes + " needs about " +
                   std::to_string(bytes >> 20) + " MiB of storage, more than the " +
                   std::to_string(limit_bytes >> 20) + " MiB this machine has");
  return bytes;
}

void check_near_wall(const Parameters& p, real rf_y) {
  if (!(std::isfinite(rf_y) && rf_y > 0 && rf_y < p.fluid_thickness))
    throw RunError(std::string(parameter_file) + ", record 95 (y_plus): " + show(p.y_plus) +
                   " is not allowed: the near-wall layer it gives (" + show(rf_y) +
                   " m) must be thinner than fluid_thickness (" + show(p.fluid_thickness) +
                   " m); lower y_plus or raise u_fluid");
}

}  // namespace gshe
