/*
 * Tests the input checks by taking a sound parameter set, changing a few fields and looking at
 * whether, and with what message, it is refused. Record faults go through check_all, which walks
 * the records in order, and refusal, which turns the resulting RunError into text to search. The
 * storage and near-wall checks are called directly, because they take a further argument: a byte
 * limit or a layer distance.
 */
#include "input/checks.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "common/error.hpp"
#include "support/sound_parameters.hpp"

namespace gshe {
namespace {

using test_support::sound_parameters;

// The records are visited in ascending order and the first exception ends the walk, so a later
// fault stays unreported until the earlier one is gone.
void check_all(const Parameters& p) {
  for (int record = 1; record <= 96; ++record) check_record(record, p);
}

// Catches RunError alone: an exception of another type passes through and fails the calling test.
std::string refusal(const Parameters& p) {
  try {
    check_all(p);
  } catch (const RunError& e) {
    return e.what();
  }
  return "";
}

TEST(Checks, SoundCaseAndLimitValuesPass) {
  Parameters p = sound_parameters();
  EXPECT_NO_THROW(check_all(p));
  p.dt = 3600;  // lowest time step
  // Lowest accepted counts, as are the 6 fluid volumes below: the fault table expects 2 and 5 to
  // be refused.
  p.n_cv_z = 3;
  p.n_cv_fluid = 6;
  p.n_cv_grout = 0;
  p.grout_thickness = 0;
  p.exponr_grout = 0;  // unused without grout control volumes
  p.nt = -5;           // still one step
  EXPECT_NO_THROW(check_all(p));
  // The limit itself is excluded, as the 8761-hour row of the fault table shows. In single
  // precision 8761 * 3600 = 31539600 is exact and the value tried here is 31539598.
  p.dt = std::nextafter(real(8761.0 * 3600.0), real(0));  // just below the upper limit
  EXPECT_NO_THROW(check_all(p));
  for (const real inlet : {real(-40), real(0), real(100)}) {  // the liquid range, ends included
    p.temp_fluid_in = inlet;
    EXPECT_NO_THROW(check_all(p)) << inlet;
  }
}

struct Fault {
  const char* why;
  // A std::function rather than a plain function pointer, because some rows capture nan or inf.
  std::function<void(Parameters&)> spoil;
  const char* expected;  // a part of the message
};

TEST(Checks, EachFaultNamesRecordVariableAndValue) {
  const real inf = std::numeric_limits<real>::infinity();
  const real nan = std::numeric_limits<real>::quiet_NaN();
  // Rows whose expected text includes the value also pin how it is printed. Indices in messages
  // count from 1, so spoiling chp[59] must be reported as chp(60).
  const Fault faults[] = {
      {"dt below an hour", [](Parameters& p) { p.dt = 3599; }, "record 1 (dt): 3599 is not allowed"},
      {"dt of 8761 hours", [](Parameters& p) { p.dt = 8761.0f * 3600.0f; }, "record 1 (dt)"},
      {"dt not a number", [nan](Parameters& p) { p.dt = nan; }, "record 1 (dt): nan"},
      {"zero pipe length", [](Parameters& p) { p.z_length = 0; }, "record 3 (z_length): 0"},
      {"negative wall", [](Parameters& p) { p.wall_thickness = -0.001f; }, "record 5 (wall_thickness): -0.001"},
      {"negative grout", [](Parameters& p) { p.grout_thickness = -1; }, "record 6 (grout_thickness)"},
      {"infinite earth", [inf](Parameters& p) { p.earth_thickness = inf; }, "record 7 (earth_thickness): inf"},
      {"two axial volumes", [](Parameters& p) { p.n_cv_z = 2; }, "record 8 (n_cv_z): 2 is not allowed: at least 3"},
      {"fluid only near-wall", [](Parameters& p) { p.n_cv_fluid = 5; }, "record 9 (n_cv_fluid): 5"},
      {"no wall volume", [](Parameters& p) { p.n_cv_wall = 0; }, "record 10 (n_cv_wall)"},
      {"negative grout count", [](Parameters& p) { p.n_cv_grout = -1; }, "record 11 (n_cv_grout)"},
      {"no earth volume", [](Parameters& p) { p.n_cv_earth = 0; }, "record 12 (n_cv_earth)"},
      {"zero exponent", [](Parameters& p) { p.exponz = 0; }, "record 13 (exponz)"},
      {"grout exponent used", [](Parameters& p) { p.exponr_grout = -1; }, "record 16 (exponr_grout)"},
      {"zero viscosity", [](Parameters& p) { p.mu_fluid = 0; }, "record 21 (mu_fluid)"},
      {"negative earth density", [](Parameters& p) { p.den_earth = -2300; }, "record 30 (den_earth)"},
      {"fluid at rest", [](Parameters& p) { p.u_fluid = 0; }, "record 31 (u_fluid): 0"},
      {"infinite Reynolds number",
       [](Parameters& p) {
         // Both inputs are finite and positive, so neither is at fault alone; dividing by 1e-30
         // makes the derived number overflow.
         p.u_fluid = std::numeric_limits<real>::max() / 2;
         p.mu_fluid = real(1e-30);
       },
       "the Reynolds number it gives is not finite"},
      {"inlet not a number", [nan](Parameters& p) { p.temp_fluid_in = nan; }, "record 32 (temp_fluid_in)"},
      {"inlet frozen", [](Parameters& p) { p.temp_fluid_in = -40.5f; }, "record 32 (temp_fluid_in): -40.5 is not allowed"},
      {"inlet boiling", [](Parameters& p) { p.temp_fluid_in = 100.5f; }, "(temp_fluid_in): 100.5 is not allowed: the fluid"},
      {"coefficient 60 infinite", [inf](Parameters& p) { p.chp[59] = -inf; }, "record 93 (chp(60)): -inf"},
      {"zero y_plus", [](Parameters& p) { p.y_plus = 0; }, "record 95 (y_plus)"},
  };
  for (const Fault& f : faults) {
    // A fresh copy for each row keeps an earlier fault from hiding the one under test.
    Parameters p = sound_parameters();
    f.spoil(p);
    const std::string message = refusal(p);
    EXPECT_NE(message.find(f.expected), std::string::npos) << f.why << ": " << message;
    EXPECT_NE(message.find("input_gshe.txt (channel 1)"), std::string::npos) << f.why;
  }
}

TEST(Checks, FirstFaultInFileOrderIsReported) {
  Parameters p = sound_parameters();
  // Spoiled in the reverse of file order, so that the expected record 8 can't come from the order
  // of assignment.
  p.den_earth = 0;  // record 30
  p.n_cv_z = 1;     // record 8
  EXPECT_NE(refusal(p).find("record 8 (n_cv_z)"), std::string::npos);
}

TEST(Checks, StorageOfAbsurdGridsIsRefused) {
  Parameters p = sound_parameters();
  // The second argument is the limit in bytes, here 1 GiB; an accepted grid returns its size.
  EXPECT_GT(check_storage(p, std::int64_t(1) << 30), 0);
  p.n_cv_z = std::numeric_limits<int>::max();  // nz would overflow a 32-bit count
  EXPECT_THROW(check_storage(p, std::int64_t(1) << 40), RunError);
  p = sound_parameters();
  p.n_cv_z = 100000;
  p.n_cv_earth = 20000;  // 2e9 nodes
  EXPECT_THROW(check_storage(p, std::int64_t(1) << 40), RunError);
  p = sound_parameters();
  p.n_cv_z = 20000;
  p.n_cv_earth = 2000;  // 4e7 nodes, about 7 GiB
  // The same grid is tried against 1 GiB and then 1 TiB, so the limit alone decides between
  // refusal and acceptance.
  EXPECT_THROW(check_storage(p, std::int64_t(1) << 30), RunError);
  EXPECT_NO_THROW(check_storage(p, std::int64_t(1) << 40));
}

// Counts that the record checks refuse, given to the storage check directly:
// a grid without nodes is refused, never sized as negative or overflowing bytes.
TEST(Checks, StorageOfGridsWithoutNodesIsRefused) {
  constexpr int lowest = std::numeric_limits<int>::min();
  const struct {
    // Each direction has two nodes more than its control volumes: n_cv_z = -3 gives nz = -1, and
    // four radial counts of -1 give nr = -4 + 2 = -2. In the last case both factors are negative
    // and their product is near 2^64, so its sign after overflow could not be relied on.
    int n_cv_z, radial;  // n_cv_z, and each of the four radial counts
    const char* why;
  } cases[] = {
      {-3, 10, "nz = -1: the product of the sizes is negative"},
      {-2, 10, "nz = 0"},
      {30, -1, "nr = -2"},
      {lowest, lowest, "nz about -2^31 times nr about -2^33 overflows 64 bits"},
  };
  for (const auto& c : cases) {
    Parameters p = sound_parameters();
    p.n_cv_z = c.n_cv_z;
    p.n_cv_fluid = p.n_cv_wall = p.n_cv_grout = p.n_cv_earth = c.radial;
    try {
      const std::int64_t bytes = check_storage(p, std::int64_t(1) << 40);
      ADD_FAILURE() << c.why << ": accepted with " << bytes << " bytes";
    } catch (const RunError& e) {
      // Matching the text shows that the grid was refused for having no nodes and not for
      // exceeding the 1 TiB limit.
      EXPECT_NE(std::string(e.what()).find("has no nodes"), std::string::npos) << c.why << ": " << e.what();
    }
  }
}

TEST(Checks, NearWallLayerMustLieInsideTheFluid) {
  const Parameters p = sound_parameters();
  EXPECT_NO_THROW(check_near_wall(p, 0.001f));
  // Both ends of the range are excluded: zero and the full fluid thickness are refused. NaN
  // compares false with everything, so a check written only as "too small or too large" would let
  // it through.
  for (real rf_y : {real(0), p.fluid_thickness, real(1), std::numeric_limits<real>::infinity(),
                    std::numeric_limits<real>::quiet_NaN()}) {
    EXPECT_THROW(check_near_wall(p, rf_y), RunError) << rf_y;
  }
}

}  // namespace
}  // namespace gshe
