// The dump writer's thread: whatever the ring's size and however slow the
// sink, the dumps come out as the step loop would write them itself; a
// failing sink stops the loop once, with the sink's own error, and writes
// nothing after it; the dumps handed over before a stop are all written; the
// thread takes none of the run's signals. Then whole runs, alone and as a
// batch, with a ring of one slot against the program's own run.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/error.hpp"
#include "common/field.hpp"
#include "common/record_sink.hpp"
#include "output/writers.hpp"
#include "run/dump_writer.hpp"
#include "run/run.hpp"
#include "support/example_folder.hpp"
#include "support/result_bytes.hpp"
#include "support/run_gshe.hpp"

namespace gshe {
namespace {

namespace fs = std::filesystem;

constexpr int nz = 7, nr = 5;  // a small grid: a dump of 4 + 5 records
constexpr int dump_records = 4 + nr;
const char* const disk_full = "write to temp_contour_plots.txt (channel 12) failed: No space left on device";

// A sink that keeps the records, may take its time over each and may fail at
// one of them (counted from 1) as a full disk does; it notes the thread it
// is called on and that thread's signal mask.
class TestSink : public RecordSink {
 public:
  explicit TestSink(std::chrono::microseconds delay = {}, int fail_at = 0) : delay_(delay), fail_at_(fail_at) {}
  void record(std::string_view chars) override {
    ++calls;
    if (calls == 1) {
      thread = std::this_thread::get_id();
      pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    }
    if (delay_.count() > 0) std::this_thread::sleep_for(delay_);
    if (calls == fail_at_) throw RunError(disk_full);
    kept.record(chars);
  }
  StringSink kept;
  int calls = 0;
  std::thread::id thread;
  sigset_t mask{};

