// The whole program run on spoiled copies of the bundled example: missing,
// truncated, malformed and out-of-range inputs, folders, devices and full
// result files, huge lines and absurd sizes. Every run must end
// with one line on the error stream (none after a normal run), nothing on
// standard output, its inputs exactly as they were (content and mtime), the
// result files as the file set promises, and without time or memory blow-up.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/real.hpp"
#include "files/result_files.hpp"
#include "support/example_folder.hpp"
#include "support/run_gshe.hpp"
#include "support/temp_folder.hpp"

namespace gshe {
namespace {

namespace fs = std::filesystem;
using namespace test_support;  // the example folder, its checks, the program as a process

constexpr std::int64_t hole_bytes = 300ll << 20;     // length of the huge lines, kept as a sparse hole
constexpr long memory_margin_kib = 32 << 10;         // peak memory allowed above a clean run's

// Result files that hold an earlier run's lines before every run: all but
// the exiting temperatures and the energy, which are absent.
const std::set<std::string> stale_results = [] {
  std::set<std::string> names;
  for (const Channel& c : results) {
    if (c.key != "exiting" && c.key != "energy") names.insert(c.name);
  }
  return names;
}();

// The peak memory a run may show: what a clean run took plus a margin. The
// peak of a forked child also counts the pages it shared with this process
// until its exec, so it is never below this process's own resident size
// (which grows from test to test under the sanitizers).
long memory_allowed_kib(const RunOutcome& run, const RunOutcome& clean) {
  return std::max(clean.peak_kib, run.spawner_kib) + memory_margin_kib;
}

// Lines of an earlier, longer run in every stale result file.
void put_stale_results(const Workdir& w) {
  for (const std::string& name : stale_results) {
    std::string text;
    for (int k = 1; k <= 500; ++k) text += " earlier run, line " + std::to_string(k) + " of " + name + "\r\n";
    w.write(name, text);
  }
}

// A clean run of the unspoiled example: what complete result files hold and
// how much memory a run takes.
struct Reference {
  RunOutcome outcome;
  std::map<std::string, std::string> results;  // content of each result file
};

const Reference& reference() {
  static const Reference ref = [] {
    Reference r;
    Workdir w;
    r.outcome = run_gshe(w.dir());
    for (const Channel& c : results) r.results[c.name] = read_file(w.path(c.name));
    return r;
  }();
  return ref;
}

// Lines of a positions.txt without its first (date and time of the run) and
// last (processor time) records.
std::vector<std::string> positions_body(const std::string& text) {
  std::vector<std::string> ls = split_lines(text);
  if (ls.size() >= 2) ls = std::vector<std::string>(ls.begin() + 1, ls.end() - 1);
  return ls;
}

// What the result files hold after the run.
enum class Left {
  as_before,    // every result exactly as before, none created: the run stopped before opening them all
  unwritten,    // stopped while opening the files: content kept; an absent one may now exist, empty
  header_only,  // stopped on the inputs: every result file emptied, positions.txt holds just the run header
  complete,     // every regular result file holds the complete run; a device or link is as before
  unfinished,   // as complete, but positions.txt lacks the run-time records: a file failed while closing
};

void check_results(Left left, const Folder& before, const Folder& after, const Workdir& w) {
  if (left == Left::as_before) {
    EXPECT_EQ(before.names, after.names) << "files created or removed";
  }
  for (const Channel& c : results) {
    SCOPED_TRACE(c.name);
    const Entry& b = before.files.at(c.name);
    const Entry& a = after.files.at(c.name);
    const bool positions = c.key == "positions";
    switch (left) {
      case Left::as_before: EXPECT_TRUE(b.same_content(a)) << b.describe() << " became " << a.describe(); break;
      case Left::header_only:
        if (positions) {
          // " Date: " CCYYMMDD "    Time of day: " hhmmss.sss CR LF
          const std::string text = read_file(w.path(c.name));
          EXPECT_EQ(text.size(), 1u + 6 + 8 + 4 + 13 + 10 + 2) << text;
          EXPECT_EQ(text.rfind(" Date: ", 0), 0u) << text;
          EXPECT_EQ(text.find("\r\n"), text.size() - 2) << text;
        } else if (b.kind == Entry::Kind::file || b.kind == Entry::Kind::absent) {
          EXPECT_TRUE(a.kind == Entry::Kind::file && a.size == 0) << "not emptied: " << a.describe();
        } else {
          EXPECT_TRUE(b.same_content(a)) << b.describe() << " became " << a.describe();
        }
        break;
      case Left::unwritten:
        if (b.kind == Entry::Kind::absent) {
          EXPECT_TRUE(a.kind == Entry::Kind::absent || (a.kind == Entry::Kind::file && a.size == 0)) << a.describe();
        } else {
          EXPECT_TRUE(b.same_content(a)) << b.describe() << " became " << a.describe();
        }
        break;
      case Left::complete:
      case Left::unfinished: {
        if (b.kind != Entry::Kind::file && b.kind != Entry::Kind::absent) {
          EXPECT_TRUE(b.same_content(a)) << b.describe() << " became " << a.describe();
          break;
        }
        const std::string& clean = reference().results.at(c.name);
        const std::string text = read_file(w.path(c.name));
        if (positions && left == Left::unfinished) {
          // the run header and the whole grid report, but no run-time records
          std::vector<std::string> grid = split_lines(clean);
          grid.resize(grid.size() - 2);
          const std::vector<std::string> got = split_lines(text);
          ASSERT_FALSE(got.empty());
          EXPECT_EQ(std::vector<std::string>(got.begin() + 1, got.end()),
                    std::vector<std::string>(grid.begin() + 1, grid.end()));
        } else if (positions) {
          EXPECT_EQ(positions_body(text), positions_body(clean));
          EXPECT_NE(split_lines(text).back().find("Computer run time = "), std::string::npos);
        } else {
          EXPECT_TRUE(text == clean) << text.size() << " bytes, a clean run writes " << clean.size();
        }
        break;
      }
    }
  }
}

// ------------------------------------------------------------ fault table

using Spoil = std::string (*)(Workdir&);  // spoils the folder; returns a reason to skip, or ""

struct FaultCase {
  const char* name;
  Spoil spoil;
  int status;                             // expected exit status
  std::vector<std::string> message;       // parts the message must hold
  std::vector<std::string> not_message;   // parts it must not hold (a later fault)
  Left left;                              // what the result files hold afterwards
  double max_seconds = 10;                // wall-clock limit of the run
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

// The line of hour h (1-based) of an hourly file set to text.
void set_hour(Workdir& w, const char* file, int h, const std::string& text) {
  std::vector<std::string> ls = w.lines(file);
  ls.at(static_cast<std::size_t>(h - 1)) = text;
  w.write_lines(file, ls);
}

// Bytes of every value but LF (a garbage item ends only at its line end or a
// delimiter); fixed, so every run sees the same file.
std::string garbage(std::size_t n) {
  std::string g(n, '\0');
  std::uint32_t x = 2463534242u;
  for (char& c : g) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x >> 24);
  }
  g[0] = '\xff';  // not blank, not a digit: the first item is garbage whatever follows
  return g;
}

const std::vector<FaultCase>& fault_cases() {
  static const std::vector<FaultCase> cases = {
      // Files missing or of the wrong kind: the run stops while opening them.
      {"MissingParameterFile", [](Workdir& w) { w.remove("input_gshe.txt"); return std::string(); }, 3,
       {"input_gshe.txt (channel 1)", std::strerror(ENOENT)}, {}, Left::as_before},
      {"MissingLoadFile", [](Workdir& w) { w.remove("input_building_heat_loads.txt"); return std::string(); }, 3,
       {"input_building_heat_loads.txt (channel 2)", std::strerror(ENOENT)}, {}, Left::as_before},
      {"MissingHumidityFile", [](Workdir& w) { w.remove("insidehumidity.txt"); return std::string(); }, 3,
       {"insidehumidity.txt (channel 3)", std::strerror(ENOENT)}, {}, Left::as_before},
      {"MissingDryBulbFile", [](Workdir& w) { w.remove("insidedrybulb.txt"); return std::string(); }, 3,
       {"insidedrybulb.txt (channel 4)", std::strerror(ENOENT)}, {}, Left::as_before},
      {"FolderForHumidityFile", [](Workdir& w) { w.replace_by_folder("insidehumidity.txt"); return std::string(); },
       3, {"insidehumidity.txt (channel 3)"}, {}, Left::as_before},
      // /dev/zero never ends and has no line end: a reader that took it would never stop.
      {"DeviceForLoadFile",
       [](Workdir& w) { w.replace_by_link("input_building_heat_loads.txt", "/dev/zero"); return std::string(); }, 3,
       {"input_building_heat_loads.txt (channel 2)"}, {}, Left::as_before, 5},
      {"FolderForExitingTempFile",
       [](Workdir& w) { w.replace_by_folder("exiting_fluid_temp.txt"); return std::string(); }, 3,
       {"exiting_fluid_temp.txt (channel 16)"}, {}, Left::as_before},
      // A FIFO without a reader: opening it for writing must not wait for one.
      {"FifoForProbeFile",
       [](Workdir& w) {
         w.remove("temp_line_plots.txt");
         return ::mkfifo(w.path("temp_line_plots.txt").c_str(), 0644) == 0 ? std::string() : "mkfifo failed";
       },
       3, {"temp_line_plots.txt (channel 24)"}, {}, Left::unwritten, 5},
      // A full disk under one result file, met when it is closed: the others
      // still hold the whole run, but the run does not pass for a complete one.
      {"FullDiskUnderEnergyFile",
       [](Workdir& w) { w.replace_by_link("total_pipe_energy.txt", "/dev/full"); return std::string(); }, 3,
       {"total_pipe_energy.txt (channel 18)", std::strerror(ENOSPC)}, {}, Left::unfinished},

      // Inputs that end early.
      {"ParameterFileEndsAfterRecord33", [](Workdir& w) { w.keep_lines("input_gshe.txt", 33); return std::string(); },
       3, {"input_gshe.txt (channel 1)", "record 34 ("}, {}, Left::header_only},
      // Records 34 on are read after the hourly files, so the short dry-bulb file is met first.
      {"ParameterFileEndsAfterRecord33AndDryBulbShort",
       [](Workdir& w) {
         w.keep_lines("input_gshe.txt", 33);
         w.keep_lines("insidedrybulb.txt", 8759);
         return std::string();
       },
       3, {"insidedrybulb.txt (channel 4)", "record 8760 ("}, {"channel 1"}, Left::header_only},
      {"LoadFileOf8759Values",
       [](Workdir& w) { w.keep_lines("input_building_heat_loads.txt", 8759); return std::string(); }, 3,
       {"input_building_heat_loads.txt (channel 2)", "record 8760 ("}, {}, Left::header_only},
      {"HumidityFileOf8759Values", [](Workdir& w) { w.keep_lines("insidehumidity.txt", 8759); return std::string(); },
       3, {"insidehumidity.txt (channel 3)", "record 8760 ("}, {}, Left::header_only},
      {"EmptyDryBulbFile", [](Workdir& w) { w.write("insidedrybulb.txt", ""); return std::string(); }, 3,
       {"insidedrybulb.txt (channel 4)", "record 1 ("}, {}, Left::header_only},

      // Binary garbage, quoted in the message on one printable line.
      {"GarbageParameterFile", [](Workdir& w) { w.write("input_gshe.txt", garbage(4096)); return std::string(); }, 3,
       {"input_gshe.txt (channel 1)", "record 1 (dt)"}, {}, Left::header_only},
      {"GarbageLineInLoadFile",
       [](Workdir& w) {
         set_hour(w, "input_building_heat_loads.txt", 5000, std::string("\x01\r\"\\\x7f\xfe\0zz", 9) + garbage(300));
         return std::string();
       },
       3, {"input_building_heat_loads.txt (channel 2)", "record 5000 ("}, {}, Left::header_only},
      // A line of hundreds of MB: as the item it is refused, after a value it is skipped.
      {"HugeItemInLoadFile",
       [](Workdir& w) {
         const std::vector<std::string> ls = w.lines("input_building_heat_loads.txt");
         std::string tail = "\n";
         for (std::size_t k = 1; k < ls.size(); ++k) tail += ls[k] + "\n";
         w.write_sparse("input_building_heat_loads.txt", ls[0] + "\n", hole_bytes, tail);
         return std::string();
       },
       3, {"input_building_heat_loads.txt (channel 2)", "record 2 ("}, {}, Left::header_only},
      {"HugeDescriptionAfterLoadValue",
       [](Workdir& w) {
         const std::vector<std::string> ls = w.lines("input_building_heat_loads.txt");
         std::string tail = "\n";
         for (std::size_t k = 1; k < ls.size(); ++k) tail += ls[k] + "\n";
         w.write_sparse("input_building_heat_loads.txt", ls[0] + " ", hole_bytes, tail);
         return std::string();
       },
       0, {}, {}, Left::complete},

      // Values out of range, each refused naming its record.
      {"TimeStepOfHalfAnHour", [](Workdir& w) { w.set_record("input_gshe.txt", 1, "1800"); return std::string(); }, 3,
       {"input_gshe.txt (channel 1)", "record 1 (dt)", "1800"}, {}, Left::header_only},
      {"TwoAxialControlVolumes", [](Workdir& w) { w.set_record("input_gshe.txt", 8, "2"); return std::string(); }, 3,
       {"record 8 (n_cv_z)"}, {}, Left::header_only},
      {"NegativeFluidDensity",
       [](Workdir& w) { w.set_record("input_gshe.txt", 20, "-999.1"); return std::string(); }, 3,
       {"record 20 (den_fluid)"}, {}, Left::header_only},
      {"NoFlow", [](Workdir& w) { w.set_record("input_gshe.txt", 31, "0"); return std::string(); }, 3,
       {"record 31 (u_fluid)"}, {}, Left::header_only},
      // Re = 999.1 x 0.8 x 0.02732 / 0.001138 = 19190, friction factor about 0.026, so
      // u_star = 0.8 sqrt(0.026 / 8) = 0.046 m/s and y+ = 5000 puts the layer at
      // 5000 x 1.14e-6 / 0.046 = 0.12 m, nine times the 0.01366 m radius.
      {"NearWallLayerWiderThanFluid",
       [](Workdir& w) { w.set_record("input_gshe.txt", 95, "5000"); return std::string(); }, 3,
       {"record 95 (y_plus)"}, {}, Left::header_only},
      {"NanHumidity", [](Workdir& w) { set_hour(w, "insidehumidity.txt", 4321, "NaN"); return std::string(); }, 3,
       {"insidehumidity.txt (channel 3)", "record 4321 ("}, {}, Left::header_only},

      // Two faults in one file: the first in file order is reported.
      {"RangeBeforeRange",
       [](Workdir& w) {
         w.set_record("input_gshe.txt", 8, "2");
         w.set_record("input_gshe.txt", 20, "-1");
         return std::string();
       },
       3, {"record 8 (n_cv_z)"}, {"record 20"}, Left::header_only},
      {"MalformedBeforeRange",
       [](Workdir& w) {
         w.set_record("input_gshe.txt", 3, "abc");
         w.set_record("input_gshe.txt", 8, "2");
         return std::string();
       },
       3, {"record 3 (z_length)"}, {"record 8"}, Left::header_only},
      {"RangeBeforeMalformed",
       [](Workdir& w) {
         w.set_record("input_gshe.txt", 8, "2");
         w.set_record("input_gshe.txt", 20, "x");
         return std::string();
       },
       3, {"record 8 (n_cv_z)"}, {"record 20"}, Left::header_only},
      {"MalformedChpBeforeWideNearWallLayer",
       [](Workdir& w) {
         w.set_record("input_gshe.txt", 40, "x");
         w.set_record("input_gshe.txt", 95, "5000");
         return std::string();
       },
       3, {"record 40 (chp(7))"}, {"record 95"}, Left::header_only},
      {"MalformedHourBeforeNanHour",
       [](Workdir& w) {
         set_hour(w, "insidehumidity.txt", 50, "abc");
         set_hour(w, "insidehumidity.txt", 100, "NaN");
         return std::string();
       },
       3, {"insidehumidity.txt (channel 3)", "record 50 ("}, {"record 100"}, Left::header_only},

      // Absurd sizes: refused at once, before any storage is obtained.
      {"TwoBillionAxialControlVolumes",
       [](Workdir& w) { w.set_record("input_gshe.txt", 8, "2000000000"); return std::string(); }, 3,
       {"input_gshe.txt (channel 1)", "2000000002"}, {}, Left::header_only, 1},
      // n_cv_z + 2 beyond the 32-bit range.
      {"LargestAxialCount",
       [](Workdir& w) { w.set_record("input_gshe.txt", 8, "2147483647"); return std::string(); }, 3,
       {"input_gshe.txt (channel 1)", "2147483649"}, {}, Left::header_only, 1},
      // nr = 10 + 4 + 8 + 2147483647 + 2.
      {"LargestEarthCount",
       [](Workdir& w) { w.set_record("input_gshe.txt", 12, "2147483647"); return std::string(); }, 3,
       {"input_gshe.txt (channel 1)", "2147483671"}, {}, Left::header_only, 1},
      // nz = 20002 by nr = 20024 nodes fit 32-bit counts; the node fields of the
      // run alone (31 of them) need more than this machine's memory.
      {"GridBeyondMemory",
       [](Workdir& w) {
         const double needed = 31.0 * 20002 * 20024 * sizeof(real);
         const double memory = double(::sysconf(_SC_PHYS_PAGES)) * double(::sysconf(_SC_PAGE_SIZE));
         if (memory >= needed) return std::string("this machine has the memory for a grid of 20002 x 20024 nodes");
         w.set_record("input_gshe.txt", 8, "20000");
         w.set_record("input_gshe.txt", 12, "20000");
         return std::string();
       },
       3, {"input_gshe.txt (channel 1)", "20002", "20024"}, {}, Left::header_only, 1},

      // Reynolds numbers of a few units and below: the friction search gives up fast.
      {"CreepingFlowSearchDoesNotEnd",
       [](Workdir& w) { w.set_record("input_gshe.txt", 31, "6e-5"); return std::string(); }, 3, {"u_fluid"}, {},
       Left::header_only, 2},
      {"CreepingFlowNoFrictionFactor",
       [](Workdir& w) { w.set_record("input_gshe.txt", 31, "1e-5"); return std::string(); }, 3, {"u_fluid"}, {},
       Left::header_only, 2},
      {"VanishingFlow", [](Workdir& w) { w.set_record("input_gshe.txt", 31, "1e-30"); return std::string(); }, 3,
       {"u_fluid"}, {}, Left::header_only, 2},
  };
  return cases;
}

class FaultTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultTest, StopsWithOneLineAndKeepsInputs) {
  if (gshe_binary == nullptr) GTEST_SKIP() << "the program is not part of this build";
  const FaultCase& c = GetParam();
  const Reference& ref = reference();
  ASSERT_EQ(ref.outcome.status, 0) << ref.outcome.err;

