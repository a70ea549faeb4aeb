#include "model/line_source.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

namespace gshe {

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr double inv_sqrt_pi = 0.56418958354775628695;

// Gauss-Legendre nodes and weights on [-1, 1], the positive half.
constexpr double gl8_x[] = {0.1834346424956498, 0.5255324099163290, 0.7966664774136267, 0.9602898564975363};
constexpr double gl8_w[] = {0.3626837833783620, 0.3137066458778873, 0.2223810344533745, 0.1012285362903763};
constexpr double gl4_x[] = {0.3399810435848563, 0.8611363115940526};
constexpr double gl4_w[] = {0.6521451548625461, 0.3478548451374538};

constexpr double panel_width = 0.25;  // in u = ln s
constexpr double exp_cut = 37.0;      // exp(-37) < 1e-16: the integrand is gone above d s = sqrt(37)
constexpr double exp_zero = 800.0;     // exp(-x) is 0 in double for every x above this
constexpr double midpoint_stretch = 1e-3;  // in u: narrower stretches of the step response by the midpoint rule

// exp(-x) I0(x), x >= 0, to 2e-7 relative (polynomial fits of Abramowitz and Stegun 9.8.1, 9.8.2).
double scaled_bessel_i0(double x) {
  const double t = x / 3.75;
  if (t < 1) {
    const double t2 = t * t;
    const double i0 =
        1 + t2 * (3.5156229 + t2 * (3.0899424 + t2 * (1.2067492 + t2 * (0.2659732 + t2 * (0.0360768 + t2 * 0.0045813)))));
    return i0 * std::exp(-x);
  }
  const double v = 1 / t;
  const double p =
      0.39894228 +
      v * (0.01328592 +
           v * (0.00225319 +
                v * (-0.00157565 +
                     v * (0.00916281 + v * (-0.02057706 + v * (0.02635537 + v * (-0.01647633 + v * 0.00392377)))))));
  return p / std::sqrt(x);
}

// Integral of f(u) over [a, b] by 8-point Gauss-Legendre on panels of at most panel_width.
template <class F>
double integrate_panels(F&& f, double a, double b) {
  if (!(b > a)) return 0;
  const int panels = std::max(1, int(std::ceil((b - a) / panel_width)));
  const double width = (b - a) / panels;
  double sum = 0;
  for (int p = 0; p < panels; ++p) {
    const double mid = a + (p + 0.5) * width;
    const double half = 0.5 * width;
    double panel = 0;
    for (int k = 0; k < 4; ++k) panel += gl8_w[k] * (f(mid - half * gl8_x[k]) + f(mid + half * gl8_x[k]));
    sum += half * panel;
  }
  return sum;
}

template <class F>
double integrate_gl4(F&& f, double a, double b) {
  const double mid = 0.5 * (a + b);
  const double half = 0.5 * (b - a);
  double sum = 0;
  for (int k = 0; k < 2; ++k) sum += gl4_w[k] * (f(mid - half * gl4_x[k]) + f(mid + half * gl4_x[k]));
  return half * sum;
}

// The lower limit in u of the integral t s after the heat rate began, no
// lower than where the integrand has died out (s L = 1e-7, L the longest
// extent of the segments and their images): also the steady state's.
double lower_u(double alpha, double t, double extent) {
  const double floor_u = std::log(1e-7 / extent);
  if (std::isinf(t)) return floor_u;
  return std::max(floor_u, -0.5 * std::log(4 * alpha * t));
}

double extent_of(const Segment& a, const Segment& b) {
  return 2 * (std::max(a.depth, b.depth) + std::max(a.length, b.length));
}

}  // namespace

double ierf(double x) { return x * std::erf(x) - inv_sqrt_pi * (1 - std::exp(-x * x)); }

double line_source_ends(const Segment& source, const Segment& receiver, double s, SourceParts parts) {
  const double di = receiver.depth;
  const double dj = source.depth;
  const double hi = receiver.length;
  const double hj = source.length;
  double y = 0;
  if (parts != SourceParts::image_part) {
    y += ierf((di - dj + hi) * s) - ierf((di - dj) * s) + ierf((di - dj - hj) * s) - ierf((di - dj + hi - hj) * s);
  }
  if (parts != SourceParts::real_part) {
    y += ierf((di + dj + hi) * s) - ierf((di + dj) * s) + ierf((di + dj + hj) * s) - ierf((di + dj + hi + hj) * s);
  }
  return y;
}

