/*
 * Exercises a loop whose heat rates are given in advance, one per step. It reads values back by
 * step number, expects a StepError outside the given steps, and checks how exchange reports heat
 * and temperature and which limits loop_values pairs with a kind.
 */
#include "heatpump/prescribed_loop.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

#include "common/error.hpp"

namespace gshe {
namespace {

TEST(PrescribedLoop, GivesEachStepItsValueAndNoHeatPump) {
  PrescribedLoop rate(LoopKind::heat_rate, {real(1056), real(-500)});
  EXPECT_EQ(rate.value(1), real(1056));
  EXPECT_EQ(rate.value(2), real(-500));
  // Steps count from 1, so with two values 0 and 3 are the nearest steps on either side that have
  // none.
  for (int beyond : {0, 3}) {
    try {
      rate.value(beyond);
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
  EXPECT_EQ(r.cop, cop_no_heat_pump);
  // 800 * (31.25 - 30) = 1000, and these numbers are exact in binary, so plain equality holds
  // without a tolerance.
  EXPECT_EQ(r.heat_to_loop, real(1000));
  EXPECT_EQ(r.temp_in_next, real(31.25));
  EXPECT_THROW(PrescribedLoop(LoopKind::heat_pump, {}), std::invalid_argument);
  const LoopValues temperatures = loop_values(LoopKind::inlet_temperature);
  EXPECT_STREQ(temperatures.what, "entering temperature");
  EXPECT_EQ(temperatures.low, entering_temp_min);
  EXPECT_EQ(temperatures.high, entering_temp_max);
  EXPECT_FALSE(std::isfinite(loop_values(LoopKind::heat_rate).high)) << "any finite rate";
  EXPECT_THROW(loop_values(LoopKind::heat_pump), std::invalid_argument);
}

}  // namespace
}  // namespace gshe