  Workdir w;
  put_stale_results(w);
  const std::string skip = c.spoil(w);
  if (!skip.empty()) GTEST_SKIP() << skip;
  const Folder before = look_at_folder(w.dir());
  const RunOutcome o = run_gshe(w.dir());
  const Folder after = look_at_folder(w.dir());

  std::vector<std::string> parts = c.message;
  parts.insert(parts.end(), w.also_expected.begin(), w.also_expected.end());
  check_streams(o, c.status, parts, c.not_message);
  check_inputs_kept(before, after);
  check_results(c.left, before, after, w);
  EXPECT_LT(o.seconds, c.max_seconds);
  EXPECT_LE(o.peak_kib, memory_allowed_kib(o, ref.outcome))
      << "a clean run peaks at " << ref.outcome.peak_kib << " KiB, the test process holds " << o.spawner_kib;
}

INSTANTIATE_TEST_SUITE_P(Spoiled, FaultTest, ::testing::ValuesIn(fault_cases()),
                         [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// A disk that fills during the run: the failing write (on the dump writer's
// thread) stops the run at the next step's dump, and every other result file
// is cut off after its last whole record. Within a step the dump comes after
// the energy record and before the probe and heat-pump records, so those
// stop one step earlier.
TEST(MidRunFault, FullDiskStopsTheRunAfterWholeRecords) {
  if (gshe_binary == nullptr) GTEST_SKIP() << "the program is not part of this build";
  constexpr int nt = 1000;  // 1000 contour dumps are far more than any write buffer holds
  ASSERT_EQ(reference().outcome.status, 0) << reference().outcome.err;
  Workdir w;
  w.set_record("input_gshe.txt", 2, std::to_string(nt));
  w.replace_by_link("temp_contour_plots.txt", "/dev/full");
  const Folder before = look_at_folder(w.dir());
  const RunOutcome o = run_gshe(w.dir());
  const Folder after = look_at_folder(w.dir());

  check_streams(o, 3, {"temp_contour_plots.txt (channel 12)", std::strerror(ENOSPC)}, {});
  check_inputs_kept(before, after);
  EXPECT_TRUE(before.files.at("temp_contour_plots.txt").same_content(after.files.at("temp_contour_plots.txt")));

  std::map<std::string, std::vector<std::string>> lines;
  for (const Channel& c : results) {
    if (c.key == "contour") continue;
    const std::string text = read_file(w.path(c.name));
    ASSERT_GE(text.size(), 2u) << c.name;
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n") << c.name << " ends inside a record";
    lines[c.name] = split_lines(text);
  }
  const std::size_t energy = lines["total_pipe_energy.txt"].size();  // steps k = 1..K wrote their energy
  EXPECT_GE(energy, 1u);
  EXPECT_LT(energy, std::size_t{nt}) << "the run went on after the failed write";
  EXPECT_EQ(lines["exiting_fluid_temp.txt"].size(), energy - 1);
  EXPECT_EQ(lines["hourly_cop.txt"].size(), energy - 1);
  // two blank records, the axial and the radial probe positions, time 0, then one per step
  EXPECT_EQ(lines["temp_line_plots.txt"].size(), 4 + 1 + (energy - 1));
  // the grid report is whole; the run-time records of a finished run are missing
  const std::vector<std::string> clean = split_lines(reference().results.at("positions.txt"));
  EXPECT_EQ(lines["positions.txt"].size() + 2, clean.size());
  EXPECT_EQ(lines["positions.txt"].back(), clean[clean.size() - 3]);
}

// ------------------------------------------------------------ sound numbers

// Extreme but allowed inputs that single precision cannot carry, items the
// equations used to get wrong (a sink at the outlet, 0 C taken for "nothing
// prescribed"), and their neighbours at ordinary values. A run either stops
// with one line naming the step or the set-up, or ends with exit 0; neither
// may leave a number that is not finite or too wide for its field in any
// result file.

constexpr int nz_example = 32, nr_example = 44, n_id_example = 12;  // grid of the bundled example
constexpr double guard_fraction = 1.0 / 1024;  // the field guard's allowance, of the largest magnitude

// The lines of a result file, for their numbers: positions.txt keeps only the
// grid-position records (its titles are framed with asterisks).
std::vector<std::string> number_lines(const Workdir& w, const Channel& c) {
  std::vector<std::string> lines = w.lines(c.name);
  if (c.key == "positions") {
    std::erase_if(lines, [](const std::string& l) {
      const std::size_t at = l.find_first_not_of(' ');
      return at == std::string::npos || l[at] == '*';
    });
  }
  return lines;
}

// No result file holds a NaN, an infinity or a field of asterisks.
void check_numbers_clean(const Workdir& w) {
  for (const Channel& c : results) {
    int line = 0;
    for (std::string l : number_lines(w, c)) {
      ++line;
      for (char& ch : l) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      const bool bad = l.find("nan") != std::string::npos || l.find("inf") != std::string::npos ||
                       l.find('*') != std::string::npos;
      EXPECT_FALSE(bad) << c.name << ", line " << line << ": " << l;
      if (bad) break;
    }
  }
}

// The temperatures of the dump after step `step` (row j from the far field
// down to the axis, values from the inlet to the outlet), as written.
std::string dump_field(const Workdir& w, int step, int i, int j) {
  const std::vector<std::string> lines = w.lines("temp_contour_plots.txt");
  const std::size_t row = std::size_t(step) * (4 + nr_example) + 4 + std::size_t(nr_example - j);
  const std::string& l = lines.at(row);
  const std::size_t at = 9 + 9 * std::size_t(i - 1);
  return at + 9 <= l.size() ? l.substr(at, 9) : "(row too short: " + l + ")";
}

std::vector<double> exiting_temperatures(const Workdir& w) {
  std::vector<double> t;
  for (const std::string& l : w.lines("exiting_fluid_temp.txt")) t.push_back(std::strtod(l.c_str(), nullptr));
  return t;
}

// A zero-load run from a field uniform at 12 C with the fluid entering at 12 C
// has nothing to exchange: the guard holds every field of the run to 12 C
// within its allowance.
void check_stays_at_12(const Workdir& w) {
  const std::vector<double> t = exiting_temperatures(w);
  ASSERT_FALSE(t.empty());
  for (std::size_t k = 0; k < t.size(); ++k)
    EXPECT_NEAR(t[k], 12.0, guard_fraction * 12) << "step " << k + 1;
}

// The same, exactly: a run in double precision holds a uniform field to 1e-9 K, far
// below the nine decimals of the exiting-temperature records.
void check_exactly_12(const Workdir& w) {
  for (const std::string& l : w.lines("exiting_fluid_temp.txt")) EXPECT_EQ(l, "         12.000000000\r") << l;
}

struct Record {
  int line;  // record of input_gshe.txt
  const char* value;
};

struct Expected {
  int status;                         // exit status
  std::vector<std::string> message;   // parts of the error line (none after exit 0)
  std::function<void(const Workdir&)> check;  // what the result files must show after exit 0 (may be empty)
};

struct NumberCase {
  const char* name;
  std::vector<Record> records;  // changed records of input_gshe.txt; nt is 3 unless one of them sets it
  bool zero_load;               // every hourly load 0
  Expected single_run, double_run;  // with --precision single and --precision double
};

void PrintTo(const NumberCase& c, std::ostream* os) { *os << c.name; }

const std::vector<std::string> guard_stop = {"step 1: the temperature field left the range of the step",
                                             "a run in double precision (--precision double)"};
const std::vector<std::string> setup_overflow = {"input_gshe.txt", "beyond the range of a real"};

const std::vector<NumberCase>& number_cases() {
  static const Expected sound_at_12{0, {}, check_stays_at_12};
  static const Expected exact_12{0, {}, check_exactly_12};
  // The inlet column of the fluid rows after step 1 (the axis corner copies it).
  auto inlet_reads = [](std::string text) {
    return Expected{0, {}, [text](const Workdir& w) {
                      for (int j = 1; j <= n_id_example - 1; ++j)
                        EXPECT_EQ(dump_field(w, 1, 1, j), std::string(9 - text.size(), ' ') + text) << "row " << j;
                    }};
  };
  // The far-field row after a year-long step (its corners copy the ends of the
  // row below), and the earth next to it, which the fluid entering at another
  // temperature has changed in that year.
  auto far_field_reads = [](std::string text) {
    return Expected{0, {}, [text](const Workdir& w) {
                      for (int i = 2; i <= nz_example - 1; ++i)
                        EXPECT_EQ(dump_field(w, 1, i, nr_example), std::string(9 - text.size(), ' ') + text) << i;
                      EXPECT_NE(dump_field(w, 1, 2, nr_example - 1), dump_field(w, 0, 2, nr_example - 1));
                    }};
  };
  auto in_fluid = [](std::vector<std::string> m) {
    m.push_back("in the fluid");
    return m;
  };
  static const std::vector<NumberCase> cases = {
      // Single-precision breakdown at allowed properties (zero load, uniform 12 C):
      // the fluid rows lose their axial terms in rounding; double precision holds them.
      {"FluidConductivity1e4", {{18, "1e4"}}, true, {3, in_fluid(guard_stop), {}}, sound_at_12},
      {"FluidConductivity5e3", {{18, "5e3"}}, true, {3, in_fluid(guard_stop), {}}, sound_at_12},
      {"FluidConductivity589", {{18, "589"}}, true, {3, in_fluid(guard_stop), {}}, sound_at_12},
      {"FluidViscosity1.1e-6", {{21, "1.1e-6"}}, true, {3, in_fluid(guard_stop), {}}, sound_at_12},
      {"FluidConductivity0.65", {{18, "0.65"}}, true, sound_at_12, sound_at_12},
      {"FluidViscosity1.0e-3", {{21, "1.0e-3"}}, true, sound_at_12, sound_at_12},

      // Beyond the set-up check of old. A tube wall conducting 1e25 W/(m K): the
      // wall rows keep neither their axial terms nor their heat capacity in single
      // precision, the sweeps diverge to NaN in step 1, and the guard stops the
      // run before the step writes anything; double precision carries it.
      {"TubeConductivity1e25", {{22, "1e25"}}, true,
       {3, {"step 1: the temperature field left the range", "in the tube wall", "is not a number",
            "a run in double precision (--precision double)"}, {}},
       sound_at_12},
      // A 1 um pipe: an axial line's elimination denominator cancels to 0 or below
      // in single precision (refused at set-up); double precision holds the
      // uniform field exactly.
      {"PipeOf1Micrometre", {{3, "1e-6"}}, true,
       {3, {"input_gshe.txt", "cannot eliminate", "axial line", "--precision double"}, {}}, exact_12},
      // Each coefficient finite, their sum in ap not (in single precision): refused
      // at set-up; the range of a double holds it.
      {"TubeConductivity5e35", {{22, "5e35"}}, true, {3, setup_overflow, {}}, sound_at_12},
      {"TubeConductivity0.5", {{22, "0.5"}}, true, sound_at_12, sound_at_12},
      {"PipeOf50Metres", {{3, "50"}}, true, sound_at_12, sound_at_12},

      // The outlet prescribes nothing: no heat may leave through it but with the
      // fluid. Where its face Peclet number is below 2 (short volumes, slow flow)
      // the outlet used to couple the last fluid volume to 0 C.
      {"PipeOf1Millimetre", {{3, "0.001"}}, true,
       {3, {"step 1: the temperature field left the range", "in the earth", "--precision double"}, {}},
       exact_12},
      {"SlowFlowIn5Centimetres", {{3, "0.05"}, {31, "0.002"}, {95, "1"}}, true, sound_at_12, exact_12},
      {"PipeOf10Centimetres", {{3, "0.1"}}, true, sound_at_12, exact_12},

      // 0 C is a temperature like any other: the fluid entering at 0 C shows as
      // 0.00 in the inlet column of the dump after step 1 (and the axis corner
      // copies it); a far field at 0 C stays 0.00 after a year-long step that
      // warms the earth next to it (copied, that row read 0.07).
      {"FluidEnteringAt0C", {{32, "0"}}, false, inlet_reads("0.00"), inlet_reads("0.00")},
      {"FluidEnteringAt5C", {{32, "5"}}, false, inlet_reads("5.00"), inlet_reads("5.00")},
      {"FarFieldAt0CForAYear", {{1, "31536000"}, {2, "1"}, {33, "0"}}, false, far_field_reads("0.00"),
       far_field_reads("0.00")},
      {"FarFieldAt12CForAYear", {{1, "31536000"}, {2, "1"}, {32, "5"}}, false, far_field_reads("12.00"),
       far_field_reads("12.00")},
  };
  return cases;
}

class NumberTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(NumberTest, StopsOrRunsCleanly) {
  if (gshe_binary == nullptr) GTEST_SKIP() << "the program is not part of this build";
  const NumberCase& c = GetParam();
  for (const bool in_double : {false, true}) {
    SCOPED_TRACE(in_double ? "--precision double" : "--precision single");
    const Expected& expected = in_double ? c.double_run : c.single_run;
    Workdir w;
    for (const Record& r : c.records) w.set_record("input_gshe.txt", r.line, r.value);
    if (c.zero_load) w.write_lines("input_building_heat_loads.txt", std::vector<std::string>(8760, "0.0"));
    const Folder before = look_at_folder(w.dir());
    const RunOutcome o = run_gshe(w.dir(), {"--precision", in_double ? "double" : "single"});
    check_streams(o, expected.status, expected.message, {});
    check_inputs_kept(before, look_at_folder(w.dir()));
    check_numbers_clean(w);
    if (o.status == 0 && expected.check) expected.check(w);
  }
}

INSTANTIATE_TEST_SUITE_P(Extreme, NumberTest, ::testing::ValuesIn(number_cases()),
                         [](const ::testing::TestParamInfo<NumberCase>& info) {
                           std::string name = info.param.name;
                           std::erase(name, '.');
                           std::erase(name, '-');
                           return name;
                         });

}  // namespace
}  // namespace gshe
