// Batches as safe as a run alone, through the program's binary: a result file
// of one member that is a file of another member (its input, its loop file,
// its result) refuses that member before anything is emptied, and the other
// runs as alone; every member's results are emptied before the first member
// reads its inputs, so a batch killed then leaves no earlier run looking
// current; a batch down to its last member stops as that member's run alone.
#include <csignal>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "files/result_files.hpp"
#include "support/example_folder.hpp"
#include "support/result_bytes.hpp"
#include "support/run_gshe.hpp"

namespace gshe {
namespace {

namespace fs = std::filesystem;
using namespace test_support;

constexpr const char* run_time_record = "Computer run time = ";

// "positions.txt (channel 11)", as the program names a file.
std::string named(std::string_view name, int channel) {
  return std::string(name) + " (channel " + std::to_string(channel) + ")";
}
std::string named(const ResultFileEntry& e) { return named(e.name, e.channel); }

// Every file a member's run may touch, as it is now (links not followed).
std::map<std::string, Entry> files_of(const Workdir& w) {
  std::map<std::string, Entry> files;
  for (const Channel& c : inputs) files[c.name] = look_at(w.path(c.name));
  for (const ResultFileEntry& f : result_files) files[std::string(f.name)] = look_at(w.path(std::string(f.name)));
  files["loop.txt"] = look_at(w.path("loop.txt"));
  return files;
}

TEST(BatchSafety, AResultThatIsAnotherMembersFileRefusesItsMemberAlone) {
  const std::vector<std::string> heat_pump = {};
  const std::vector<std::string> prescribed = {"--loop", "inlet-temperature=loop.txt"};
  const std::string positions(result_id("positions").entry().name), dump(result_id("contour").entry().name),
      exiting(result_id("exiting").entry().name), cop(result_id("cop").entry().name);
  // A result file of one member (the refused one) replaced by a link to a
  // file of the other.
  const struct {
    const char* name;
    std::vector<std::string> options;
    bool a_refused;      // the link is in a's folder (else b's)
    std::string result;  // the result file replaced by the link
    std::string target;  // the other member's file it names
    bool symbolic;       // a symbolic link (else a hard one)
    std::string refusal;  // the line after "gshe: <folder>: ", up to " of the batch member <other folder>"
  } cases[] = {
      {"positions of b is a's parameter file", heat_pump, false, positions, "input_gshe.txt", false,
       "cannot open " + named(result_id("positions").entry()) + ": it is the same file as " + named("input_gshe.txt", 1)},
      {"a's dump is b's hourly loads", heat_pump, true, dump, "input_building_heat_loads.txt", true,
       "cannot open " + named(result_id("contour").entry()) + ": it is the same file as " +
           named("input_building_heat_loads.txt", 2)},
      {"a's exiting temperatures are b's loop file", prescribed, true, exiting, "loop.txt", false,
       "cannot open " + named(result_id("exiting").entry()) + ": it is the same file as " + named("loop.txt", 5)},
      {"b's COP file is a's", heat_pump, false, cop, cop, false,
       "cannot open " + named(result_id("cop").entry()) + ": it is the same file as " + named(result_id("cop").entry())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Workdir a, b;
    for (const Workdir* w : {&a, &b}) {
      w->write("loop.txt", "10\n12\n14\n");
      // An earlier run alone: the refused member's results must stay as it left them.
      ASSERT_EQ(run_gshe(w->dir(), c.options).status, 0);
    }
    const Workdir& sound = c.a_refused ? b : a;
    const Workdir& refused = c.a_refused ? a : b;
    const auto sound_alone = comparable_results(sound.dir());
    fs::remove(refused.path(c.result));
    if (c.symbolic) {
      fs::create_symlink(sound.path(c.target), refused.path(c.result));
    } else {
      fs::create_hard_link(sound.path(c.target), refused.path(c.result));
    }
    const auto refused_before = files_of(refused);
    const auto sound_before = files_of(sound);

    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"--batch", a.dir().string(), b.dir().string()});
    const RunOutcome o = run_gshe(a.dir(), args);
    EXPECT_EQ(o.status, 3);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "gshe: " + refused.dir().string() + ": " + c.refusal + " of the batch member " +
                         sound.dir().string() + "\ngshe: batch: 1 of 2 members failed\n");
    const auto refused_after = files_of(refused);
    for (const auto& [name, before] : refused_before)
      EXPECT_TRUE(before.same_content(refused_after.at(name))) << "refused member's " << name << " changed";
    const auto sound_after = files_of(sound);
    for (const Channel& in : inputs)
      EXPECT_TRUE(sound_before.at(in.name).same_content(sound_after.at(in.name))) << in.name << " changed";
    EXPECT_TRUE(sound_before.at("loop.txt").same_content(sound_after.at("loop.txt")));
    EXPECT_TRUE(comparable_results(sound.dir()) == sound_alone) << "the sound member's results differ from its run alone";
  }
}

