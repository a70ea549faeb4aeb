// The clocks a run reads: the local date and time of day for the run header,
// and the processor time used by the process.
#pragma once

#include <ctime>
#include <string>
#include <utility>

namespace gshe {

// date "CCYYMMDD" and time of day "hhmmss.sss" of a broken-down local time;
// the milliseconds are those of nanoseconds, truncated.
std::pair<std::string, std::string> format_date_time(const std::tm& local, long nanoseconds);

// The local wall-clock date and time of day, now.
std::pair<std::string, std::string> local_date_time();

// User plus system time used so far by the process, seconds.
double cpu_seconds();

}  // namespace gshe
