// The run's settings: the 96 records of input_gshe.txt, the values derived
// from them, the problem sizes, and the per-step building series.
#pragma once

#include <array>

#include "common/field.hpp"
#include "common/real.hpp"

namespace gshe {

struct Parameters {
  // records 1 to 33, read by read_parameters
  real dt = 0;                  // s, length of a time step (record 1)
  int nt = 0;                   // number of time steps (record 2)
  real z_length = 0;            // m, pipe length (3)
  real fluid_thickness = 0;     // m, inner radius of the tube (4)
  real wall_thickness = 0;      // m, tube wall (5)
  real grout_thickness = 0;     // m, grout between tube and borehole wall (6)
  real earth_thickness = 0;     // m, earth out to the far field (7)
  int n_cv_z = 0;               // control volumes along z (8)
  int n_cv_fluid = 0;           // control volumes across the fluid (9)
  int n_cv_wall = 0;            // across the tube wall (10)
  int n_cv_grout = 0;           // across the grout (11)
  int n_cv_earth = 0;           // across the earth (12)
  real exponz = 0;              // grid-spacing exponent along z (13)
  real exponr_fluid = 0;        // across the fluid (14)
  real exponr_wall = 0;         // across the tube wall (15)
  real exponr_grout = 0;        // across the grout (16)
  real exponr_earth = 0;        // across the earth (17)
  real kcond_fluid = 0;         // W/(m K) (18)
  real cp_fluid = 0;            // J/(kg K) (19)
  real den_fluid = 0;           // kg/m3 (20)
  real mu_fluid = 0;            // kg/(m s) (21)
  real kcond_tube = 0;          // W/(m K) (22)
  real cp_tube = 0;             // J/(kg K) (23)
  real den_tube = 0;            // kg/m3 (24)
  real kcond_grout = 0;         // W/(m K) (25)
  real cp_grout = 0;            // J/(kg K) (26)
  real den_grout = 0;           // kg/m3 (27)
  real kcond_earth = 0;         // W/(m K) (28)
  real cp_earth = 0;            // J/(kg K) (29)
  real den_earth = 0;           // kg/m3 (30)
  real u_fluid = 0;             // m/s, mean axial fluid velocity (31)
  real temp_fluid_in = 0;       // degrees C, entering fluid until the heat pump renews it (32)
  real temp_earth_initial = 0;  // degrees C, undisturbed ground and far field (33)

  // derived by read_parameters
  real rin_boundary = 0;  // m, radius of the inner boundary: the centreline, always 0
  real reynolds_no = 0;   // pipe Reynolds number on the inner diameter

  // records 34 to 96, read by read_building_data
  std::array<real, 60> chp{};  // heat-pump coefficients; chp[n - 1] is chp(n) (34..93)
  real air_flow = 0;           // air flow of the heat pump (94)
  real y_plus = 0;             // dimensionless wall distance of the near-wall layer (95)
  int y_cv = 0;                // read as a whole number (96), then always 5
};

// Problem sizes derived right after record 33.
struct Sizes {
  int nz = 0;          // n_cv_z + 2
  int nr = 0;          // n_cv_fluid + n_cv_wall + n_cv_grout + n_cv_earth + 2
  int no_hour = 0;     // whole hours per time step: dt / 3600 truncated
  int nt_peryear = 0;  // time steps per year: 8760 / no_hour
  int steps = 0;       // time steps the run takes: nt, and at least one
};

// The building data of one year, one entry per time step k = 1..nt_peryear.
struct BuildingSeries {
  Line heat_load;       // W, total of the hourly loads of step k; > 0 heating, < 0 cooling
  Line humidity_ratio;  // kg/kg, mean indoor humidity ratio of step k
  Line insidedb;        // degrees C, mean indoor dry bulb of step k
};

inline constexpr int hours_per_year = 8760;

}  // namespace gshe
