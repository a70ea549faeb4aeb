// The one way a run stops early: a RunError carries the complete message for
// the error stream; the run closes the files and ends with exit status 3.
// A StepError is raised inside a time step by code that does not know the
// step; the step loop turns it into the RunError "step N: <message>".
#pragma once

#include <stdexcept>
#include <string>

namespace gshe {

inline constexpr int exit_error = 3;  // exit status of an error stop

class RunError : public std::runtime_error {
 public:
  explicit RunError(const std::string& message) : std::runtime_error(message) {}
};

class StepError : public RunError {
 public:
  explicit StepError(const std::string& message) : RunError(message) {}
  // The message of the error stop naming the time step: "step N: ...".
  RunError at_step(int step) const { return RunError("step " + std::to_string(step) + ": " + what()); }
};

}  // namespace gshe
