// The sound case every suite starts from: 100 m of water-filled HDPE tube
// (inner radius 13.7 mm, wall 3 mm) in 40 mm of grout and 3 m of earth, one
// hour steps, turbulent flow; every record within its range. A test changes
// only what its case is about.
#pragma once

#include "common/real.hpp"
#include "input/parameters.hpp"

namespace gshe::test_support {

inline Parameters sound_parameters() {
  Parameters p;
  p.dt = 3600;  // s
  p.nt = 1;
  p.z_length = 100;                  // m
  p.fluid_thickness = real(0.0137);  // m
  p.wall_thickness = real(0.003);    // m
  p.grout_thickness = real(0.04);    // m
  p.earth_thickness = 3;             // m
  p.n_cv_z = 10;
  p.n_cv_fluid = 12;
  p.n_cv_wall = 3;
  p.n_cv_grout = 4;
  p.n_cv_earth = 15;
  p.exponz = 1;
  p.exponr_fluid = 1;
  p.exponr_wall = 1;
  p.exponr_grout = 1;
  p.exponr_earth = real(1.5);  // earth faces crowd towards the borehole wall
  p.kcond_fluid = real(0.6);   // water: W/(m K), J/(kg K), kg/m3, kg/(m s)
  p.cp_fluid = 4180;
  p.den_fluid = 998;
  p.mu_fluid = real(0.001);
  p.kcond_tube = real(0.4);  // polyethylene
  p.cp_tube = 2300;
  p.den_tube = 950;
  p.kcond_grout = real(1.5);
  p.cp_grout = 1100;
  p.den_grout = 1800;
  p.kcond_earth = real(2.2);
  p.cp_earth = 880;
  p.den_earth = 2600;
  p.u_fluid = real(0.5);  // m/s: Reynolds number about 13 700, turbulent, power law
  p.temp_fluid_in = 5;    // degrees C
  p.temp_earth_initial = 12;
  p.rin_boundary = 0;
  p.y_plus = 5;
  p.y_cv = 5;
  return p;
}

}  // namespace gshe::test_support
