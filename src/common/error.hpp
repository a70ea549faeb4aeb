// The one way a run stops early: a RunError carries the complete message for
// the error stream; the driver closes the files and ends with exit status 3.
#pragma once

#include <stdexcept>
#include <string>

namespace gshe {

inline constexpr int exit_error = 3;  // exit status of an error stop

class RunError : public std::runtime_error {
 public:
  explicit RunError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace gshe