double line_source_response(const Segment& source, const Segment& receiver, double d, double alpha, double t,
                            SourceParts parts) {
  if (!(d > 0)) throw std::invalid_argument("line_source_response: the distance must be positive");
  const auto f = [&](double u) {
    const double s = std::exp(u);
    return std::exp(-d * d * s * s) * line_source_ends(source, receiver, s, parts) / s;
  };
  const double upper = std::log(std::sqrt(exp_cut) / d);
  return integrate_panels(f, lower_u(alpha, t, extent_of(source, receiver)), upper) / (2 * receiver.length);
}

namespace {

// Counts by exact distance (a distance >= 0, bit for bit): an open-addressing
// table of twice the distances at least, for the many pairs of a large field.
class PairCounts {
 public:
  void add(double d, double count) {
    if (2 * (size_ + 1) > keys_.size()) grow();
    std::size_t at = slot(d);
    while (keys_[at] != empty && keys_[at] != d) at = (at + 1) & (keys_.size() - 1);
    if (keys_[at] == empty) keys_[at] = d, ++size_;
    counts_[at] += count;
  }
  std::size_t size() const { return size_; }
  // The (distance, count) pairs in increasing distance.
  std::vector<std::pair<double, double>> sorted() const {
    std::vector<std::pair<double, double>> out;
    out.reserve(size_);
    for (std::size_t k = 0; k < keys_.size(); ++k)
      if (keys_[k] != empty) out.emplace_back(keys_[k], counts_[k]);
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  static constexpr double empty = -1;  // no distance is negative
  std::size_t slot(double d) const {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &d, sizeof bits);
    return std::size_t((bits * 0x9E3779B97F4A7C15ULL) >> shift_);
  }
  void grow() {
    std::vector<double> keys = std::move(keys_), counts = std::move(counts_);
    const std::size_t capacity = keys.empty() ? 1024 : 2 * keys.size();
    shift_ = 64 - unsigned(std::countr_zero(capacity));
    keys_.assign(capacity, empty);
    counts_.assign(capacity, 0.0);
    size_ = 0;
    for (std::size_t k = 0; k < keys.size(); ++k)
      if (keys[k] != empty) add(keys[k], counts[k]);
  }
  std::vector<double> keys_, counts_;
  std::size_t size_ = 0;
  unsigned shift_ = 64;
};

}  // namespace

Neighbours field_neighbours(const std::vector<double>& x, const std::vector<double>& y) {
  if (x.size() != y.size()) throw std::invalid_argument("field_neighbours: as many x as y");
  // The ordered pairs counted by their distance, each distance once: the
  // storage grows with the distinct distances, not with the pairs (a field of
  // 100 x 100 has 1e8 pairs, some five thousand distances). The distance from
  // j to i is the one from i to j, bit for bit: the pairs j > i count twice.
  const std::size_t n = x.size();
  PairCounts pairs_at;
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 1; j < n; ++j) pairs_at.add(std::hypot(x[i] - x[j], y[i] - y[j]), 2);
    if (pairs_at.size() > max_field_distances)
      throw std::length_error("field_neighbours: more than " + std::to_string(max_field_distances) +
                              " distinct distances between the boreholes");
  }
  std::vector<std::pair<double, double>> all = pairs_at.sorted();
  // Distances within 1e-9 m of a group's first are one.
  Neighbours out;
  for (const auto& [v, pairs] : all) {
    if (!out.distance.empty() && v - out.distance.back() <= 1e-9) {
      out.weight.back() += pairs;
    } else {
      out.distance.push_back(v);
      out.weight.push_back(pairs);
    }
  }
  for (double& w : out.weight) w /= double(n);
  return out;
}

double field_g_function(const Segment& borehole, double r_b, const std::vector<double>& x,
                        const std::vector<double>& y, double alpha, double t) {
  const Neighbours nb = field_neighbours(x, y);
  double g = line_source_response(borehole, borehole, r_b, alpha, t);
  for (std::size_t k = 0; k < nb.distance.size(); ++k)
    g += nb.weight[k] * line_source_response(borehole, borehole, nb.distance[k], alpha, t);
  return g;
}

