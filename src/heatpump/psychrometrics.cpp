#include "heatpump/psychrometrics.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace gshe {

namespace {

// Psychrometric relations in kJ/kg and kPa.

constexpr real pg_coef = real(0.6834);        // kPa, saturation pressure at 0 degrees C of the fit
constexpr real pg_rate = real(0.0599);        // 1/K, exponent of the saturation-pressure fit
constexpr real hf_slope = real(4.1845);       // kJ/(kg K), liquid water enthalpy
constexpr real hf_zero = real(0.1789);        // kJ/kg
constexpr real hfg_slope = real(-2.3757);     // kJ/(kg K), latent heat
constexpr real hfg_zero = real(2501);         // kJ/kg
constexpr real hg_slope = real(1.8097);       // kJ/(kg K), vapour enthalpy
constexpr real hg_zero = real(2501.2);        // kJ/kg
constexpr real vapour_ratio = real(0.622);    // molar-mass ratio of water vapour to dry air
constexpr real p_air = real(101.3);           // kPa, total pressure of the indoor air
constexpr real cp_air = real(1.005);          // kJ/(kg K), dry air
constexpr real guess_step = real(0.001);      // K between consecutive guesses
constexpr real guess_tolerance = real(0.01);  // K, how close the computed wet bulb must come to its guess
constexpr real guess_limit = real(wet_bulb_guess_limit);

// The parts of one pass that depend on the guess alone.
struct GuessTerms {
  real hf2;     // kJ/kg, liquid enthalpy at the guess
  real latent;  // kJ/kg, omega2 x hfg2: saturation humidity ratio times latent heat at the guess
};

// kPa, saturation pressure of water vapour at t degrees C (the model's fit).
inline real saturation_pressure(real t) { return pg_coef * std::exp(pg_rate * t); }

// kg/kg, humidity ratio of air saturated at the vapour pressure pg (kPa).
inline real saturated_ratio(real pg) { return vapour_ratio * pg / (p_air - pg); }

inline GuessTerms guess_terms(real t_guess) {
  const real pg2 = saturation_pressure(t_guess);
  const real hf2 = hf_slope * t_guess + hf_zero;
  const real hfg2 = hfg_slope * t_guess + hfg_zero;
  const real omega2 = saturated_ratio(pg2);
  return {hf2, omega2 * hfg2};
}

// The parts of one pass that depend on the indoor state alone.
struct IndoorTerms {
  real hg1;   // kJ/kg, vapour enthalpy at the dry bulb
  real w;     // kg/kg, humidity ratio
  real sens;  // kJ/kg, 1.005 x dry bulb
};

inline IndoorTerms indoor_terms(real insidedb, real humidity_ratio) {
  return {hg_slope * insidedb + hg_zero, humidity_ratio, cp_air * insidedb};
}

// The adiabatic-saturation balance solved for the saturation temperature.
inline real pass_insidewb(const IndoorTerms& s, const GuessTerms& g) {
  return ((s.hg1 - g.hf2) * s.w - g.latent + s.sens) / cp_air;
}

// Skipping ahead. The guesses are the accumulated real sums 0, 0.001, ...;
// the table keeps every 16th of them and, for blocks of 16, 256 and 4096
// consecutive guesses, the ranges of the guess, hf2 and latent. For an indoor
// state the range of t_guess - insidewb over a block follows by interval
// arithmetic; widened by a bound on the rounding of the pass arithmetic, a
// range that lies wholly outside [-0.01, 0.01] proves that no guess of the
// block meets the test, and the block is skipped. Every other block is run
// pass by pass with the exact arithmetic of the plain search.
constexpr int block_sizes[3] = {4096, 256, 16};
constexpr int scan_block = 16;

struct Range {
  real t_lo, t_hi;
  real hf2_lo, hf2_hi;
  real latent_lo, latent_hi;
  bool finite;  // every value of the block is finite
};

struct GuessTable {
  int n = 0;                    // guesses that do not exceed the limit
  std::vector<real> t_scan;     // guess number k x 16
  std::vector<Range> level[3];  // block ranges, level l of size block_sizes[l]
};

GuessTable build_guess_table() {
  GuessTable table;
  real t_guess = 0;
  for (int n = 0; !(t_guess > guess_limit); ++n) {
    const GuessTerms g = guess_terms(t_guess);
    const bool finite = std::isfinite(g.hf2) && std::isfinite(g.latent);
    if (n % scan_block == 0) table.t_scan.push_back(t_guess);
    for (int l = 0; l < 3; ++l) {
      std::vector<Range>& v = table.level[l];
      if (n % block_sizes[l] == 0) {
        v.push_back({t_guess, t_guess, g.hf2, g.hf2, g.latent, g.latent, finite});
      } else {
        Range& r = v.back();
        r.t_lo = std::min(r.t_lo, t_guess);
        r.t_hi = std::max(r.t_hi, t_guess);
        r.hf2_lo = std::min(r.hf2_lo, g.hf2);
        r.hf2_hi = std::max(r.hf2_hi, g.hf2);
        r.latent_lo = std::min(r.latent_lo, g.latent);
        r.latent_hi = std::max(r.latent_hi, g.latent);
        r.finite = r.finite && finite;
      }
    }
    table.n = n + 1;
    t_guess = t_guess + guess_step;
  }
  return table;
}

const GuessTable& guess_table() {
  static const GuessTable table = build_guess_table();
  return table;
}

// True when no guess of the block can meet the test for this indoor state.
bool block_is_clear(const Range& r, const IndoorTerms& s) {
  if (!r.finite) return false;
  const double w = s.w;
  const double k = cp_air;
  const double a_lo = double(s.hg1) - double(r.hf2_hi);
  const double a_hi = double(s.hg1) - double(r.hf2_lo);
  const double b_lo = std::min(a_lo * w, a_hi * w);
  const double b_hi = std::max(a_lo * w, a_hi * w);
  const double wb_lo = (b_lo - double(r.latent_hi) + double(s.sens)) / k;
  const double wb_hi = (b_hi - double(r.latent_lo) + double(s.sens)) / k;
  const double f_lo = double(r.t_lo) - wb_hi;
  const double f_hi = double(r.t_hi) - wb_lo;
  // Each of the six rounded operations of the pass moves its result by at most
  // half an ulp; carried through to t_guess - insidewb, each of them adds at
  // most 2^-24 x `size` (in single precision). The margin allows 32 of them,
  // which also covers the rounding of this evaluation in double.
  const double size =
      (std::max(std::fabs(a_lo), std::fabs(a_hi)) * std::fabs(w) +
       std::max(std::fabs(double(r.latent_lo)), std::fabs(double(r.latent_hi))) + std::fabs(double(s.sens))) /
          k +
      std::max(std::fabs(double(r.t_lo)), std::fabs(double(r.t_hi)));
  if (!(size < double(std::numeric_limits<real>::max()) / 16)) return false;  // the pass could overflow
  const double margin = 32 * (double(std::numeric_limits<real>::epsilon()) / 2) * size;
  const double tol = guess_tolerance;
  return f_hi + margin < -tol || f_lo - margin > tol;
}

}  // namespace

