#include "model/line_source.hpp"

#include "model/far_field.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace gshe {
namespace {

// One row of the published table: a g of a field or an h between two boreholes.
struct Reference {
  std::string id, kind, field, parts;
  double h = 0, d = 0, rb = 0, alpha = 0, t = 0, value = 0;
};

std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> cells;
  std::stringstream in(line);
  std::string cell;
  while (std::getline(in, cell, '\t')) cells.push_back(cell);
  return cells;
}

std::vector<Reference> references() {
  std::ifstream in(std::string(GSHE_SOURCE_DIR) + "/data/gfunctions/references.tsv");
  std::vector<Reference> rows;
  std::string line;
  bool header = true;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (header) {
      header = false;
      continue;
    }
    const std::vector<std::string> c = split_tabs(line);
    Reference r;
    r.id = c.at(0);
    r.kind = c.at(2);
    r.field = c.at(4);
    if (r.kind == "g") {
      r.h = std::stod(c.at(5));
      r.d = std::stod(c.at(6));
      r.rb = std::stod(c.at(7));
    }
    r.parts = c.at(8);
    r.alpha = std::stod(c.at(9));
    r.t = c.at(11) == "inf" ? INFINITY : std::stod(c.at(11));
    r.value = std::stod(c.at(12));
    rows.push_back(r);
  }
  return rows;
}

// "pair H1=150 D1=4 (0,0) -> H2=35 D2=4 (3,5)" or "... -> H2=150 D2=4 at d=r_b=0.075".
struct Pair {
  Segment source, receiver;
  double distance;
};
Pair parse_pair(const std::string& text) {
  double h1, d1, x1, y1, h2, d2;
  if (std::sscanf(text.c_str(), "pair H1=%lf D1=%lf (%lf,%lf) -> H2=%lf D2=%lf", &h1, &d1, &x1, &y1, &h2, &d2) != 6)
    throw std::runtime_error("unreadable pair: " + text);
  const std::size_t at = text.find("at d=r_b=");
  double distance;
  if (at != std::string::npos) {
    distance = std::stod(text.substr(at + 9));
  } else {
    double x2, y2;
    const std::size_t open = text.rfind('(');
    if (std::sscanf(text.c_str() + open, "(%lf,%lf)", &x2, &y2) != 2) throw std::runtime_error("unreadable " + text);
    distance = std::hypot(x2 - x1, y2 - y1);
  }
  return {{h1, d1}, {h2, d2}, distance};
}

// "single", "single (3,5)" or "rect 3x2 B=7.5": the boreholes' positions.
void field_positions(const std::string& text, std::vector<double>& x, std::vector<double>& y) {
  x.clear();
  y.clear();
  int columns = 1, rows = 1;
  double spacing = 0;
  if (text.rfind("rect", 0) == 0 && std::sscanf(text.c_str(), "rect %dx%d B=%lf", &columns, &rows, &spacing) != 3)
    throw std::runtime_error("unreadable field: " + text);
  for (int j = 0; j < rows; ++j)
    for (int i = 0; i < columns; ++i) {
      x.push_back(i * spacing);
      y.push_back(j * spacing);
    }
}

SourceParts parts_of(const std::string& text) {
  if (text == "real") return SourceParts::real_part;
  if (text == "image") return SourceParts::image_part;
  return SourceParts::both;
}

// Every published value, to the digits it is printed with: the integral's
// quadrature meets them to better than 1e-7 relative (the printed rounding
// of an 8-decimal value is 5e-9 absolute).
TEST(LineSource, MeetsThePublishedValues) {
  const std::vector<Reference> rows = references();
  ASSERT_EQ(rows.size(), 136u);
  std::vector<double> x, y;
  for (const Reference& r : rows) {
    double computed;
    if (r.kind == "g") {
      field_positions(r.field, x, y);
      computed = field_g_function({r.h, r.d}, r.rb, x, y, r.alpha, r.t);
    } else {
      const Pair p = parse_pair(r.field);
      computed = line_source_response(p.source, p.receiver, p.distance, r.alpha, r.t, parts_of(r.parts));
    }
    EXPECT_NEAR(computed, r.value, 1e-7 * std::fabs(r.value) + 1e-8) << r.id << " " << r.field << " t " << r.t;
  }
}

