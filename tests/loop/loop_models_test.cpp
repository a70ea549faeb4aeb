/*
 * Checks a loop that replays a series of heat rates: step numbers inside and outside the series,
 * the result of an exchange, and the limits attached to each kind of prescribed value, with the
 * heat pump loop as the contrasting case.
 */
#include "loop/prescribed_loop.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

#include "common/cop_markers.hpp"
#include "common/error.hpp"
#include "loop/heat_pump_loop.hpp"

namespace gshe {
namespace {

TEST(PrescribedLoop, GivesEachStepItsValueAndNoHeatPump) {
  PrescribedLoop rate(heat_rate_values, {real(1056), real(-500)});
  EXPECT_EQ(rate.prescribed(1), real(1056));
  EXPECT_EQ(rate.prescribed(2), real(-500));
  // Steps count from 1, so with two values 0 and 3 are the nearest numbers outside the series on
  // either side.
  for (int beyond : {0, 3}) {
    try {
      rate.prescribed(beyond);
      ADD_FAILURE() << "step " << beyond << " has a value";
    } catch (const StepError& e) {
      EXPECT_STREQ(e.at_step(beyond).what(),
                   ("step " + std::to_string(beyond) +
                    ": the loop file gives no heat rate for this step (it covers 2 steps)")
                       .c_str());
    }
  }
  // fluid of 800 W/K leaving at 30 C after entering at 31.25 C: the loop gave it 1000 W
  const LoopResult r = rate.exchange({2, real(1), real(30), real(800), real(31.25)});
  EXPECT_EQ(r.cop, cop_prescribed_loop);
  // 800 W/K times 1.25 K has no rounding in binary, so exact equality holds here.
  EXPECT_EQ(r.heat_to_loop, real(1000));
  EXPECT_EQ(r.temp_in_next, real(31.25));
  const LoopValues temperatures = entering_temperature_values;
  EXPECT_STREQ(temperatures.what, "entering temperature");
  EXPECT_EQ(temperatures.low, entering_temp_min);
  EXPECT_EQ(temperatures.high, entering_temp_max);
  EXPECT_FALSE(std::isfinite(heat_rate_values.high)) << "any finite rate";
  // Asking this loop for a prescribed value is a logic_error, unlike the StepError for a step the
  // series does not cover.
  EXPECT_THROW(HeatPumpLoop(Parameters{}, Sizes{}, BuildingSeries{}).prescribed(1), std::logic_error)
      << "the heat pump prescribes nothing before its exchange";
}

}  // namespace
}  // namespace gshe
