#include "mesh/grid.hpp"

#include <cmath>
#include <string>

#include "common/error.hpp"
#include "common/show.hpp"

namespace gshe {

namespace {

void need(bool ok, const std::string& what) {
  if (!ok) throw RunError("the grid cannot be built: " + what);
}

void need_count(long long value, long long least, const char* name) {
  need(value >= least, std::string(name) + " = " + std::to_string(value) + " must be at least " + std::to_string(least));
}

// The counts and the near-wall layer that keep every anchor face inside the
// radial line and above the axis face, and storage that matches the counts.
void check_limits(const Parameters& p, real rf_y, int y_cv, const Grid& g) {
  need_count(p.n_cv_z, 1, "n_cv_z");
  need_count(p.n_cv_wall, 1, "n_cv_wall");
  need_count(p.n_cv_grout, 0, "n_cv_grout");
  need_count(p.n_cv_earth, 1, "n_cv_earth");
  need_count(y_cv, 1, "y_cv (control volumes of the near-wall layer)");
  need_count(p.n_cv_fluid, static_cast<long long>(y_cv) + 1, "n_cv_fluid (near-wall layer plus a core)");
  need(rf_y > 0 && rf_y < p.fluid_thickness, "the near-wall layer rf_y = " + show(rf_y) +
                                                 " m must be positive and thinner than fluid_thickness = " +
                                                 show(p.fluid_thickness) + " m");
  const long long nz = static_cast<long long>(p.n_cv_z) + 2;
  const long long nr = static_cast<long long>(p.n_cv_fluid) + p.n_cv_wall + p.n_cv_grout + p.n_cv_earth + 2;
  const bool lines = g.zf.size() == g.nz && g.z.size() == g.nz && g.zdif.size() == g.nz && g.rf.size() == g.nr &&
                     g.r.size() == g.nr && g.rdif.size() == g.nr;
  const auto sized = [&g](const Field& f) { return f.nz() == g.nz && f.nr() == g.nr; };
  need(g.nz == nz && g.nr == nr && lines && sized(g.area_z) && sized(g.area_r) && sized(g.volume),
       "its storage of " + std::to_string(g.nz) + " x " + std::to_string(g.nr) + " nodes does not match the " +
           std::to_string(nz) + " x " + std::to_string(nr) + " of the control-volume counts");
}

// Power-law stretching between two anchor faces: face k of n steps out from
// the inner anchor.
real stretched(real inner, real span, int k, int n, real expon) {
  return inner + span * std::pow(static_cast<real>(k) / static_cast<real>(n), expon);
}

}  // namespace

void build_grid(const Parameters& p, real rf_y, int y_cv, Grid& g) {
  check_limits(p, rf_y, y_cv, g);
  const int nz = g.nz;
  const int nr = g.nr;
  Line& zf = g.zf;
  Line& z = g.z;
  Line& zdif = g.zdif;
  Line& rf = g.rf;
  Line& r = g.r;
  Line& rdif = g.rdif;

  // Axial faces, stretched from the inlet; nodes midway, end nodes on the end faces.
  zf(2) = 0;
  zf(nz) = p.z_length;
  zf(1) = zf(2);
  const real z_span = zf(nz) - zf(2);
  for (int i = 3; i <= nz; ++i) zf(i) = stretched(zf(2), z_span, i - 2, nz - 2, p.exponz);
  z(1) = zf(2);
  for (int i = 2; i <= nz - 1; ++i) z(i) = real(0.5) * (zf(i) + zf(i + 1));
  z(nz) = zf(nz);
  zdif(1) = 0;
  for (int i = 2; i <= nz; ++i) zdif(i) = z(i) - z(i - 1);

  // Region bounds and radii.
  const int n_id = p.n_cv_fluid + 2;
  const int n_od = n_id + p.n_cv_wall;
  const int n_grout = n_od + p.n_cv_grout;
  g.n_id = n_id;
  g.n_od = n_od;
  g.n_grout = n_grout;
  g.r_id = p.rin_boundary + p.fluid_thickness;
  g.r_od = g.r_id + p.wall_thickness;
  g.r_grout = g.r_od + p.grout_thickness;
  g.rout_boundary = g.r_grout + p.earth_thickness;

  // Anchor faces; without grout control volumes the borehole wall written
  // last becomes the tube's outer face.
  const int n_core = n_id - y_cv;  // outer face of the fluid core
  rf(1) = 0;
  rf(2) = p.rin_boundary;
  rf(n_id) = g.r_id;
  rf(n_core) = g.r_id - rf_y;
  rf(n_od) = g.r_od;
  rf(n_grout) = g.r_grout;
  rf(nr) = g.rout_boundary;

  const real core_span = rf(n_core) - rf(2);
  for (int j = 3; j <= n_core; ++j) rf(j) = stretched(rf(2), core_span, j - 2, n_core - 2, p.exponr_fluid);
  for (int j = n_core + 1; j <= n_id - 1; ++j) rf(j) = rf(j - 1) + rf_y / static_cast<real>(y_cv);
  const real wall_span = rf(n_od) - rf(n_id);
  for (int j = n_id + 1; j <= n_od; ++j) rf(j) = stretched(rf(n_id), wall_span, j - n_id, n_od - n_id, p.exponr_wall);
  if (p.n_cv_grout > 0) {
    const real grout_span = rf(n_grout) - rf(n_od);
    for (int j = n_od + 1; j <= n_grout; ++j) {
      rf(j) = stretched(rf(n_od), grout_span, j - n_od, n_grout - n_od, p.exponr_grout);
    }
  }
  const real earth_span = rf(nr) - rf(n_grout);
  for (int j = n_grout + 1; j <= nr; ++j) {
    rf(j) = stretched(rf(n_grout), earth_span, j - n_grout, nr - n_grout, p.exponr_earth);
  }

  r(1) = rf(2);
  for (int j = 2; j <= nr - 1; ++j) r(j) = real(0.5) * (rf(j) + rf(j + 1));
  r(nr) = rf(nr);
  rdif(1) = 0;
  for (int j = 2; j <= nr; ++j) rdif(j) = r(j) - r(j - 1);

  // Annular axial faces, cylindrical radial faces and volumes; the boundary
  // lines that carry no face or volume stay 0.
  g.area_z.fill(0);
  for (int j = 2; j <= nr - 1; ++j) {
    const real annulus = pi * (rf(j + 1) * rf(j + 1) - rf(j) * rf(j));
    real* line = g.area_z.row(j);
    for (int i = 2; i <= nz; ++i) line[i - 1] = annulus;
  }
  g.area_r.fill(0);
  for (int j = 2; j <= nr; ++j) {
    real* line = g.area_r.row(j);
    for (int i = 2; i <= nz - 1; ++i) line[i - 1] = two_pi * rf(j) * (zf(i + 1) - zf(i));
  }
  g.volume.fill(0);
  for (int j = 2; j <= nr - 1; ++j) {
    const real* annulus = g.area_z.row(j);
    real* line = g.volume.row(j);
    for (int i = 2; i <= nz - 1; ++i) line[i - 1] = (zf(i + 1) - zf(i)) * annulus[i - 1];
  }
}

const char* region_name(const Grid& g, int j) {
  if (j < g.n_id) return "fluid";
  if (j < g.n_od) return "tube wall";
  if (j < g.n_grout) return "grout";
  return "earth";
}

}  // namespace gshe