// The ring mean of the line source at radius R around the borehole: for the
// borehole's own source it is its response at distance R; for a neighbour at
// b, the mean of the responses at the points of the ring (by the trapezoidal
// rule in the angle, which converges geometrically for a periodic integrand).
TEST(LineSource, RingMeanIsTheMeanOverTheRing) {
  const Segment b{130, 3};
  const double alpha = 1e-6, k = 2, dt = 3600, ring = 3, spacing = 6;
  const int steps = 24 * 365;
  RingSetup own{b, ring, k, alpha, dt, steps, {}};
  RingSetup pair{b, ring, k, alpha, dt, steps, {{spacing}, {1.0}}};
  const std::vector<double> f_own = ring_step_response(own);
  const std::vector<double> f_pair = ring_step_response(pair);
  const double per_unit = 1 / (2 * 3.14159265358979323846 * k);
  for (int m : {24, 24 * 30, steps}) {
    const double t = m * dt;
    EXPECT_NEAR(f_own[std::size_t(m)], per_unit * line_source_response(b, b, ring, alpha, t), 1e-9) << m;
    double mean = 0;
    const int n = 64;
    for (int a = 0; a < n; ++a) {
      const double angle = 2 * 3.14159265358979323846 * a / n;
      const double d = std::hypot(spacing - ring * std::cos(angle), ring * std::sin(angle));
      mean += line_source_response(b, b, d, alpha, t) / n;
    }
    EXPECT_NEAR(f_pair[std::size_t(m)] - f_own[std::size_t(m)], per_unit * mean, 2e-7 * per_unit * mean + 1e-9) << m;
    // The mean over the ring is not the value at the centre distance.
    if (m == steps) {
      EXPECT_GT(std::fabs(mean - line_source_response(b, b, spacing, alpha, t)), 0.01);
    }
  }
}

// A 2 x 2 field: every borehole has two neighbours at the spacing and one on the diagonal.
TEST(LineSource, NeighboursOfTheMeanBorehole) {
  const Neighbours nb = field_neighbours({0, 5, 0, 5}, {0, 0, 5, 5});
  ASSERT_EQ(nb.distance.size(), 2u);
  EXPECT_DOUBLE_EQ(nb.distance[0], 5);
  EXPECT_DOUBLE_EQ(nb.weight[0], 2);
  EXPECT_NEAR(nb.distance[1], 5 * std::sqrt(2.0), 1e-12);
  EXPECT_DOUBLE_EQ(nb.weight[1], 1);
}

// The neighbours as every ordered pair's distance, sorted and grouped within
// 1e-9 m of a group's first: what field_neighbours gathers by distance.
Neighbours all_pairs(const std::vector<double>& x, const std::vector<double>& y) {
  std::vector<double> d;
  for (std::size_t i = 0; i < x.size(); ++i)
    for (std::size_t j = 0; j < x.size(); ++j)
      if (i != j) d.push_back(std::hypot(x[i] - x[j], y[i] - y[j]));
  std::sort(d.begin(), d.end());
  Neighbours out;
  for (double v : d) {
    if (!out.distance.empty() && v - out.distance.back() <= 1e-9) {
      out.weight.back() += 1;
    } else {
      out.distance.push_back(v);
      out.weight.push_back(1);
    }
  }
  for (double& w : out.weight) w /= double(x.size());
  return out;
}

// Fields whose distances repeat (a rectangle of uneven spacings, one of
// decimal spacings whose differences round apart) and an irregular one, with
// two positions 1e-10 m apart in x: the same groups, bit for bit, as all pairs.
// A field of too many distinct distances is refused.
TEST(LineSource, NeighboursGatheredByDistanceAreAllPairs) {
  std::vector<std::vector<double>> xs, ys;
  for (const auto& [columns, rows, bx, by] : {std::tuple{7, 5, 6.0, 8.0}, std::tuple{9, 4, 0.1 * 53, 6.1}}) {
    xs.emplace_back();
    ys.emplace_back();
    for (int j = 0; j < rows; ++j)
      for (int i = 0; i < columns; ++i) xs.back().push_back(i * bx), ys.back().push_back(j * by);
  }
  xs.push_back({0, 7.3, 7.3 + 1e-10, 14.1, 3.3, -6.2, 0.5});
  ys.push_back({0, 0.4, 9.0, 2.2, 12.5, 5.5, -8.8});
  for (std::size_t k = 0; k < xs.size(); ++k) {
    const Neighbours got = field_neighbours(xs[k], ys[k]), want = all_pairs(xs[k], ys[k]);
    EXPECT_EQ(got.distance, want.distance) << k;
    EXPECT_EQ(got.weight, want.weight) << k;
  }
  std::vector<double> x, y;  // 1500 boreholes at scattered places: over a million distances
  for (int i = 0; i < 1500; ++i) x.push_back(std::fmod(i * 7.31, 301.7)), y.push_back(std::fmod(i * i * 0.137, 297.3));
  EXPECT_THROW(field_neighbours(x, y), std::length_error);
}

// An hourly heat rate of a building: an office's day on weekdays, a daily
// swing, a seasonal swing between heating and cooling, and a net rejection, W/m.
double office_rate(int step) {
  const double pi = 3.14159265358979323846;
  const double hour = step % 24;
  const double day = step / 24.0;
  const bool weekday = (step / 24) % 7 < 5;
  const double office = weekday && hour >= 8 && hour < 18 ? 1.0 : 0.2;
  return office * (12 + 30 * std::cos(2 * pi * (day - 200) / 365)) + 3 * std::sin(2 * pi * step / 24.0);
}

