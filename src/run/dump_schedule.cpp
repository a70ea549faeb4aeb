/*
 * Turns the text of the dump option into a request, and the request into a table with one flag per
 * step. A bad text is reported in the error string, so a caller looks there before it uses the
 * request. The table is filled once from the step length and step count; after that, asking about
 * a step is a plain lookup.
 */
#include "run/dump_schedule.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

#include "common/show.hpp"

namespace gshe {

namespace {

constexpr std::string_view every_prefix = "every=";
constexpr std::string_view hours_prefix = "hours=";

std::string quoted(std::string_view text) {
  std::string shown(1, '"');
  shown.append(shown_text(text)).push_back('"');
  return shown;
}

// A whole number of 1 or more, the whole of text.
bool read_count(std::string_view text, int& value) {
  // from_chars takes no leading blank or plus sign and reports a number too large for int; the
  // test on end refuses trailing text, as in "10x".
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && value >= 1;
}

// A finite decimal number of 0 or more, the whole of text.
bool read_hours(std::string_view text, double& value) {
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  // from_chars also reads "inf" and "nan", which isfinite turns away here.
  return error == std::errc() && end == text.data() + text.size() && std::isfinite(value) && value >= 0;
}

// Hours after the start at which step k ends, formed as the run forms its times.
double step_end(long long k, double dt) { return double(k) * dt / 3600.0; }

}  // namespace

ParsedDumpRequest parse_dump_request(std::string_view text) {
  ParsedDumpRequest parsed;
  DumpRequest& request = parsed.request;
  if (text == "all") {
    request.kind = DumpRequest::Kind::all;
  } else if (text == "none") {
    request.kind = DumpRequest::Kind::none;
  } else if (text.starts_with(every_prefix)) {
    request.kind = DumpRequest::Kind::every;
    if (!read_count(text.substr(every_prefix.size()), request.every)) {
      parsed.error = quoted(text) + ": N of every=N must be a whole number of 1 or more";
    }
  } else if (text.starts_with(hours_prefix)) {
    request.kind = DumpRequest::Kind::hours;
    std::string_view list = text.substr(hours_prefix.size());
    while (parsed.error.empty()) {
      const std::size_t comma = list.find(',');
      // Without a comma, substr(0, npos) takes the rest of the list. An empty item, as in "hours="
      // or "hours=1,,2", fails in read_hours and ends the loop with an error.
      const std::string_view item = list.substr(0, comma);
      double hours = 0;
      if (!read_hours(item, hours)) {
        parsed.error = quoted(text) + ": " + quoted(item) + " is not a number of hours of 0 or more";
      }
      request.hours.push_back(hours);
      if (comma == std::string_view::npos) break;
      list.remove_prefix(comma + 1);
    }
  } else {
    parsed.error = quoted(text) + " is not all, none, every=N or hours=H1,H2,...";
  }
  return parsed;
}

DumpSchedule::DumpSchedule(const DumpRequest& request, double dt, int steps) {
  if (request.kind == DumpRequest::Kind::none) return;
  // The table has last + 1 entries because index 0 is the initial field; capping last bounds its
  // memory however long the run is.
  const int last = std::min(std::max(steps, 1), last_dumped_step);
  due_.assign(static_cast<std::size_t>(last) + 1, 0);
  due_[0] = 1;  // every schedule but none starts with the initial field
  switch (request.kind) {
    case DumpRequest::Kind::none: break;
    case DumpRequest::Kind::all: std::fill(due_.begin(), due_.end(), 1); break;
    case DumpRequest::Kind::every:
      // k is a long long so that adding a large interval near the end cannot overflow int. With
      // every = 3 and last = 10, steps 3, 6 and 9 are marked.
      for (long long k = request.every; k <= last; k += request.every) due_[static_cast<std::size_t>(k)] = 1;
      break;
    case DumpRequest::Kind::hours:
      for (const double h : request.hours) {
        // With dt = 600 s, hour 0.4 gives 1440 / 600 = 2.4, so step 3. Rounding can put the guess
        // a step off, so the two loops below settle it with step_end itself.
        const double guess = std::ceil(h * 3600.0 / dt);
        // Written as a negation so that a NaN is skipped too, and tested before the cast, which a
        // huge value would overflow. The extra 1 keeps a guess that is one step too high.
        if (!(guess <= double(last) + 1)) continue;  // beyond the dumped steps
        long long k = static_cast<long long>(guess);
        while (k > 0 && step_end(k - 1, dt) >= h) --k;
        while (step_end(k, dt) < h) ++k;
        if (k <= last) due_[static_cast<std::size_t>(k)] = 1;
      }
      break;
  }
  // Flags are counted rather than listed hours, since two hours may fall in the same step and give
  // one dump.
  count_ = static_cast<int>(std::count(due_.begin(), due_.end(), 1));
}

}  // namespace gshe
