/*
 * Checks how the text of a dump request is parsed and which steps of a run the resulting schedule
 * marks as due. A text goes through parse_dump_request, whose request builds a DumpSchedule
 * together with the step length in seconds and the number of steps; the tests then ask due() step
 * by step and compare count() with the steps found. The last test covers the limit on step numbers
 * and a run given no steps.
 */
#include "run/dump_schedule.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace gshe {
namespace {

// The steps a schedule dumps, among steps 0 .. up_to.
std::vector<int> dumped(const DumpSchedule& schedule, int up_to) {
  std::vector<int> steps;
  // Starts one step before 0 and ends one after up_to, so a step wrongly due just outside the
  // range shows up as an extra entry in the comparison.
  for (int k = -1; k <= up_to + 1; ++k) {
    if (schedule.due(k)) steps.push_back(k);
  }
  return steps;
}

DumpRequest request_of(const std::string& text) {
  const ParsedDumpRequest parsed = parse_dump_request(text);
  // A fatal ASSERT cannot be used in a function that returns a value, so a refused text is
  // recorded as a failure and the caller still gets the parsed request.
  EXPECT_EQ(parsed.error, "") << text;
  return parsed.request;
}

TEST(DumpRequest, ReadsEveryFormAndRefusesTheRest) {
  const struct {
    std::string text;
    std::string error;  // "" for a sound text
  } cases[] = {
      {"all", ""},
      {"none", ""},
      {"every=1", ""},
      {"every=24", ""},
      {"hours=0", ""},
      {"hours=8760,1.5,2e3", ""},
      {"", "\"\" is not all, none, every=N or hours=H1,H2,..."},
      {"ALL", "\"ALL\" is not all, none, every=N or hours=H1,H2,..."},
      {"every", "\"every\" is not all, none, every=N or hours=H1,H2,..."},
      {"every=", "\"every=\": N of every=N must be a whole number of 1 or more"},
      {"every=0", "\"every=0\": N of every=N must be a whole number of 1 or more"},
      {"every=-3", "\"every=-3\": N of every=N must be a whole number of 1 or more"},
      {"every=1.5", "\"every=1.5\": N of every=N must be a whole number of 1 or more"},
      {"every=+2", "\"every=+2\": N of every=N must be a whole number of 1 or more"},
      {"every=99999999999", "\"every=99999999999\": N of every=N must be a whole number of 1 or more"},
      {"hours=", "\"hours=\": \"\" is not a number of hours of 0 or more"},
      {"hours=1,,2", "\"hours=1,,2\": \"\" is not a number of hours of 0 or more"},
      {"hours=1,", "\"hours=1,\": \"\" is not a number of hours of 0 or more"},
      {"hours=-1", "\"hours=-1\": \"-1\" is not a number of hours of 0 or more"},
      {"hours=inf", "\"hours=inf\": \"inf\" is not a number of hours of 0 or more"},
      {"hours=nan", "\"hours=nan\": \"nan\" is not a number of hours of 0 or more"},
      {"hours=24,1h", "\"hours=24,1h\": \"1h\" is not a number of hours of 0 or more"},
      {"hours= 1", "\"hours= 1\": \" 1\" is not a number of hours of 0 or more"},
  };
  for (const auto& c : cases) {
    // The whole message is compared: it quotes the full text, and for hours= also the item at
    // fault, so "hours=24,1h" must name "1h" and not the sound 24.
    EXPECT_EQ(parse_dump_request(c.text).error, c.error) << "[" << c.text << "]";
  }
  const DumpRequest hours = request_of("hours=8760,1.5,2e3");
  EXPECT_EQ(hours.kind, DumpRequest::Kind::hours);
  // The hours stay in the order written, unsorted; putting them in step order and dropping repeats
  // shows only in the schedule.
  EXPECT_EQ(hours.hours, (std::vector<double>{8760, 1.5, 2000}));
  const DumpRequest every = request_of("every=24");
  EXPECT_EQ(every.kind, DumpRequest::Kind::every);
  EXPECT_EQ(every.every, 24);
}

TEST(DumpSchedule, DumpsTimeZeroAndTheChosenSteps) {
  const struct {
    std::string request;
    double dt;  // s
    int steps;
    std::vector<int> dumped;
    const char* why;
  } cases[] = {
      {"all", 3600, 5, {0, 1, 2, 3, 4, 5}, "the plain run"},
      {"none", 3600, 5, {}, "not even time 0"},
      {"every=1", 3600, 5, {0, 1, 2, 3, 4, 5}, "every step"},
      {"every=2", 3600, 5, {0, 2, 4}, "the last step is not a multiple"},
      {"every=7", 3600, 5, {0}, "no multiple within the run"},
      {"every=2147483647", 3600, 5, {0}, "a stride at the end of the integers"},
      {"hours=3,1,1,0", 3600, 5, {0, 1, 3}, "any order; repeats and time 0 once"},
      {"hours=2.5", 3600, 5, {0, 3}, "the step containing the hour"},
      {"hours=10", 3600, 5, {0}, "after the last step: no step"},
      {"hours=5", 3600, 5, {0, 5}, "the end of the last step"},
      {"hours=1,3,3.1", 5400, 5, {0, 1, 2, 3}, "1.5-hour steps: 3 h ends step 2, 1 h and 3.1 h lie inside steps"},
      {"hours=2.2", 3960, 5, {0, 2}, "2.2 h ends step 2 of 1.1 h although 2.2 x 3600 / 3960 rounds above 2"},
      {"hours=0.5", 8760.0 * 3600, 3, {0, 1}, "steps of a year"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request + ", dt " + std::to_string(c.dt) + ": " + c.why);
    // An hour h falls in step h x 3600 / dt, rounded up unless it ends a step: with dt 5400, 1 h
    // gives 0.67 and so step 1, 3 h gives exactly 2, and 3.1 h gives 2.07 and so step 3.
    const DumpSchedule schedule(request_of(c.request), c.dt, c.steps);
    EXPECT_EQ(dumped(schedule, c.steps), c.dumped);
    // Counts distinct steps, time 0 included: "hours=3,1,1,0" lists four hours but makes three
    // dumps.
    EXPECT_EQ(schedule.count(), int(c.dumped.size()));
  }
}

TEST(DumpSchedule, NoDumpAfterStep249999) {
  const DumpSchedule all(request_of("all"), 3600, 250001);
  EXPECT_TRUE(all.due(1));
  EXPECT_TRUE(all.due(249999));
  EXPECT_FALSE(all.due(250000));
  EXPECT_FALSE(all.due(250001));
  // Steps 0 to 249999 make 250000 dumps, although the run goes on to step 250001.
  EXPECT_EQ(all.count(), 250000);

  const DumpSchedule every(request_of("every=100000"), 3600, 400000);
  // 300000 and 400000 are multiples within the run too, but lie past the last step that may be
  // dumped.
  EXPECT_EQ(dumped(every, 400000), (std::vector<int>{0, 100000, 200000}));
  const DumpSchedule hours(request_of("hours=249999,250000"), 3600, 400000);
  // With one-hour steps hour 250000 ends step 250000, one too late, so it is dropped while hour
  // 249999 stays.
  EXPECT_EQ(dumped(hours, 400000), (std::vector<int>{0, 249999}));
  const DumpSchedule short_run(request_of("all"), 3600, 0);
  EXPECT_EQ(dumped(short_run, 3), (std::vector<int>{0, 1})) << "a step count below 1 runs one step";
}

}  // namespace
}  // namespace gshe