// The fast superposition against the plain one, over three years of an
// office's hourly heat rate: exact for blocks of one step; the run's levels
// (far_field_aggregation) within 0.2 mK on rings of 1 and 3 m, alone and with
// neighbours 6 m away (measured: 0.12 mK at 1 m, 0.02 mK at 3 m), where the
// same blocks by their means alone miss by more than 1 mK.
TEST(FarFieldHistory, AgreesWithThePlainSuperposition) {
  const Segment b{130, 3};
  const int steps = 24 * 365 * 3;
  struct Ring {
    double radius;
    Neighbours neighbours;
  };
  for (const Ring& ring : {Ring{1.0, {}}, Ring{3.0, {}}, Ring{3.0, {{6.0, 12.0}, {2.0, 1.0}}}}) {
    const double alpha = 1e-6;
    const std::vector<double> f = ring_step_response({b, ring.radius, 2.0, alpha, 3600, steps, ring.neighbours});
    HistoryLevels means = far_field_aggregation(3600, ring.radius, alpha);
    means.first_moments = false;
    FarFieldHistory single(f, {}), levels(f, far_field_aggregation(3600, ring.radius, alpha)), by_means(f, means);
    std::vector<double> history;
    double worst_levels = 0, worst_means = 0;
    for (int k = 1; k < steps; ++k) {
      const double q = office_rate(k);
      history.push_back(q);
      for (FarFieldHistory* h : {&single, &levels, &by_means}) h->add(q);
      const double exact = exact_history_rise(f, history);
      if (k % 97 == 0 || k > steps - 30) {
        EXPECT_NEAR(single.rise(), exact, 1e-9 * (1 + std::fabs(exact))) << k;
      }
      worst_levels = std::max(worst_levels, std::fabs(levels.rise() - exact));
      worst_means = std::max(worst_means, std::fabs(by_means.rise() - exact));
    }
    std::printf("ring %g m, %zu neighbour distances: the run's levels %.3g K, by their means alone %.3g K\n",
                ring.radius, ring.neighbours.distance.size(), worst_levels, worst_means);
    EXPECT_LT(worst_levels, 2e-4) << ring.radius;
    EXPECT_GT(worst_means, 1e-3) << ring.radius;
  }
}

// A history that never changes is a step response, whatever the blocks; the
// history ends with the response.
TEST(FarFieldHistory, ConstantHistoryIsTheStepResponse) {
  const std::vector<double> f = ring_step_response({{130, 3}, 3.0, 2.0, 1e-6, 3600, 24 * 365 * 3, {}});
  FarFieldHistory constant(f, far_field_aggregation(3600, 3.0, 1e-6));
  for (std::size_t k = 1; k + 1 < f.size(); ++k) constant.add(30);
  EXPECT_NEAR(constant.rise(), 30 * f.back(), 1e-9 * 30 * f.back());
  constant.add(30);  // the last step of the run: no step follows it
  EXPECT_THROW(constant.rise(), std::logic_error);
}

// The run's levels: a day, a week, four and sixteen weeks of steps from ages
// that grow with the ring's time R^2 / (4 alpha); steps of a day or more have
// no day level; levels that are no multiple of the one below are refused.
TEST(FarFieldHistory, Levels) {
  const HistoryLevels hourly = far_field_aggregation(3600, 3.0, 1e-6);
  ASSERT_EQ(hourly.count, 5);
  EXPECT_EQ(hourly.block_steps[1], 24);
  EXPECT_EQ(hourly.block_steps[4], 24 * 112);
  // tau = 3^2 / 4e-6 s = 26.0 d: the day blocks act from 2 sqrt(1 d x 26.0 d) = 10.2 d = 245 steps
  EXPECT_EQ(hourly.age[1], 245);
  // on a ring of 1 m (tau 2.9 d) from 8 days: 2 sqrt(1 d x 2.9 d) = 3.4 d is less
  EXPECT_EQ(far_field_aggregation(3600, 1.0, 1e-6).age[1], 8 * 24);
  for (int k = 2; k < hourly.count; ++k) EXPECT_GE(hourly.age[k], hourly.age[k - 1]);
  const HistoryLevels daily = far_field_aggregation(86400, 3.0, 1e-6);
  ASSERT_EQ(daily.count, 4);
  EXPECT_EQ(daily.block_steps[1], 7);
  EXPECT_THROW(FarFieldHistory({0, 1, 2}, history_levels({24, 36}, {0, 0})), std::invalid_argument);
  EXPECT_THROW(FarFieldHistory({0, 1, 2}, history_levels({24, 48}, {10, 5})), std::invalid_argument);
}

}  // namespace
}  // namespace gshe
