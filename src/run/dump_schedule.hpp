// Which field dumps a run writes to temp_contour_plots.txt. The --dumps
// option is read into a DumpRequest; once the run knows its step length and step
// count it makes a DumpSchedule of it, and the step loop asks that due(step).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace gshe {

// Field dumps are written for time 0 and steps up to this one, never later.
inline constexpr int last_dumped_step = 249999;

// What --dumps asks for.
struct DumpRequest {
  enum class Kind {
    all,    // time 0 and every step (the plain run)
    none,   // no dump: the dump file is left empty
    every,  // time 0 and every `every`-th step
    hours,  // time 0 and the step that ends at, or contains, each of `hours`
  };
  Kind kind = Kind::all;
  int every = 1;              // with Kind::every: steps from one dump to the next, >= 1
  std::vector<double> hours;  // with Kind::hours: h after the start, each >= 0 and finite, in any order
};

struct ParsedDumpRequest {
  DumpRequest request;      // what the text asks for, when error is empty
  std::string error;  // "" for a sound text, else one line saying what is wrong
};

// Reads "all", "none", "every=N" or "hours=H1,H2,...".
ParsedDumpRequest parse_dump_request(std::string_view text);

// The steps a run dumps, worked out once before its first step. Step 0 is the
// initial field. A listed hour names the first step that ends at or after it
// (the end of step k is k dt / 3600 h, formed in double as the run forms its
// times); hours after the run's last step name no step.
class DumpSchedule {
 public:
  // dt: s, the step length; steps: how many steps the run does (>= 1).
  DumpSchedule(const DumpRequest& request, double dt, int steps);

  // Whether the field after step `step` (0: the initial field) is dumped.
  bool due(int step) const {
    return step >= 0 && static_cast<std::size_t>(step) < due_.size() && due_[static_cast<std::size_t>(step)] != 0;
  }
  // How many dumps the run writes.
  int count() const { return count_; }

 private:
  std::vector<unsigned char> due_;  // due_[k] != 0: step k is dumped; steps beyond its size are not
  int count_ = 0;                   // dumps marked in due_
};

}  // namespace gshe
