#include <initializer_list>

#include "flow/pipe_flow.hpp"
#include "mesh/fields.hpp"

namespace gshe {

namespace {

// Sets the radial lines j = first..last of f to value at every i.
void fill_lines(Field& f, int first, int last, real value) {
  for (int j = first; j <= last; ++j) {
    real* line = f.row(j);
    for (int i = 0; i < f.nz(); ++i) line[i] = value;
  }
}

// Fluid, tube wall, grout (when present) and earth values of one property;
// the fluid lines take fluid + extra(j).
void fill_regions(const Grid& g, Field& f, real fluid, const Line* extra, real tube, real grout, real earth) {
  for (int j = 1; j <= g.n_id - 1; ++j) fill_lines(f, j, j, extra ? fluid + (*extra)(j) : fluid);
  fill_lines(f, g.n_id, g.n_od - 1, tube);
  fill_lines(f, g.n_od, g.n_grout - 1, grout);
  fill_lines(f, g.n_grout, g.nr, earth);
}

}  // namespace

void initialize(Coefficients& c) {
  const Coefficients::Fixed w = c.fixed();
  for (Field* f : {&w.aw, &w.ae, &w.as, &w.an, &w.ap, &w.apo, &c.bcon, &c.sc, &c.sp}) f->fill(0);
  const int nz = w.ap.nz();
  const int nr = w.ap.nr();
  for (int i = 1; i <= nz; ++i) {
    w.ap(i, 1) = 1;
    w.ap(i, nr) = 1;
  }
  for (int j = 1; j <= nr; ++j) {
    w.ap(1, j) = 1;
    w.ap(nz, j) = 1;
  }
}

void set_field_quantities(const Grid& g, const Parameters& p, Material& m, BoundaryLines& b, Coefficients& c,
                          Field& temp) {
  const int nz = g.nz;
  const int nr = g.nr;
  const int n_id = g.n_id;

  const real reynolds_no = p.den_fluid * p.u_fluid * 2 * g.r_id / p.mu_fluid;
  Line kcond_turb(n_id - 1);
  if (reynolds_no <= laminar_limit) {
    laminar_velocity(nz, n_id, g.r_id, p.u_fluid, g.r, m.u);
  } else {
    turbulent_velocity(nz, n_id, g.r_id, p.kcond_fluid, p.cp_fluid, p.den_fluid, p.mu_fluid, p.u_fluid, g.r,
                       reynolds_no, m.u, kcond_turb, p.y_plus);
  }
  fill_lines(m.u, n_id, nr, 0);
  m.v.fill(0);

  fill_regions(g, m.rho, p.den_fluid, nullptr, p.den_tube, p.den_grout, p.den_earth);
  fill_regions(g, m.cp, p.cp_fluid, nullptr, p.cp_tube, p.cp_grout, p.cp_earth);
  fill_regions(g, m.kcond, p.kcond_fluid, &kcond_turb, p.kcond_tube, p.kcond_grout, p.kcond_earth);

  // The axis conducts nothing and is a symmetry line; the far field carries
  // the undisturbed ground, prescribed.
  for (int i = 1; i <= nz; ++i) {
    b.temp_south(i) = 0;
    b.temp_north(i) = p.temp_earth_initial;
    b.prescribed_south.set(i, false);
    b.prescribed_north.set(i, true);
    m.kcond(i, 1) = 0;
    m.kcond(i, nr) = p.kcond_earth;
  }
  for (int j = 1; j <= nr; ++j) {
    b.prescribed_west.set(j, false);
    b.prescribed_east.set(j, false);
  }
  // Fluid enters at the inlet end at a prescribed temperature and leaves
  // through the outlet end, which prescribes nothing; both conduct like the fluid.
  for (int j = 2; j <= n_id - 1; ++j) {
    b.temp_west(j) = p.temp_fluid_in;
    b.temp_east(j) = 0;
    b.prescribed_west.set(j, true);
    m.kcond(1, j) = p.kcond_fluid + kcond_turb(j);
    m.kcond(nz, j) = p.kcond_fluid + kcond_turb(j);
  }
  // The ends of the solids are insulated.
  for (int j = n_id; j <= nr - 1; ++j) {
    b.temp_west(j) = 0;
    b.temp_east(j) = 0;
    m.kcond(1, j) = 0;
    m.kcond(nz, j) = 0;
  }

  temp.fill(p.temp_earth_initial);
  for (int j = 2; j <= nr - 1; ++j) {
    for (int i = 2; i <= nz - 1; ++i) {
      c.sc(i, j) = 0;
      c.sp(i, j) = 0;
    }
  }
}

}  // namespace gshe
