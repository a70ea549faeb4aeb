#include "model/far_field.hpp"

#include <cmath>
#include <fstream>
#include <sstream>

#include "common/error.hpp"
#include "common/show.hpp"

namespace gshe {

namespace {

// Text in quotes as the messages show it.
std::string quoted(std::string_view text) { return std::string(1, '"').append(shown_text(text)).append(1, '"'); }

bool read_number(std::string_view text, double& v) {
  const std::string s(text);
  std::size_t used = 0;
  try {
    v = std::stod(s, &used);
  } catch (const std::exception&) {
    return false;
  }
  return used == s.size() && std::isfinite(v);
}

std::string read_boreholes(const std::string& file, FarFieldChoice& c) {
  std::ifstream in(file);
  if (!in) return "the borehole file " + quoted(file) + " cannot be read";
  c.x.clear();
  c.y.clear();
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    const std::size_t hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    std::istringstream fields(line);
    std::string a, b, extra;
    if (!(fields >> a)) continue;
    double x = 0, y = 0;
    if (!(fields >> b) || (fields >> extra) || !read_number(a, x) || !read_number(b, y))
      return "line " + std::to_string(number) + " of the borehole file " + quoted(file) + " is not \"x y\" in metres";
    c.x.push_back(x);
    c.y.push_back(y);
  }
  if (c.x.empty()) return "the borehole file " + quoted(file) + " names no borehole";
  c.layout = "the " + std::to_string(c.x.size()) + " boreholes of " + shown_text(file);
  return {};
}

}  // namespace

ParsedFarField parse_far_field(std::string_view value) {
  ParsedFarField out;
  FarFieldChoice& c = out.choice;
  if (value == "fixed") return out;
  const std::string_view kind = value.substr(0, value.find(','));
  if (kind != "line-source") {
    out.error = quoted(value) + " is not a far field: fixed or "
                                "line-source,depth=D[,field=CxR,spacing=B][,boreholes=FILE][,loads=borehole]";
    return out;
  }
  c.line_source = true;
  bool depth = false;
  int columns = 0, rows = 0;
  double bx = -1, by = -1;
  std::string file;
  std::string_view rest = value.substr(kind.size());
  while (!rest.empty()) {
    rest.remove_prefix(1);  // the comma
    const std::string_view item = rest.substr(0, rest.find(','));
    rest.remove_prefix(item.size());
    const std::size_t eq = item.find('=');
    const std::string_view key = item.substr(0, eq);
    const std::string_view val = eq == std::string_view::npos ? std::string_view{} : item.substr(eq + 1);
    const std::string shown = quoted(item);
    if (key == "depth") {
      if (!read_number(val, c.depth) || c.depth < 0) {
        out.error = shown + ": the buried depth is a number of metres, 0 or more";
        return out;
      }
      depth = true;
    } else if (key == "field") {
      const std::size_t x = val.find('x');
      double a = 0, b = 0;
      if (x == std::string_view::npos || !read_number(val.substr(0, x), a) || !read_number(val.substr(x + 1), b) ||
          a < 1 || b < 1 || a != std::floor(a) || b != std::floor(b) || a * b > 10000) {
        out.error = shown + ": the field is COLUMNSxROWS, whole numbers of at least 1, at most 10000 boreholes";
        return out;
      }
      columns = int(a);
      rows = int(b);
    } else if (key == "spacing") {
      const std::size_t x = val.find('x');
      const bool two = x != std::string_view::npos;
      if (!read_number(val.substr(0, x), bx) || (two && !read_number(val.substr(x + 1), by)) || bx <= 0 ||
          (two && by <= 0)) {
        out.error = shown + ": the spacing is B or BXxBY, positive metres";
        return out;
      }
      if (!two) by = bx;
    } else if (key == "source" && (val == "infinite" || val == "finite")) {
      c.infinite_line = val == "infinite";
    } else if (key == "loads" && (val == "field" || val == "borehole")) {
      c.loads_per_borehole = val == "borehole";
    } else if (key == "boreholes" && !val.empty()) {
      file = std::string(val);
    } else {
      out.error = shown + " is not one of depth=, field=, spacing=, boreholes=, source=finite, source=infinite, "
                          "loads=field or loads=borehole";
      return out;
    }
  }
  if (!depth && !c.infinite_line) {
    out.error = "the line-source far field needs the buried depth: depth=D (m)";
  } else if (!file.empty() && (columns > 0 || bx > 0)) {
    out.error = "a field is either field=CxR,spacing=B or boreholes=FILE";
  } else if ((columns > 0) != (bx > 0)) {
    out.error = "field=CxR and spacing=B go together";
  } else if (!file.empty()) {
    out.error = read_boreholes(file, c);
  } else if (columns > 0) {
    c.x.clear();
    c.y.clear();
    for (int j = 0; j < rows; ++j)
      for (int i = 0; i < columns; ++i) {
        c.x.push_back(i * bx);
        c.y.push_back(j * by);
      }
    c.layout = std::to_string(columns) + "x" + std::to_string(rows) + " at " + show(real(bx)) + " x " + show(real(by)) + " m";
  }
  return out;
}

