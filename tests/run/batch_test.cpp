// Batches through the program's binary: every member's result files byte for
// byte those of its own run, in both precisions, for members that differ in
// length, time step, pipe, ground, loads and temperatures (warm ones among
// them, which need more sweep pairs per step than the others), under every
// kind of loop model; a member that fails and one of another grid size stop
// alone, with their own lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "solver/lane_solver.hpp"
#include "support/result_bytes.hpp"
#include "support/run_gshe.hpp"
#include "support/temp_folder.hpp"

namespace gshe {
namespace {

namespace fs = std::filesystem;
using test_support::comparable_results;
using test_support::read_file;
using test_support::run_gshe;
using test_support::RunOutcome;
using test_support::TempFolder;

const fs::path example = fs::path(GSHE_SOURCE_DIR) / "tests" / "fixtures" / "example_inputs";
const char* const input_names[] = {"input_gshe.txt", "input_building_heat_loads.txt", "insidehumidity.txt",
                                   "insidedrybulb.txt"};

struct Change {
  int record;         // line of input_gshe.txt
  const char* value;  // its new first item
};

struct MemberCase {
  const char* name;
  std::vector<Change> changes;
  double load_factor = 1;  // the example's hourly loads times this
  std::string loop_file = {};  // the text of the member's loop.txt (a prescribed loop's FILE); none if empty
};

// The example's inputs in dir/name with the changes made.
void put_member(const fs::path& dir, const MemberCase& c) {
  const fs::path to = dir / c.name;
  fs::create_directories(to);
  for (const char* name : input_names) test_support::write_file(to / name, read_file(example / name));
  std::string lines = read_file(example / "input_gshe.txt");
  for (const Change& ch : c.changes) {
    std::size_t begin = 0;
    for (int k = 1; k < ch.record; ++k) begin = lines.find('\n', begin) + 1;
    const std::size_t end = lines.find_first_of(" \t", begin);
    lines.replace(begin, end - begin, ch.value);
  }
  test_support::write_file(to / "input_gshe.txt", lines);
  if (c.load_factor != 1) {
    std::istringstream hours(read_file(example / "input_building_heat_loads.txt"));
    std::string loads, line;
    while (std::getline(hours, line)) loads += std::to_string(std::stod(line) * c.load_factor) + "\n";
    test_support::write_file(to / "input_building_heat_loads.txt", loads);
  }
  if (!c.loop_file.empty()) test_support::write_file(to / "loop.txt", c.loop_file);
}

// A prescribed loop's file of `hours` hourly values: mean + swing sin(hour / 5).
std::string hourly_series(int hours, double mean, double swing) {
  std::string text;
  for (int h = 1; h <= hours; ++h) text += std::to_string(mean + swing * std::sin(h / 5.0)) + "\n";
  return text;
}

// Every result file a run with these options writes: the plain six (without
// the run-time records) and the ones written on request.
std::map<std::string, std::string> results_with(const fs::path& dir) {
  std::map<std::string, std::string> files = comparable_results(dir);
  for (const char* name : {"entering_fluid_temp.txt", "energy_balance.txt"})
    if (fs::exists(dir / name)) files[name] = read_file(dir / name);
  return files;
}

// Eight members of the example's grid (32 x 44 nodes).
const std::vector<MemberCase> members = {
    {"example", {{2, "100"}}},
    {"shorter", {{2, "37"}}},
    {"laminar", {{2, "80"}, {31, "0.05"}}},
    {"long_pipe_poor_soil", {{2, "90"}, {3, "180"}, {28, "1.3"}}},
    {"two_hour_steps", {{1, "7200"}, {2, "45"}}},
    {"short_pipe_heavy_load", {{2, "120"}, {3, "20"}}, 1.7},
    {"warm", {{2, "60"}, {32, "30"}, {33, "25"}}},
    {"warm_ground_cooling_load", {{2, "70"}, {33, "22"}}, -0.8},
};

std::vector<std::string> batch_args(const std::vector<std::string>& options, const fs::path& dir,
                                    const std::vector<MemberCase>& cases) {
  std::vector<std::string> args = options;
  args.push_back("--batch");
  for (const MemberCase& c : cases) args.push_back((dir / c.name).string());
  return args;
}

TEST(Batch, EveryMemberIsByteForByteItsOwnRun) {
  ASSERT_EQ(members.size(), std::size_t(lane_count));
  for (const char* precision : {"single", "double"}) {
    SCOPED_TRACE(precision);
    TempFolder alone, together;
    for (const MemberCase& c : members) {
      put_member(alone.path(), c);
      put_member(together.path(), c);
      const RunOutcome o = run_gshe(alone.path() / c.name, {"--precision", precision});
      ASSERT_EQ(o.status, 0) << c.name << ": " << o.err;
    }
    const RunOutcome o = run_gshe(together.path(), batch_args({"--precision", precision}, together.path(), members));
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out + o.err, "");
    for (const MemberCase& c : members)
      EXPECT_TRUE(comparable_results(together.path() / c.name) == comparable_results(alone.path() / c.name))
          << c.name;
  }
}

// The loop model is the batch's: a prescribed loop reads its FILE in each
// member's folder; the heat pump runs coupled to the next step and within
// its step. Members differ in length, step, heat-pump curves (chp(9),
// chp(27) and chp(36): the capacities' and the heating power's constant
// terms), loads and loop files.
TEST(Batch, EveryLoopKindKeepsEachMembersOwnRun) {
  // the heat pump's members, coupled to the next step or within the step
  const std::vector<MemberCase> heat_pump_members = {
      {"example", {{2, "72"}}},
      {"short_pipe_bigger_unit", {{2, "72"}, {3, "40"}, {42, "45000"}, {60, "27000"}}},
      {"long_pipe_weaker_heating", {{2, "60"}, {3, "150"}, {69, "2600"}}, 1.4},
      {"warm_ground_cooling", {{2, "72"}, {33, "20"}, {42, "30000"}}, -1}};
  const struct {
    const char* name;
    std::vector<std::string> options;
    std::vector<const char*> on_request;  // the files the options add
    std::vector<MemberCase> members;
  } kinds[] = {
      {"heat pump",
       {"--energy-balance"},
       {"energy_balance.txt"},
       heat_pump_members},
      {"heat pump within its step",
       {"--loop", "heat-pump-same-step", "--energy-balance"},
       {"entering_fluid_temp.txt", "energy_balance.txt"},
       heat_pump_members},
      {"inlet temperature",
       {"--loop", "inlet-temperature=loop.txt"},
       {"entering_fluid_temp.txt"},
       {{"cold_supply", {{2, "72"}}, 1, hourly_series(72, 4, 2)},
        {"warm_supply_short", {{2, "72"}, {3, "35"}}, 1, hourly_series(80, 30, 5)},
        {"steady_long", {{2, "50"}, {3, "160"}}, 1, hourly_series(50, 12.5, 0)},
        {"two_hour_steps", {{1, "7200"}, {2, "30"}}, 1, hourly_series(60, 16, 8)}}},
      {"heat rate",
       {"--loop", "heat-rate=loop.txt", "--energy-balance"},
       {"entering_fluid_temp.txt", "energy_balance.txt"},
       {{"heater", {{2, "72"}}, 1, hourly_series(72, 2000, 500)},
        {"chiller_short", {{2, "72"}, {3, "30"}}, 1, hourly_series(72, -1500, 300)},
        {"alternating_long", {{2, "60"}, {3, "150"}, {28, "2.4"}}, 1, hourly_series(60, 0, 3000)},
        {"two_hour_steps_warm", {{1, "7200"}, {2, "30"}, {33, "18"}}, 1, hourly_series(60, 800, 800)}}},
  };
  for (const char* precision : {"single", "double"}) {
    for (const auto& kind : kinds) {
      SCOPED_TRACE(std::string(kind.name) + ", " + precision);
      std::vector<std::string> options = kind.options;
      options.insert(options.end(), {"--precision", precision});
      TempFolder alone, together;
      for (const MemberCase& c : kind.members) {
        put_member(alone.path(), c);
        put_member(together.path(), c);
        const RunOutcome o = run_gshe(alone.path() / c.name, options);
        ASSERT_EQ(o.status, 0) << c.name << ": " << o.err;
      }
      const RunOutcome o = run_gshe(together.path(), batch_args(options, together.path(), kind.members));
      ASSERT_EQ(o.status, 0) << o.err;
      EXPECT_EQ(o.out + o.err, "");
      for (const MemberCase& c : kind.members) {
        const auto files = results_with(together.path() / c.name);
        for (const char* name : kind.on_request) EXPECT_TRUE(files.count(name)) << c.name << ": " << name;
        EXPECT_TRUE(files == results_with(alone.path() / c.name)) << c.name;
      }
    }
  }
}

// A fluid conducting like a metal breaks single precision down in step 1 (the
// field guard stops it); 36 radial nodes instead of 44 (no grout) are refused;
// a member's dumps meet a full disk (its dump writer's thread fails, once its
// first MiB of dumps goes out) and stop it as its run alone.
TEST(Batch, AFailingMemberAndAnotherGridSizeStopAlone) {
  constexpr int disk_full_steps = 200;  // 2.4 MB of dumps (record 2 below)
  const std::vector<MemberCase> cases = {
      {"sound", {{2, "30"}}},
      {"breaks_down", {{2, "30"}, {18, "1e4"}}},
      {"no_grout", {{2, "30"}, {11, "0"}}},
      {"sound_too", {{2, "25"}, {28, "1.5"}}},
      {"dumps_to_a_full_disk", {{2, "200"}}},
  };
  TempFolder alone, together;
  for (const MemberCase& c : cases) {
    put_member(alone.path(), c);
    put_member(together.path(), c);
  }
  for (const TempFolder* w : {&alone, &together}) {
    const fs::path dump = w->path() / "dumps_to_a_full_disk" / "temp_contour_plots.txt";
    fs::create_symlink("/dev/full", dump);
  }
  const std::vector<std::string> single = {"--precision", "single"};
  const RunOutcome failing = run_gshe(alone.path() / "breaks_down", single);
  ASSERT_EQ(failing.status, 3);
  const RunOutcome full = run_gshe(alone.path() / "dumps_to_a_full_disk", single);
  ASSERT_EQ(full.status, 3);
  EXPECT_NE(full.err.find("write to temp_contour_plots.txt (channel 12) failed: No space left on device"),
            std::string::npos) << full.err;
  const RunOutcome o = run_gshe(together.path(), batch_args(single, together.path(), cases));
  EXPECT_EQ(o.status, 3);
  EXPECT_EQ(o.out, "");
  const std::string folder = (together.path() / "breaks_down").string();
  const std::string other = (together.path() / "no_grout").string();
  const std::string full_disk = (together.path() / "dumps_to_a_full_disk").string();
  // the refusal comes at set-up, the breakdown in step 1, the full disk later
  std::string want = "gshe: ";
  want.append(other).append(": 32 x 36 nodes, where the batch has 32 x 44: a batch holds runs of one grid size only\n");
  want.append("gshe: ").append(folder).append(": ").append(failing.err.substr(6));
  want.append("gshe: ").append(full_disk).append(": ").append(full.err.substr(6));
  want.append("gshe: batch: 3 of 5 members failed\n");
  EXPECT_EQ(o.err, want);
  const std::string exiting = read_file(together.path() / "dumps_to_a_full_disk" / "exiting_fluid_temp.txt");
  EXPECT_TRUE(exiting.ends_with("\r\n"));
  EXPECT_LT(std::count(exiting.begin(), exiting.end(), '\n'), disk_full_steps) << "the member ran to its end";
  EXPECT_TRUE(comparable_results(together.path() / "breaks_down", false) ==
              comparable_results(alone.path() / "breaks_down", false));
  for (const char* name : {"sound", "sound_too"}) {
    ASSERT_EQ(run_gshe(alone.path() / name, single).status, 0);
    EXPECT_TRUE(comparable_results(together.path() / name) == comparable_results(alone.path() / name)) << name;
  }
}

TEST(Batch, CommandLine) {
  TempFolder w;
  std::vector<std::string> nine = {"--batch"};
  for (int k = 0; k < lane_count + 1; ++k) nine.push_back(std::to_string(k).append("_folder"));
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--batch"}, "--batch needs a value"},
      {nine, "--batch: at most 8 folders"},
      {{"--batch", "a", "--help"}, "--help goes alone"},
  };
  for (const auto& c : cases) {
    const RunOutcome o = run_gshe(w.path(), c.args);
    EXPECT_EQ(o.status, 2) << c.message;
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
  }
}

}  // namespace
}  // namespace gshe
