#include "flow/pipe_flow.hpp"

#include <cmath>
#include <string>

#include "common/error.hpp"
#include "common/show.hpp"

namespace gshe {

namespace {

constexpr real search_start = real(1e-05);      // first guess of the friction factor
constexpr real search_step = real(1e-05);       // advance of the guess per pass
constexpr real search_tolerance = real(1e-05);  // accepted gap between guess and implied factor
constexpr real log_layer_start = 30;            // dimensionless wall distance where the log layer begins
constexpr real eddy_scale = real(10.25);        // u+ scale of the eddy-diffusivity law

std::string flow_of(real u_fluid, real reynolds_no) {
  return "u_fluid = " + show(u_fluid) + " m/s (Reynolds number " + show(reynolds_no) + ")";
}

}  // namespace

NearWall y_plus_region(real den_fluid, real u_fluid, real mu_fluid, real y_plus, real fluid_thickness) {
  NearWall w{};
  w.reynolds_no = den_fluid * u_fluid * 2 * fluid_thickness / mu_fluid;
  w.nu_fluid = mu_fluid / den_fluid;
  if (!(w.reynolds_no > 0) || !std::isfinite(w.reynolds_no)) {
    throw RunError("no pipe flow: u_fluid = " + show(u_fluid) + " m/s gives the Reynolds number " +
                   show(w.reynolds_no) + ", a finite positive one is needed");
  }

  // March the guess up until it comes within the tolerance of the factor it
  // implies through 1/sqrt(lam) = (2.44 ln(Re sqrt(lam/32)) + 2) / sqrt(8).
  real lam_guess = search_start;
  real tolerance = 1;
  real a = 0;
  real lam = 0;
  int passes = 0;
  while (tolerance > search_tolerance) {
    if (passes == max_friction_passes) {
      throw RunError("the friction-factor search for " + flow_of(u_fluid, w.reynolds_no) + " does not end within " +
                     std::to_string(max_friction_passes) + " passes; it needs a Reynolds number above about 6");
    }
    ++passes;
    a = real(2.44) * std::log(w.reynolds_no * std::sqrt(lam_guess / 32)) + 2;
    lam = 1 / (a * a / 8);
    tolerance = std::abs(lam_guess - lam);
    lam_guess = lam_guess + search_step;
  }
  // The law asks for a positive 1/sqrt(lam); below a Reynolds number of about
  // 0.8 the search settles where the bracket is negative instead.
  if (!(a > 0)) {
    throw RunError("the friction-factor search for " + flow_of(u_fluid, w.reynolds_no) +
                   " ends on no friction factor of the smooth-pipe law; it needs a Reynolds number above about 6");
  }
  w.lam = lam;
  w.u_star = std::sqrt(lam / 8) * u_fluid;
  w.rf_y = y_plus * w.nu_fluid / w.u_star;
  return w;
}

TurbulentFlow turbulent_flow(real reynolds_no, real u_fluid) {
  TurbulentFlow t{};
  const real b = 1 / (real(0.79) * std::log(reynolds_no) - real(1.64));
  t.lam = b * b;
  t.u_star = std::sqrt(t.lam / 8) * u_fluid;
  const real n = real(1.8) * std::log10(reynolds_no) - real(1.7);
  t.n_turb = n;
  // The centreline velocity whose power-law profile has the mean u_fluid.
  t.u_max = 1 / ((2 * n * n / ((n + 1) * (2 * n + 1))) / u_fluid);
  return t;
}

real wall_law_u_plus(real y_plus_node, real y_plus) {
  if (y_plus_node <= y_plus) return y_plus_node;
  if (y_plus_node > log_layer_start) return real(2.5) * std::log(y_plus_node) + real(5.5);
  return 5 * std::log(y_plus_node) - real(3.05);
}

void laminar_velocity(int nz, int n_id, real r_id, real u_fluid, const Line& r, Field& u) {
  for (int j = 1; j <= n_id - 1; ++j) {
    const real q = r(j) / r_id;
    const real uj = 2 * u_fluid * (1 - q * q);
    real* line = u.row(j);
    for (int i = 0; i < nz; ++i) line[i] = uj;
  }
}

void turbulent_velocity(int nz, int n_id, real r_id, real kcond_fluid, real cp_fluid, real den_fluid,
                        real mu_fluid, real u_fluid, const Line& r, real reynolds_no, Field& u, Line& kcond_turb,
                        real y_plus) {
  const int n_fluid = n_id - 1;
  const real nu_fluid = mu_fluid / den_fluid;
  const TurbulentFlow t = turbulent_flow(reynolds_no, u_fluid);
  const real prandtl_no = mu_fluid * cp_fluid / kcond_fluid;

  if (reynolds_no < log_profile_limit) {
    const real exponent = 1 / t.n_turb;
    for (int j = 1; j <= n_fluid; ++j) {
      const real uj = t.u_max * std::pow((r_id - r(j)) / r_id, exponent);
      real* line = u.row(j);
      for (int i = 0; i < nz; ++i) line[i] = uj;
    }
  } else {
    const real root = std::sqrt(t.lam);
    const real centre = real(1.44) * root + 1;
    const real slope = real(2.15) * root;
    for (int j = 1; j <= n_fluid; ++j) {
      const real uj = u_fluid * (centre + slope * std::log10(1 - r(j) / r_id));
      real* line = u.row(j);
      for (int i = 0; i < nz; ++i) line[i] = uj;
    }
  }

  Line u_plusmax(n_fluid);
  Line e(n_fluid);  // m2/s, eddy diffusivity
  Line prandtl_no_turb(n_fluid);
  for (int j = 1; j <= n_fluid; ++j) {
    const real y_plus_node = (r_id - r(j)) * t.u_star / nu_fluid;
    u_plusmax(j) = wall_law_u_plus(y_plus_node, y_plus);
  }
  real largest = u_plusmax(1);
  for (int j = 2; j <= n_fluid; ++j) {
    if (u_plusmax(j) > largest) largest = u_plusmax(j);
  }
  for (int j = 1; j <= n_fluid; ++j) {
    const real y_plus_node = (r_id - r(j)) * t.u_star / nu_fluid;
    real s = std::sinh(u_plusmax(j) / eddy_scale);
    s = s * s;
    s = s * s;
    if (y_plus_node <= y_plus) {
      e(j) = nu_fluid * s;
    } else {
      e(j) = (1 - std::sinh(u_plusmax(j) * real(4.17) / eddy_scale) / std::sinh(largest * real(4.20336) / eddy_scale)) *
             s * nu_fluid;
    }
    // Where e is 0 the turbulent Prandtl number is unbounded and kcond_turb 0.
    prandtl_no_turb(j) = (e(j) / nu_fluid) * prandtl_no;
    prandtl_no_turb(j) = 2 / prandtl_no_turb(j) + real(0.85);
    kcond_turb(j) = cp_fluid * e(j) * den_fluid / prandtl_no_turb(j);
  }
}

}  // namespace gshe