int load_share(const FarFieldChoice& c) {
  return c.line_source && !c.loads_per_borehole ? int(c.x.size()) : 1;
}

HistoryLevels far_field_aggregation(double dt, double ring_radius, double diffusivity) {
  const int day = std::max(1, int(std::lround(86400.0 / dt)));
  const double settling = std::ceil(ring_radius * ring_radius / diffusivity / dt);
  const int step_age = int(std::min(1e8, std::max(7.0 * day, settling)));
  return {day, step_age, 7, std::max(step_age, 365 * day)};
}

namespace {

RingSetup ring_setup(const FarFieldChoice& c, const Parameters& p, const Grid& g) {
  RingSetup s{{double(p.z_length), c.depth},
              double(g.r(g.nr)),
              double(p.kcond_earth),
              double(p.kcond_earth) / (double(p.den_earth) * double(p.cp_earth)),
              double(p.dt),
              std::max(p.nt, 1),
              field_neighbours(c.x, c.y),
              c.infinite_line};
  if (!s.neighbours.distance.empty() && s.neighbours.distance.front() <= s.ring_radius)
    throw RunError("--far-field: a neighbour of the field (" + c.layout + ") lies " +
                   show(real(s.neighbours.distance.front())) + " m away, within the far-field radius of " +
                   show(real(s.ring_radius)) + " m; a far field of the line-source kind needs the neighbours outside it");
  return s;
}

}  // namespace

namespace {

FarFieldHistory history_of(const RingSetup& s) {
  return FarFieldHistory(ring_step_response(s), far_field_aggregation(s.dt, s.ring_radius, s.diffusivity));
}

}  // namespace

GFunction far_field_g_function(const FarFieldChoice& c, const Parameters& p, double t) {
  if (!c.line_source || c.infinite_line)
    throw RunError("the g-function is the finite line source's: give --far-field line-source,depth=D");
  const Segment borehole{double(p.z_length), c.depth};
  const double r_b = double(p.fluid_thickness) + double(p.wall_thickness) + double(p.grout_thickness);
  const double alpha = double(p.kcond_earth) / (double(p.den_earth) * double(p.cp_earth));
  const Neighbours nb = field_neighbours(c.x, c.y);
  if (!nb.distance.empty() && nb.distance.front() < 2 * r_b)
    throw RunError("--far-field: two boreholes of the field (" + c.layout + ") lie " + show(real(nb.distance.front())) +
                   " m apart, closer than the borehole's diameter of " + show(real(2 * r_b)) + " m");
  return {field_g_function(borehole, r_b, c.x, c.y, alpha, t), line_source_response(borehole, borehole, r_b, alpha, t)};
}

LineSourceFarField::LineSourceFarField(const FarFieldChoice& c, const Parameters& p, const Grid& g)
    : undisturbed_(double(p.temp_earth_initial)), length_(double(p.z_length)), history_(history_of(ring_setup(c, p, g))) {}

void LineSourceFarField::next_step(real wall_heat_to_fluid, bool another_step, BoundaryLines& b) {
  history_.add(-double(wall_heat_to_fluid) / length_);
  if (!another_step) return;
  const real temp = static_cast<real>(undisturbed_ + history_.rise());
  for (int i = 1; i <= b.temp_north.size(); ++i) b.temp_north(i) = temp;
}

}  // namespace gshe
