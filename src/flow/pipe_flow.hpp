// Fully developed pipe flow in the tube: the friction velocity and the
// near-wall layer that shape the radial grid, and the axial velocity profiles
// (laminar, turbulent power law or logarithmic) with the fluid's turbulent
// conductivity.
#pragma once

#include "common/field.hpp"
#include "common/real.hpp"

namespace gshe {

inline constexpr real laminar_limit = 2300;        // Reynolds number up to which the flow is laminar
inline constexpr real log_profile_limit = 110000;  // Reynolds number from which the log profile replaces the power law
// Passes after which the friction-factor search is given up. The search ends
// for every Reynolds number above about 6, taking 134 000 passes there
// (81 000 at 10, 3 100 at 10 000); the bound lets the guess reach a friction
// factor of about 10, far beyond any pipe flow.
inline constexpr int max_friction_passes = 1000000;

// Results of the friction-factor search on the smooth-pipe law.
struct NearWall {
  real nu_fluid;     // m2/s, kinematic viscosity
  real lam;          // Darcy friction factor found by the marching search
  real u_star;       // m/s, friction velocity
  real reynolds_no;  // pipe Reynolds number on the inner diameter 2 fluid_thickness
  real rf_y;         // m, wall distance at which the dimensionless wall distance equals y_plus
};

// Reynolds number, friction factor, friction velocity and near-wall layer
// thickness. Throws RunError when there is no finite positive Reynolds number,
// when the search does not end within max_friction_passes, or when it ends on
// no friction factor of the smooth-pipe law (Reynolds numbers below about 1).
NearWall y_plus_region(real den_fluid, real u_fluid, real mu_fluid, real y_plus, real fluid_thickness);

// Explicit friction law and power-law shape of turbulent flow at one Reynolds number.
struct TurbulentFlow {
  real lam;     // Darcy friction factor of the explicit smooth-pipe law
  real u_star;  // m/s, friction velocity
  real n_turb;  // exponent of the power-law profile
  real u_max;   // m/s, centreline velocity of the power-law profile
};
TurbulentFlow turbulent_flow(real reynolds_no, real u_fluid);

// Dimensionless velocity u+ at the dimensionless wall distance y_plus_node:
// viscous sublayer up to y_plus, buffer layer up to 30, logarithmic layer beyond.
real wall_law_u_plus(real y_plus_node, real y_plus);

// Parabolic profile with mean u_fluid on the fluid lines j = 1..n_id-1 (all i = 1..nz).
void laminar_velocity(int nz, int n_id, real r_id, real u_fluid, const Line& r, Field& u);

// Turbulent profile on the fluid lines j = 1..n_id-1 (power law below
// log_profile_limit, logarithmic from it on) and the turbulent conductivity
// kcond_turb(j) (W/(m K)) of every fluid node; kcond_turb has n_id-1 entries.
void turbulent_velocity(int nz, int n_id, real r_id, real kcond_fluid, real cp_fluid, real den_fluid,
                        real mu_fluid, real u_fluid, const Line& r, real reynolds_no, Field& u, Line& kcond_turb,
                        real y_plus);

}  // namespace gshe
