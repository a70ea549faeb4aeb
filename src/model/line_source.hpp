// The finite line source in a semi-infinite ground whose surface is held at
// the undisturbed temperature (the source and its mirror image above the
// surface), and the far field it drives: the temperature rise on a ring
// around the modelled borehole caused by its own heat-rate history and that
// of the other boreholes of its field.
//
// Everything here is computed in double, whatever the run's `real`: the
// response factors are formed once at set-up, and the superposition sums
// thousands of terms each step.
//
// The line-source integral (for a receiving borehole i and a source j at
// horizontal distance d, both vertical segments from depth D to D + H):
//
//   h_ij(t) = 1 / (2 H_i) * int_{1/sqrt(4 alpha t)}^inf exp(-d^2 s^2) / s^2 * Y(s) ds
//
// with Y the sum of ierf(x) = x erf(x) - (1 - exp(-x^2)) / sqrt(pi) over the
// segment ends of the real source and its mirror image. h is the mean rise
// over the receiver's length per q'/(2 pi k), q' the source's heat rate per
// metre. Quadrature: s = exp(u), the u range cut where exp(-d^2 s^2) < 1e-16
// (above) and where the integrand has fallen below 1e-15 of its size (below),
// in panels of width 1/4 in u, each by 8-point Gauss-Legendre.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace gshe {

// A vertical borehole segment.
struct Segment {
  double length;  // m, H
  double depth;   // m, D: from the ground surface to the top of the segment
};

// Which parts of the line source: the source alone, its mirror image alone, or both.
enum class SourceParts { real_part, image_part, both };

// x erf(x) - (1 - exp(-x^2)) / sqrt(pi); even in x.
double ierf(double x);

// Y(s) of the integral above for source and receiver (m), s in 1/m.
double line_source_ends(const Segment& source, const Segment& receiver, double s, SourceParts parts);

// h_ij(t) for a receiver at horizontal distance d (m) from the source, in
// ground of diffusivity alpha (m2/s), t s after a constant heat rate began
// (t = infinity: the steady state, which exists with the mirror image).
double line_source_response(const Segment& source, const Segment& receiver, double d, double alpha, double t,
                            SourceParts parts = SourceParts::both);

// The mean over the boreholes of a field of equal boreholes (heat rate per
// metre equal and uniform) of the sum of the responses of every borehole at
// one borehole's wall (radius r_b): the field's g-function. x, y in m.
double field_g_function(const Segment& borehole, double r_b, const std::vector<double>& x,
                        const std::vector<double>& y, double alpha, double t);

// The horizontal distances between the boreholes of a field and how many
// ordered pairs (i, j), i != j, lie at each, per borehole of the field: the
// neighbours of the field's mean borehole. Distances equal to 1e-9 m are one.
struct Neighbours {
  std::vector<double> distance;  // m
  std::vector<double> weight;    // ordered pairs at that distance / boreholes
};
// Throws std::length_error for a field of more than max_field_distances
// distinct distances (before the 1e-9 m grouping): the ring's step response
// evaluates each at every lag.
inline constexpr std::size_t max_field_distances = std::size_t{1} << 20;
Neighbours field_neighbours(const std::vector<double>& x, const std::vector<double>& y);

// How the far field of the modelled borehole is driven.
struct RingSetup {
  Segment borehole;        // the modelled borehole (length: the pipe's)
  double ring_radius;      // m, the far-field radius of the grid
  double conductivity;     // W/(m K), of the ground
  double diffusivity;      // m2/s, of the ground
  double dt;               // s, time step
  int steps;               // time steps of the run
  Neighbours neighbours;   // the field's other boreholes (empty: a single borehole)
  // true: infinite line sources in an infinite ground (no surface, no ends),
  // the far field of a grid whose pipe ends are adiabatic; for comparisons.
  bool infinite_line = false;
};

// The mean rise (K) over the ring at the far-field radius and the borehole's
// length, per W/m of a heat rate into the ground that began m steps earlier
// and went on since, for m = 0..steps (entry 0 is 0): the borehole's own
// line source (with its image) plus those of the neighbours, each borehole
// carrying the same heat rate. The ring mean of a neighbour at distance b
// replaces exp(-d^2 s^2) by exp(-(R^2 + b^2) s^2) I0(2 R b s^2), exactly.
// Each entry adds to the one before the integral over the stretch of u the
// step moves the lower limit by, with 4-point Gauss-Legendre, or the midpoint
// rule where the stretch is below 1e-3 (lags of more than 500 steps): within
// 1.1e-9 K per W/m of 4 points at every lag (measured over 25 years of hourly
// steps on rings of 0.5 to 5 m, alone and with neighbours).
std::vector<double> ring_step_response(const RingSetup& setup);

// The superposition of a heat-rate history on the step response: the rise
// at the end of step n from the heat rates of steps 1..n-1 (the heat rate of
// step n is what the step's solve makes of the boundary; its own effect on
// the ring during the step, response(1), is left out: at a far field of a
// metre or more it is below 1e-100 K per W/m for hourly steps).
//
// The fast form aggregates the history by its age, on levels of blocks fixed
// in time: level 0 holds the steps one by one, level k (k >= 1) blocks of
// block_steps[k] steps, each a whole number of level k-1's blocks. A block of
// level k acts as one once its newest step is at least age[k] steps older
// than the last step added (the ages grow with k), and a step belongs to the
// coarsest level whose block may act. A block acts by its mean heat rate and
// its first moment (the sum of (q - mean) (k - centre) over its steps, k the
// step number), which meets the pulse response's slope across the block: the
// superposition of the block is then exact for a pulse response that is
// linear across it, and its error falls with the square of the block's length
// against the time over which the response bends. All storage is taken at
// construction; add() and rise() allocate nothing. Cost of rise(): one or two
// products per step kept and per block.
struct HistoryLevels {
  static constexpr int max_levels = 6;
  int count = 1;                               // levels, 1..max_levels; level 0 holds the steps
  std::array<int, max_levels> block_steps{1};  // steps of a block of each level (level 0: 1)
  std::array<int, max_levels> age{0};          // steps: when a block of each level may act (level 0: unused)
  bool first_moments = true;                   // false: blocks act by their mean alone
};

// Levels of blocks of `steps` steps each (after the steps one by one), each a
// whole number of the one before, acting from the given ages (steps).
HistoryLevels history_levels(const std::vector<int>& block_steps, const std::vector<int>& ages,
                             bool first_moments = true);

class FarFieldHistory {
 public:
  FarFieldHistory(std::vector<double> response, const HistoryLevels& levels);
  // Records the heat rate into the ground (W/m) of the next step, 1, 2, ...
  void add(double heat_rate);
  // The rise (K) at the end of the step after the last one added.
  double rise() const;
  int steps() const { return steps_; }

 private:
  std::vector<double> response_;  // K per W/m, entry m: m steps after a unit heat rate began
  // Per level: the mean heat rate (W/m) and first moment (W/m x steps) of each
  // complete block, entry b for the block of steps b s + 1 .. (b + 1) s (no
  // moments for level 0: a single step has none).
  std::array<std::vector<double>, HistoryLevels::max_levels> mean_;
  std::array<std::vector<double>, HistoryLevels::max_levels> moment_;
  HistoryLevels levels_;
  int steps_ = 0;
};

// The plain superposition over every past step, for the tests: O(steps) per call.
double exact_history_rise(const std::vector<double>& response, const std::vector<double>& heat_rates);

}  // namespace gshe
