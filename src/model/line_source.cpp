#include "model/line_source.hpp"

#include <algorithm>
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

Neighbours field_neighbours(const std::vector<double>& x, const std::vector<double>& y) {
  if (x.size() != y.size()) throw std::invalid_argument("field_neighbours: as many x as y");
  std::vector<double> d;
  const std::size_t n = x.size();
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j)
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
    response[std::size_t(m)] = response[std::size_t(m) - 1] + (u < u_prev ? integrate_gl4(f, u, u_prev) : 0.0);
    u_prev = u;
  }
  return response;
}

FarFieldHistory::FarFieldHistory(std::vector<double> response, const HistoryLevels& levels)
    : response_(std::move(response)), levels_(levels) {
  if (levels_.block_steps < 1 || levels_.long_blocks < 1 || levels_.step_age < 0 || levels_.long_age < 0 ||
      response_.empty())
    throw std::invalid_argument("FarFieldHistory: blocks of a step or more, no negative ages");
  const std::size_t n = response_.size();
  step_.assign(n, 0.0);
  block_.assign(n / std::size_t(levels_.block_steps) + 1, 0.0);
  long_.assign(n / std::size_t(levels_.block_steps) / std::size_t(levels_.long_blocks) + 1, 0.0);
}

void FarFieldHistory::add(double heat_rate) {
  if (std::size_t(steps_) + 1 >= response_.size()) throw std::logic_error("FarFieldHistory: more steps than the response");
  step_[std::size_t(steps_)] = heat_rate;
  ++steps_;
  const int bs = levels_.block_steps;
  if (steps_ % bs != 0) return;
  double sum = 0;
  for (int k = steps_ - bs; k < steps_; ++k) sum += step_[std::size_t(k)];
  const int blocks = steps_ / bs;
  block_[std::size_t(blocks - 1)] = sum / bs;
  const int lb = levels_.long_blocks;
  if (blocks % lb != 0) return;
  double long_sum = 0;
  for (int b = blocks - lb; b < blocks; ++b) long_sum += block_[std::size_t(b)];
  long_[std::size_t(blocks / lb - 1)] = long_sum / lb;
}

double FarFieldHistory::rise() const {
  // Steps first..last of mean heat rate q add q (F(n + 1 - (first - 1)) - F(n + 1 - last)) at the end of step n + 1.
  const int next = steps_ + 1;
  if (std::size_t(next) >= response_.size()) throw std::logic_error("FarFieldHistory: more steps than the response");
  const double* f = response_.data();
  const int bs = levels_.block_steps;
  const int ls = bs * levels_.long_blocks;
  const int old_long = std::max(0, steps_ - levels_.long_age) / ls;
  const int old_blocks = std::max(old_long * levels_.long_blocks, std::max(0, steps_ - levels_.step_age) / bs);
  double sum = 0;
  for (int b = 0; b < old_long; ++b) {
    const int first = b * ls + 1;
    sum += long_[std::size_t(b)] * (f[next - first + 1] - f[next - first - ls + 1]);
  }
  for (int b = old_long * levels_.long_blocks; b < old_blocks; ++b) {
    const int first = b * bs + 1;
    sum += block_[std::size_t(b)] * (f[next - first + 1] - f[next - first - bs + 1]);
  }
  for (int k = old_blocks * bs + 1; k <= steps_; ++k) sum += step_[std::size_t(k) - 1] * (f[next - k + 1] - f[next - k]);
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
