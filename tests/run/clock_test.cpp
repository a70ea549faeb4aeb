/*
 * Checks the date and time text and the processor-time reading against values obtained another
 * way. Formatting is tested on fixed calendar fields, so its results are exact; the local time and
 * the processor time change while a test runs, so they are held between two readings or within a
 * tolerance of the C library's and getrusage's own figures.
 */
#include "run/clock.hpp"

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <ctime>

namespace gshe {
namespace {

// std::tm counts years from 1900 and months from 0, so 2011 and 3 are stored as 111 and 2.
std::tm broken_down(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

TEST(Clock, FormatsDateAndTimeOfDay) {
  const struct {
    std::tm local;
    long nanoseconds;
    const char* date;
    const char* time_of_day;
    const char* why;
  } cases[] = {
      {broken_down(2011, 3, 7, 9, 5, 3), 27000000, "20110307", "090503.027", "every field zero-padded"},
      {broken_down(2011, 3, 7, 9, 5, 3), 27999999, "20110307", "090503.027", "milliseconds truncated"},
      {broken_down(1999, 12, 31, 23, 59, 59), 999999999, "19991231", "235959.999", "never rounds into the next day"},
      {broken_down(2000, 1, 1, 0, 0, 0), 0, "20000101", "000000.000", "first instant of a year"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // 27999999 ns must give .027, where rounding would give .028; 999999999 ns would round to 1000
    // ms, which does not fit three digits.
    const auto [date, time_of_day] = format_date_time(c.local, c.nanoseconds);
    EXPECT_EQ(date, c.date);
    EXPECT_EQ(time_of_day, c.time_of_day);
  }
}

// Now, as the C library's own formatting sees the seconds before and after.
TEST(Clock, LocalDateTimeIsNow) {
  const auto text_of = [](std::time_t t, const char* format) {
    std::tm local{};
    localtime_r(&t, &local);
    char text[32];
    std::strftime(text, sizeof text, format, &local);
    return std::string(text);
  };
  // Read on both sides of the call, so a second or a midnight passing in between still leaves one
  // reading that matches.
  const std::time_t before = std::time(nullptr);
  const auto [date, time_of_day] = local_date_time();
  const std::time_t after = std::time(nullptr);

  EXPECT_TRUE(date == text_of(before, "%Y%m%d") || date == text_of(after, "%Y%m%d")) << date;
  const std::string seconds = time_of_day.substr(0, 6);
  EXPECT_TRUE(seconds == text_of(before, "%H%M%S") || seconds == text_of(after, "%H%M%S")) << time_of_day;
  ASSERT_EQ(time_of_day.size(), 10u);
  EXPECT_EQ(time_of_day[6], '.');
  for (int k : {7, 8, 9}) EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(time_of_day[k]))) << time_of_day;
}

// Burning processor time shows in seconds, as getrusage accounts it.
TEST(Clock, CpuSecondsFollowTheProcessorTimeUsed) {
  const auto rusage_seconds = [] {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + 1e-6 * (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
  };
  const double start = cpu_seconds();
  const double start_rusage = rusage_seconds();
  volatile double sink = 0;
  // The wall-clock limit ends the loop even if cpu_seconds() never advances; the check for 0.3 s
  // then fails instead of the test hanging.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (cpu_seconds() - start < 0.3 && std::chrono::steady_clock::now() < deadline) {
    for (int k = 0; k < 100000; ++k) sink = sink + std::sqrt(static_cast<double>(k));
  }
  const double used = cpu_seconds() - start;
  const double used_rusage = rusage_seconds() - start_rusage;
  EXPECT_GE(used, 0.3);
  EXPECT_NEAR(used, used_rusage, 0.05);
}

}  // namespace
}  // namespace gshe