 private:
  std::chrono::microseconds delay_;
  int fail_at_;
};

Line positions(int n, real step) {
  Line l(n);
  for (int k = 1; k <= n; ++k) l(k) = step * real(k);
  return l;
}
const Line z = positions(nz, real(1.5));
const Line r = positions(nr, real(0.0125));

// The field of dump k: every value its own, changing from dump to dump.
Field field_of(int k) {
  Field f(nz, nr);
  for (int j = 1; j <= nr; ++j)
    for (int i = 1; i <= nz; ++i) f(i, j) = real(10) + real(0.37) * real(k) + real(0.11) * real(i) - real(0.05) * real(j);
  return f;
}
real time_of(int k) { return real(k) * real(0.5); }

// What the step loop writes itself: dumps 0 to n - 1 in order.
std::string written_in_the_loop(int n) {
  StringSink sink;
  for (int k = 0; k < n; ++k) write_field_dump(sink, nz, nr, time_of(k), z, r, field_of(k));
  return sink.text;
}

TEST(DumpWriter, AnyRingAndSinkSpeedGiveTheLoopsBytes) {
  using std::chrono::microseconds;
  const struct {
    int slots;
    microseconds delay;  // per record
    bool fills;          // the ring must have filled
  } cases[] = {
      {1, microseconds(200), true}, {2, microseconds(200), true}, {3, microseconds(0), false},
      {8, microseconds(50), true},  {256, microseconds(0), false},
  };
  constexpr int dumps = 40;
  const std::string expected = written_in_the_loop(dumps);
  for (const auto& c : cases) {
    SCOPED_TRACE("slots " + std::to_string(c.slots));
    TestSink sink(c.delay);
    {
      DumpWriter writer(sink, nz, nr, z, r, c.slots);
      ASSERT_TRUE(writer.threaded());
      for (int k = 0; k < dumps; ++k) writer.hand_over(time_of(k), field_of(k));
      writer.drain();
      EXPECT_EQ(sink.kept.text, expected);  // all in the sink once drained
      if (c.fills) {
        EXPECT_GT(writer.full_waits(), 0);
      }
      EXPECT_LE(writer.slots_used(), c.slots);
    }
    EXPECT_NE(sink.thread, std::this_thread::get_id());
    EXPECT_EQ(sink.kept.text, expected);
  }
}

// The loop of a run (Simulation): at each step the dump handed over when
// one is due (every `every` steps), else the writer checked; after the last
// step a drain. Returns the error that stopped it and the dumps handed over.
struct LoopEnd {
  std::optional<std::string> error;
  int handed_over = 0;
};
LoopEnd run_loop(DumpWriter& writer, int steps, int every) {
  LoopEnd end;
  try {
    for (int step = 0; step < steps; ++step) {
      if (step % every == 0) {
        const int k = end.handed_over;
        writer.hand_over(time_of(k), field_of(k));
        ++end.handed_over;
      } else {
        writer.check();
      }
    }
    writer.drain();
  } catch (const RunError& e) {
    end.error = e.what();
  }
  return end;
}

// A disk that fills inside dump 3, or inside the last dump, which only the
// drain can report: the loop stops with the sink's message, the sink is
// never called again, and what it took is whole dumps and part of the one it
// failed in, the loop's own bytes.
TEST(DumpWriter, FailingSinkStopsTheLoopOnceWithItsError) {
  constexpr int dumps = 30, slots = 4;
  const std::string all = written_in_the_loop(dumps);
  const struct {
    int failing_dump;  // from 0
    int every;         // steps from one dump to the next
    std::chrono::microseconds delay;
  } cases[] = {
      {3, 1, std::chrono::microseconds(0)},
      {3, 1, std::chrono::microseconds(100)},
      {3, 3, std::chrono::microseconds(100)},  // the steps between dumps check the writer
      {dumps - 1, 1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("failing in dump " + std::to_string(c.failing_dump) + ", a dump every " + std::to_string(c.every));
    const int fail_at = c.failing_dump * dump_records + 3;  // its time record
    TestSink sink(c.delay, fail_at);
    {
      DumpWriter writer(sink, nz, nr, z, r, slots);
      const LoopEnd end = run_loop(writer, dumps * c.every, c.every);
      ASSERT_TRUE(end.error.has_value()) << "the failure was lost";
      EXPECT_EQ(*end.error, disk_full);
      // The loop learns of it within a ring of dumps: it does not run to its end.
      if (c.failing_dump < dumps - 1) {
        EXPECT_LE(end.handed_over, c.failing_dump + slots + 1);
      }
      EXPECT_THROW(writer.check(), RunError);  // still failed: nothing handed over later is dropped unseen
    }
    EXPECT_EQ(sink.calls, fail_at) << "the sink was called after it failed";
    EXPECT_EQ(sink.kept.text, all.substr(0, sink.kept.text.size()));
    // the dumps before the failing one, and its two blank records
    const std::size_t blank_records = all.find("\r\n", all.find("\r\n") + 2) + 2;
    EXPECT_EQ(sink.kept.text.size(), written_in_the_loop(c.failing_dump).size() + blank_records);
  }
}

// A run stopped by a signal or by another file destroys the writer without a
// drain: every dump handed over is still written.
TEST(DumpWriter, DestroyedUndrainedWritesEveryDumpHandedOver) {
  TestSink sink(std::chrono::microseconds(100));
  {
    DumpWriter writer(sink, nz, nr, z, r, 4);
    for (int k = 0; k < 10; ++k) writer.hand_over(time_of(k), field_of(k));
  }
  EXPECT_EQ(sink.kept.text, written_in_the_loop(10));
}

// The stop signals and the ignored ones reach the main thread alone; the
// thread that starts the writer keeps its own mask.
TEST(DumpWriter, ThreadBlocksTheRunsSignals) {
  sigset_t before, after;
  pthread_sigmask(SIG_SETMASK, nullptr, &before);
  TestSink sink;
  {
    DumpWriter writer(sink, nz, nr, z, r, 2);
    pthread_sigmask(SIG_SETMASK, nullptr, &after);
    writer.hand_over(time_of(0), field_of(0));
    writer.drain();
  }
  for (const int s : {SIGTERM, SIGINT, SIGHUP, SIGXFSZ, SIGPIPE}) {
    EXPECT_EQ(sigismember(&sink.mask, s), 1) << "signal " << s << " reaches the writer";
    EXPECT_EQ(sigismember(&after, s), sigismember(&before, s)) << "signal " << s;
  }
}

TEST(DumpWriter, RingSlotsFitTheirBytes) {
  const std::size_t real_bytes = sizeof(real);
  const struct {
    int nz, nr, most, slots;
  } cases[] = {
      {32, 52, dump_ring_most_slots, dump_ring_most_slots},  // the bundled example: 6.5 kB a field in single
      {1024, int(dump_ring_bytes / (1024 * real_bytes) / 16), dump_ring_most_slots, 16},
      {4096, 4096, dump_ring_most_slots, 2},  // a field beyond the ring's bytes: still two
      {32, 52, 1, 1},
      {32, 52, 3, 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dump_ring_slots(c.nz, c.nr, c.most), c.slots) << c.nz << " x " << c.nr << ", at most " << c.most;
  }
}

// Whole runs with a ring of one slot, the writer behind the loop at nearly
// every dump: alone and as members of a batch, their files are the program's.
TEST(DumpWriter, RunsWithATinyRingWriteTheProgramsBytes) {
  if (test_support::gshe_binary == nullptr) GTEST_SKIP() << "the program is not part of this build";
  // 201 dumps of 12 kB: the dump file's buffer is written out on the writer's thread
  test_support::Workdir program("200"), alone("200"), first("200"), second("200");
  second.set_record("input_gshe.txt", 33, "14.5");
  test_support::Workdir second_by_program("200");
  second_by_program.set_record("input_gshe.txt", 33, "14.5");
  ASSERT_EQ(test_support::run_gshe(program.dir()).status, 0);
  ASSERT_EQ(test_support::run_gshe(second_by_program.dir()).status, 0);

  RunOptions tiny;
  tiny.dump_ring_slots = 1;
  ASSERT_EQ(run(alone.dir().string(), tiny), 0);
  const std::vector<std::string> folders = {first.dir().string(), second.dir().string()};
  ASSERT_EQ(run_batch(folders, tiny), 0);

  const auto expected = test_support::comparable_results(program.dir());
  EXPECT_TRUE(test_support::comparable_results(alone.dir()) == expected);
  EXPECT_TRUE(test_support::comparable_results(first.dir()) == expected);
  EXPECT_TRUE(test_support::comparable_results(second.dir()) == test_support::comparable_results(second_by_program.dir()));
}

}  // namespace
}  // namespace gshe
