#include "driver/model.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "common/error.hpp"
#include "input/parameter_file.hpp"
#include "support/sound_parameters.hpp"

namespace gshe {
namespace {

using test_support::sound_parameters;

// Every value finite and positive, yet their product overflows: the set-up
// refuses instead of letting the solver fill the field with NaN.
TEST(Model, CoefficientsBeyondTheRealRangeAreRefused) {
  const real huge = std::numeric_limits<real>::max() / 4;
  Parameters p = sound_parameters();
  p.den_earth = huge;
  p.cp_earth = huge;
  Model m(derive_sizes(p));
  try {
    set_up_model(p, m);
    FAIL() << "accepted";
  } catch (const RunError& e) {
    EXPECT_NE(std::string(e.what()).find("beyond the range of a real"), std::string::npos) << e.what();
  }
  const Parameters sound = sound_parameters();
  Model ok(derive_sizes(sound));
  EXPECT_NO_THROW(set_up_model(sound, ok));
}

}  // namespace
}  // namespace gshe