std::vector<double> ring_step_response(const RingSetup& c) {
  const Segment& b = c.borehole;
  const double r = c.ring_radius;
  if (!(r > 0) || !(c.dt > 0) || c.steps < 0 || !(c.conductivity > 0) || !(c.diffusivity > 0))
    throw std::invalid_argument("ring_step_response: positive radius, time step, conductivity and diffusivity");
  const Neighbours& nb = c.neighbours;
  // The nearest the ring comes to a line source: its own axis at r, a neighbour at |r - b|.
  double nearest = r;
  for (double d : nb.distance) nearest = std::min(nearest, std::max(std::fabs(r - d), 1e-3 * r));
  const double scale = 1 / (2 * b.length * 2 * pi * c.conductivity);
  const auto f = [&](double u) {
    const double s = std::exp(u);
    const double s2 = s * s;
    double ring = std::exp(-r * r * s2);
    for (std::size_t k = 0; k < nb.distance.size(); ++k) {
      const double d = nb.distance[k];
      // Beyond the ring the distances grow: from where exp(-(d - r)^2 s^2) is 0 in double (below
      // exp(-745)) every further neighbour adds exactly 0, and the sum stops.
      if (d > r && (d - r) * (d - r) * s2 > exp_zero) break;
      ring += nb.weight[k] * std::exp(-(r - d) * (r - d) * s2) * scaled_bessel_i0(2 * r * d * s2);
    }
    const double along = c.infinite_line ? 2 * b.length * s : line_source_ends(b, b, s, SourceParts::both);
    return ring * along / s * scale;
  };
  const double upper = std::log(std::sqrt(exp_cut) / nearest);
  // An infinite line has no steady state: its lower limit is the time's alone.
  const double extent = c.infinite_line ? 1e300 : extent_of(b, b);
  std::vector<double> response(std::size_t(c.steps) + 1, 0.0);
  if (c.steps == 0) return response;
  double u_prev = lower_u(c.diffusivity, c.dt, extent);
  response[1] = integrate_panels(f, u_prev, upper);
  for (int m = 2; m <= c.steps; ++m) {
    const double u = lower_u(c.diffusivity, double(m) * c.dt, extent);
    // narrow stretches (lags beyond 500 steps) by the midpoint rule, whose error is h^3 f'' / 24 a stretch of h
    const double h = u_prev - u;
    const double stretch = h > midpoint_stretch ? integrate_gl4(f, u, u_prev) : h > 0 ? h * f(u + 0.5 * h) : 0.0;
    response[std::size_t(m)] = response[std::size_t(m) - 1] + stretch;
    u_prev = u;
  }
  return response;
}

HistoryLevels history_levels(const std::vector<int>& block_steps, const std::vector<int>& ages, bool first_moments) {
  if (block_steps.size() != ages.size() || block_steps.size() + 1 > std::size_t(HistoryLevels::max_levels))
    throw std::invalid_argument("history_levels: as many ages as block sizes, at most max_levels - 1");
  HistoryLevels out;
  out.first_moments = first_moments;
  for (std::size_t k = 0; k < block_steps.size(); ++k) {
    out.block_steps[std::size_t(out.count)] = block_steps[k];
    out.age[std::size_t(out.count)] = ages[k];
    ++out.count;
  }
  return out;
}

FarFieldHistory::FarFieldHistory(std::vector<double> response, const HistoryLevels& levels)
    : response_(std::move(response)), levels_(levels) {
  const int count = levels_.count;
  bool sound = count >= 1 && count <= HistoryLevels::max_levels && levels_.block_steps[0] == 1 && !response_.empty();
  for (int k = 1; sound && k < count; ++k) {
    const int size = levels_.block_steps[std::size_t(k)], below = levels_.block_steps[std::size_t(k) - 1];
    sound = size > below && size % below == 0 && levels_.age[std::size_t(k)] >= 0 &&
            (k == 1 || levels_.age[std::size_t(k)] >= levels_.age[std::size_t(k) - 1]);
  }
  if (!sound)
    throw std::invalid_argument(
        "FarFieldHistory: level 0 of single steps, each level's blocks a multiple of the one before, ages that grow");
  const std::size_t n = response_.size();
  for (int k = 0; k < count; ++k) {
    mean_[std::size_t(k)].assign(n / std::size_t(levels_.block_steps[std::size_t(k)]) + 1, 0.0);
    if (k > 0) moment_[std::size_t(k)].assign(mean_[std::size_t(k)].size(), 0.0);  // a step's own moment is 0
  }
}

