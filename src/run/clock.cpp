/*
 * Supplies the wall-clock date and time as fixed-width strings and the processor time used by the
 * process in seconds. local_date_time reads and converts the clock, then leaves the layout to
 * format_date_time, which depends on its arguments alone. A wall clock that cannot be read or
 * converted throws RunError, while cpu_seconds falls back to a second source.
 */
#include "run/clock.hpp"

#include <sys/resource.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/error.hpp"

namespace gshe {

std::pair<std::string, std::string> format_date_time(const std::tm& local, long nanoseconds) {
  const long milliseconds = nanoseconds / 1000000;  // truncated, never rounded up into the next second
  char date[32];
  char time_of_day[32];
  // tm_year counts from 1900 and tm_mon from 0, hence the two offsets.
  std::snprintf(date, sizeof date, "%04d%02d%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  // Zero padding keeps ten characters: 7 ms gives .007, and 999999999 ns gives .999.
  std::snprintf(time_of_day, sizeof time_of_day, "%02d%02d%02d.%03ld", local.tm_hour, local.tm_min,
                local.tm_sec, milliseconds);
  return {date, time_of_day};
}

std::pair<std::string, std::string> local_date_time() {
  timespec now{};
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) {
    throw RunError(std::string("cannot read the wall clock: ") + std::strerror(errno));
  }
  std::tm local{};
  // localtime_r fills the caller's struct, whereas localtime would return shared static storage.
  if (localtime_r(&now.tv_sec, &local) == nullptr) {
    throw RunError(std::string("cannot convert the wall clock to local time: ") + std::strerror(errno));
  }
  return format_date_time(local, now.tv_nsec);
}

double cpu_seconds() {
  timespec used{};
  if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used) == 0) {
    return static_cast<double>(used.tv_sec) + 1e-9 * static_cast<double>(used.tv_nsec);
  }
  // User and system time are added because the process clock above counts both.
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec);
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace gshe