real saturation_humidity_ratio(real dry_bulb) {
  const real pg = saturation_pressure(dry_bulb);
  if (!(pg < p_air)) return std::numeric_limits<real>::infinity();
  return saturated_ratio(pg);
}

// --- the search --------------------------------------------------------------

WetBulb wet_bulb_plain(real insidedb, real humidity_ratio) {
  const IndoorTerms s = indoor_terms(insidedb, humidity_ratio);
  real t_guess = 0;
  real tolerance = 1;
  real insidewb = 0;
  int passes = 0;
  while (tolerance > guess_tolerance) {
    if (t_guess > guess_limit) return {false, insidewb, passes};
    insidewb = pass_insidewb(s, guess_terms(t_guess));
    tolerance = std::fabs(t_guess - insidewb);
    t_guess = t_guess + guess_step;
    ++passes;
  }
  return {true, insidewb, passes};
}

WetBulb wet_bulb(real insidedb, real humidity_ratio) {
  const GuessTable& table = guess_table();
  const IndoorTerms s = indoor_terms(insidedb, humidity_ratio);
  real insidewb = 0;
  int n = 0;
  while (n < table.n) {
    // n is a multiple of 16 here: skip the largest clear block that starts at n.
    bool skipped = false;
    for (int l = 0; l < 3 && !skipped; ++l) {
      const int size = block_sizes[l];
      if (n % size == 0 && block_is_clear(table.level[l][static_cast<std::size_t>(n / size)], s)) {
        n = std::min(n + size, table.n);
        skipped = true;
      }
    }
    if (skipped) continue;
    real t_guess = table.t_scan[static_cast<std::size_t>(n / scan_block)];
    const int end = std::min(n + scan_block, table.n);
    for (; n < end; ++n) {
      insidewb = pass_insidewb(s, guess_terms(t_guess));
      const real tolerance = std::fabs(t_guess - insidewb);
      if (!(tolerance > guess_tolerance)) return {true, insidewb, n + 1};
      t_guess = t_guess + guess_step;
    }
  }
  // Not found: report the wet bulb of the last guess, as the plain search does.
  const int last = table.n - 1;
  real t_last = table.t_scan[static_cast<std::size_t>(last / scan_block)];
  for (int k = last - last % scan_block; k < last; ++k) t_last = t_last + guess_step;
  insidewb = pass_insidewb(s, guess_terms(t_last));
  return {false, insidewb, table.n};
}

}  // namespace gshe