// Bytes the process has read so far (all its files); -1 where /proc does not tell.
long long bytes_read(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  std::string key;
  long long value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return -1;
}

// The first member spends a while in reading its hourly loads (a long hole
// after the first value, which the reader skips as the line's description);
// the batch is killed there. The second member's earlier complete run must be
// gone by then: its files are empty (the dump file marked at its start, the
// earlier dumps after the mark), and no folder ends in a run-time record.
TEST(BatchSafety, KilledWhileTheFirstMemberReadsLeavesNoEarlierRunLookingComplete) {
  const Workdir slow, second;
  for (const Workdir* w : {&slow, &second}) ASSERT_EQ(run_gshe(w->dir()).status, 0);
  const std::vector<std::string> loads = slow.lines("input_building_heat_loads.txt");
  std::string tail = "\n";
  for (std::size_t k = 1; k < loads.size(); ++k) tail += loads[k] + "\n";
  constexpr long long hole = 256ll << 20;  // bytes: a few hundred ms of reading
  slow.write_sparse("input_building_heat_loads.txt", loads[0] + " ", hole, tail);
  const auto inputs_before = files_of(second);

  GsheProcess p(slow.dir(), {"--batch", slow.dir().string(), second.dir().string()});
  // Well inside the hole: every file small enough to precede it has been read.
  constexpr long long inside_the_hole = 16ll << 20;
  for (;;) {
    const long long n = bytes_read(p.pid());
    if (n < 0) GTEST_SKIP() << "/proc does not show what the program has read";
    if (n > inside_the_hole || p.ended()) break;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  ASSERT_FALSE(p.ended()) << "the batch ended before it was killed";
  p.signal(SIGKILL);
  EXPECT_EQ(p.wait().status, 128 + SIGKILL);

  for (const Channel& c : results) {
    const std::string text = read_file(second.path(c.name));
    EXPECT_EQ(this_runs_bytes(text), "") << "the second member's " << c.name << " kept its earlier run";
    if (c.key == "contour") {
      EXPECT_TRUE(text.starts_with(end_of_run_mark)) << "the dump file is not marked";
    }
  }
  for (const Workdir* w : {&slow, &second})
    EXPECT_EQ(read_file(w->path("positions.txt")).find(run_time_record), std::string::npos);
  const auto inputs_after = files_of(second);
  for (const Channel& in : inputs) EXPECT_TRUE(inputs_before.at(in.name).same_content(inputs_after.at(in.name)));
}

// A member left alone in the batch (here from the start) takes the plain
// solver: its step failure is the line of its run alone, and it leaves the
// same records.
TEST(BatchSafety, TheLastMemberLeftStopsAsItsRunAlone) {
  const Workdir alone, batch;
  for (const Workdir* w : {&alone, &batch}) w->set_record("input_gshe.txt", 18, "1e4");  // breaks down in step 1
  const std::vector<std::string> single = {"--precision", "single"};
  const RunOutcome own = run_gshe(alone.dir(), single);
  ASSERT_EQ(own.status, 3);
  ASSERT_EQ(own.err.rfind("gshe: ", 0), 0u);
  std::vector<std::string> args = single;
  args.insert(args.end(), {"--batch", batch.dir().string()});
  const RunOutcome o = run_gshe(batch.dir(), args);
  EXPECT_EQ(o.status, 3);
  EXPECT_EQ(o.err, "gshe: " + batch.dir().string() + ": " + own.err.substr(6) + "gshe: batch: 1 of 1 members failed\n");
  EXPECT_TRUE(comparable_results(batch.dir(), false) == comparable_results(alone.dir(), false));
}

}  // namespace
}  // namespace gshe