void FarFieldHistory::add(double heat_rate) {
  if (std::size_t(steps_) + 1 >= response_.size()) throw std::logic_error("FarFieldHistory: more steps than the response");
  mean_[0][std::size_t(steps_)] = heat_rate;
  ++steps_;
  // Each block a step completes: its mean and first moment from the blocks of the level below.
  for (int k = 1; k < levels_.count; ++k) {
    const int size = levels_.block_steps[std::size_t(k)];
    if (steps_ % size != 0) break;
    const int sub = levels_.block_steps[std::size_t(k) - 1];
    const int parts = size / sub;
    const int block = steps_ / size - 1;
    const double* m = mean_[std::size_t(k) - 1].data() + std::size_t(block) * std::size_t(parts);
    const double* w = k > 1 ? moment_[std::size_t(k) - 1].data() + std::size_t(block) * std::size_t(parts) : nullptr;
    double sum = 0;
    for (int i = 0; i < parts; ++i) sum += m[i];
    const double mean = sum / parts;
    double moment = 0;
    for (int i = 0; i < parts; ++i) moment += (w ? w[i] : 0.0) + sub * (m[i] - mean) * ((i + 0.5) * sub - 0.5 * size);
    mean_[std::size_t(k)][std::size_t(block)] = mean;
    moment_[std::size_t(k)][std::size_t(block)] = moment;
  }
}

double FarFieldHistory::rise() const {
  // Steps first..last of mean heat rate q add q (F(n + 1 - (first - 1)) - F(n + 1 - last)) at the end of step
  // n + 1, and their first moment M adds -M g' with g(j) = F(j + 1) - F(j) the pulse response j steps on and
  // g' its slope across the block: (g(n + 1 - first) - g(n + 1 - last)) / (last - first).
  const int next = steps_ + 1;
  if (std::size_t(next) >= response_.size()) throw std::logic_error("FarFieldHistory: more steps than the response");
  const double* f = response_.data();
  const bool moments = levels_.first_moments;
  double sum = 0;
  int done = 0;  // the steps 1..done act in the blocks of the coarser levels, summed before
  for (int k = levels_.count - 1; k >= 0; --k) {
    const int size = levels_.block_steps[std::size_t(k)];
    // the blocks of this level that may act: those whose last step is at least age steps old
    const int ripe = k == 0 ? steps_ : std::max(0, steps_ - levels_.age[std::size_t(k)]) / size;
    const int from = done / size;
    const double* mean = mean_[std::size_t(k)].data();
    if (k == 0) {
      for (int s = from + 1; s <= ripe; ++s) sum += mean[s - 1] * (f[next - s + 1] - f[next - s]);
    } else {
      const double* moment = moment_[std::size_t(k)].data();
      const double slope_span = 1.0 / (size - 1);
      for (int b = from; b < ripe; ++b) {
        const int first = b * size + 1, last = first + size - 1;
        const double newest = f[next - last + 1], oldest = f[next - first + 1];
        const double before_newest = f[next - last], before_oldest = f[next - first];
        sum += mean[b] * (oldest - before_newest);
        if (moments) sum -= moment[b] * ((oldest - before_oldest) - (newest - before_newest)) * slope_span;
      }
    }
    done = std::max(done, ripe * size);
  }
  return sum;
}

double exact_history_rise(const std::vector<double>& response, const std::vector<double>& heat_rates) {
  const std::size_t next = heat_rates.size() + 1;
  if (next >= response.size()) throw std::logic_error("exact_history_rise: more steps than the response");
  double sum = 0;
  for (std::size_t k = 1; k <= heat_rates.size(); ++k)
    sum += heat_rates[k - 1] * (response[next - k + 1] - response[next - k]);
  return sum;
}

}  // namespace gshe
