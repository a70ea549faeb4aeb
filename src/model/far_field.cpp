/*
 * Carries the far-field option from its command-line text to the temperature imposed at the grid's
 * outer radius in each time step. The parser fills a FarFieldChoice but only records the name of a
 * borehole file, so read_field_file has to supply the positions before the load share, the
 * g-function or the run's far field is formed from the choice. Parse errors come back as a string,
 * whereas the later refusals made here are thrown as RunError. For a run, the choice, the
 * parameters and the grid become a RingSetup, whose step response is computed once; next_step then
 * alternates between adding a heat rate to the history and reading the temperature rise from it.
 */
#include "model/far_field.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "common/error.hpp"
#include "common/show.hpp"

namespace gshe {

namespace {

// Text in quotes as the messages show it.
std::string quoted(std::string_view text) { return std::string(1, '"').append(shown_text(text)).append(1, '"'); }

// The whole text must be one finite number: stod stops at the first character it cannot use, so
// "7.5m" gives used = 3 against a size of 4 and is refused. Empty and out-of-range text arrive as
// exceptions, and "inf" and "nan", which stod accepts, fail the last test. v can be overwritten
// even when the result is false.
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

}  // namespace

ParsedFarField parse_far_field(std::string_view value) {
  ParsedFarField out;
  FarFieldChoice& c = out.choice;
  if (value == "fixed") return out;
  const std::string_view kind = value.substr(0, value.find(','));
  if (kind != "line-source") {
    out.error = quoted(value) + " is not a far field: fixed or line-source,depth=D[,field=CxR,spacing=B]"
                                "[,boreholes=FILE][,loads=borehole] (source=infinite in place of depth=)";
    return out;
  }
  c.line_source = true;
  bool depth = false;
  int columns = 0, rows = 0;
  double bx = -1, by = -1;
  std::vector<std::string_view> keys;  // the items given so far, each once
  std::string_view rest = value.substr(kind.size());
  while (!rest.empty()) {
    // At the top of the loop rest starts with a comma, because both kind and each item end at a
    // comma or at the end of the value. A trailing comma therefore yields one empty item, which
    // the last branch refuses.
    rest.remove_prefix(1);  // the comma
    const std::string_view item = rest.substr(0, rest.find(','));
    rest.remove_prefix(item.size());
    const std::size_t eq = item.find('=');
    const std::string_view key = item.substr(0, eq);
    // Without an equals sign eq is npos, and eq + 1 would wrap to 0 and return the whole item as
    // its own value; hence the separate empty case.
    const std::string_view val = eq == std::string_view::npos ? std::string_view{} : item.substr(eq + 1);
    const std::string shown = quoted(item);
    if (std::find(keys.begin(), keys.end(), key) != keys.end()) {
      out.error = shown + ": " + quoted(std::string(key) + "=") + " is given twice";
      return out;
    }
    keys.push_back(key);
    if (key == "depth") {
      if (!read_number(val, c.depth) || c.depth < 0) {
        out.error = shown + ": the buried depth is a number of metres, 0 or more";
        return out;
      }
      depth = true;
    } else if (key == "field") {
      const std::size_t x = val.find('x');
      double a = 0, b = 0;
      // The order matters: x is tested before x + 1 is used, and the product is formed in double,
      // before the conversions to int, so huge counts are refused rather than overflowing. 100x100
      // gives 10000 and passes; 101x100 does not.
      if (x == std::string_view::npos || !read_number(val.substr(0, x), a) || !read_number(val.substr(x + 1), b) ||
          a < 1 || b < 1 || a != std::floor(a) || b != std::floor(b) || a * b > max_field_boreholes) {
        out.error = shown + ": the field is COLUMNSxROWS, whole numbers of at least 1, at most " +
                    std::to_string(max_field_boreholes) + " boreholes";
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
      c.field_file = std::string(val);
    } else {
      out.error = shown + " is not one of depth=, field=, spacing=, boreholes=, source=finite, source=infinite, "
                          "loads=field or loads=borehole";
      return out;
    }
  }
  // Combinations are checked after the loop since the items may come in any order. columns > 0 and
  // bx > 0 serve as the marks that field= and spacing= were given.
  if (!depth && !c.infinite_line) {
    out.error = "the line-source far field needs the buried depth: depth=D (m)";
  } else if (depth && c.infinite_line) {
    out.error = "source=infinite goes in place of depth=: an infinite line source has no buried depth";
  } else if (!c.field_file.empty() && (columns > 0 || bx > 0)) {
    out.error = "a field is either field=CxR,spacing=B or boreholes=FILE";
  } else if ((columns > 0) != (bx > 0)) {
    out.error = "field=CxR and spacing=B go together";
  } else if (columns > 0) {
    c.x.clear();
    c.y.clear();
    // Columns run fastest: 3x2 at 7.5 m gives (0, 0), (7.5, 0), (15, 0), then the same x at y =
    // 7.5.
    for (int j = 0; j < rows; ++j)
      for (int i = 0; i < columns; ++i) {
        c.x.push_back(i * bx);
        c.y.push_back(j * by);
      }
    c.layout = std::to_string(columns) + "x" + std::to_string(rows) + " at " + show(real(bx)) + " x " + show(real(by)) + " m";
  }
  return out;
}

void read_field_file(FarFieldChoice& c, std::string_view text, const std::string& name, int channel) {
  const std::string file = quoted(name) + " (channel " + std::to_string(channel) + ")";
  c.x.clear();
  c.y.clear();
  std::map<std::pair<double, double>, int> seen;  // each position's line
  int number = 0;
  while (!text.empty()) {
    ++number;
    const std::size_t end = text.find('\n');
    std::string line(text.substr(0, end));
    // A last line without a newline has end = npos; end + 1 would then wrap to 0, remove nothing
    // and never finish the loop.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    const std::size_t hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    std::istringstream fields(line);
    std::string a, b, extra;
    if (!(fields >> a)) continue;
    double x = 0, y = 0;
    const std::string at = "line " + std::to_string(number) + " of the borehole file " + file;
    if (!(fields >> b) || (fields >> extra) || !read_number(a, x) || !read_number(b, y))
      throw RunError(at + " is not \"x y\" in metres");
    // A failed emplace keeps the earlier entry, so place->second is the line that first used the
    // position.
    const auto [place, fresh] = seen.emplace(std::pair{x == 0 ? 0.0 : x, y == 0 ? 0.0 : y}, number);
    if (!fresh)
      throw RunError(at + " puts a borehole where line " + std::to_string(place->second) +
                     " has one: two boreholes at one position");
    c.x.push_back(x);
    c.y.push_back(y);
  }
  if (c.x.empty()) throw RunError("the borehole file " + file + " names no borehole");
  if (c.x.size() > std::size_t(max_field_boreholes))
    throw RunError("the borehole file " + file + " names more than " + std::to_string(max_field_boreholes) +
                   " boreholes");
  c.layout = "the " + std::to_string(c.x.size()) + " boreholes of " + shown_text(name);
}

// Counts the positions held now, so a field from a file gives 1 until the file has been read. A
// 3x2 field shares its loads among 6.
int load_share(const FarFieldChoice& c) {
  return c.line_source && !c.loads_per_borehole ? int(c.x.size()) : 1;
}

HistoryLevels far_field_aggregation(double dt, double ring_radius, double diffusivity) {
  const int day = std::max(1, int(std::lround(86400.0 / dt)));
  const double tau = ring_radius * ring_radius / (4 * diffusivity);  // s: when the ring's pulse response peaks
  std::vector<int> sizes, ages;
  for (const int days : {1, 7, 28, 112}) {
    const int size = day * days;
    if (size == 1) continue;  // steps of a day or more: no blocks of a day
    const double w = size * dt;
    // With dt = 3600 s, R = 10 m and a diffusivity of 1e-6 m2/s, tau is 2.5e7 s. For the one-day
    // block 8 w is 691200 s and 2 sqrt(w tau) about 2.94e6 s, so the age is 817 steps.
    const double age = std::ceil(std::max(8 * w, 2 * std::sqrt(w * tau)) / dt);
    sizes.push_back(size);
    // FarFieldHistory refuses ages that decrease from level to level, hence the maximum with the
    // previous one; the cap at 1e8 keeps the conversion to int in range.
    ages.push_back(int(std::min(1e8, std::max(age, ages.empty() ? 0.0 : double(ages.back())))));
  }
  return history_levels(sizes, ages);
}

namespace {

// The field's neighbours; a field of too many distinct distances refused, naming its size.
Neighbours neighbours_of(const FarFieldChoice& c) {
  try {
    return field_neighbours(c.x, c.y);
  } catch (const std::length_error&) {
    throw RunError("--far-field: the field (" + c.layout + ") has more than " + std::to_string(max_field_distances) +
                   " distinct distances between its boreholes, which the far field's set-up evaluates at every "
                   "step: refused (a field on a regular grid has few)");
  }
}

RingSetup ring_setup(const FarFieldChoice& c, const Parameters& p, const Grid& g) {
  RingSetup s{{double(p.z_length), c.depth},
              double(g.r(g.nr)),
              double(p.kcond_earth),
              double(p.kcond_earth) / (double(p.den_earth) * double(p.cp_earth)),
              double(p.dt),
              std::max(p.nt, 1),
              neighbours_of(c),
              c.infinite_line};
  // The distances are in increasing order, so the first is the nearest neighbour; a single
  // borehole has none.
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
  const Neighbours nb = neighbours_of(c);
  // Boreholes that just touch, exactly 2 r_b apart, are accepted.
  if (!nb.distance.empty() && nb.distance.front() < 2 * r_b)
    throw RunError("--far-field: two boreholes of the field (" + c.layout + ") lie " + show(real(nb.distance.front())) +
                   " m apart, closer than the borehole's diameter of " + show(real(2 * r_b)) + " m");
  return {field_g_function(borehole, r_b, c.x, c.y, alpha, t), line_source_response(borehole, borehole, r_b, alpha, t)};
}

LineSourceFarField::LineSourceFarField(const FarFieldChoice& c, const Parameters& p, const Grid& g)
    : undisturbed_(double(p.temp_earth_initial)), length_(double(p.z_length)), history_(history_of(ring_setup(c, p, g))) {}

// The sign turns because the history counts heat given to the ground as positive: 5000 W taken up
// by the fluid over 100 m is added as -50 W/m.
void LineSourceFarField::next_step(real wall_heat_to_fluid, bool another_step, BoundaryLines& b) {
  history_.add(-double(wall_heat_to_fluid) / length_);
  // The response covers nt steps, and rise() looks one step ahead of those added; after the last
  // step it would throw, so it is not called then.
  if (!another_step) return;
  const real temp = static_cast<real>(undisturbed_ + history_.rise());
  for (int i = 1; i <= b.temp_north.size(); ++i) b.temp_north(i) = temp;
}

}  // namespace gshe
