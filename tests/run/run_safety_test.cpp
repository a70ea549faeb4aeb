// Run safety, by fault injection on the real binary: result files that are
// inputs or each other (hard and symbolic links), a link planted by another
// user, a read-only result, a second run in the folder, reruns over a longer
// and a shorter earlier run, stop signals and SIGKILL at several moments of a
// rerun over a longer earlier run, a file-size limit and a small disk filling
// at several levels. Each case checks the exit status, the one line on the
// error stream, that the inputs are byte-identical, that the result files
// hold this run's whole records alone (or, for a refused run, are as they
// were; for a killed run, the dump file written over the earlier one may go
// on after the end-of-run mark with the earlier run's bytes), and that no
// stopped folder ends with the run-time records that only a complete run
// writes.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "support/example_folder.hpp"
#include "support/run_gshe.hpp"
#include "support/temp_folder.hpp"

namespace gshe {
namespace {

namespace fs = std::filesystem;
using namespace test_support;  // the example folder, its checks, the program as a process

constexpr int nt = 1000;  // steps of a case: about 0.1 s, a dump file of 13.5 MB written 1 MiB at a time
constexpr std::int64_t reading_hole = 64ll << 20;  // bytes of a description that keeps the reader busy
constexpr int killed = 128 + SIGKILL;              // exit status of a killed run
constexpr std::uint64_t page = 4096;               // bytes, the small disk's block
constexpr const char* run_time_record = "Computer run time = ";

using Results = std::map<std::string, std::string>;  // content of each result file

Results results_in(const fs::path& dir) {
  Results r;
  for (const Channel& c : results) r[c.name] = read_file(dir / c.name);
  return r;
}

// A complete run of the example with `steps` steps and its ground at `earth` C.
Results complete_run(int steps, std::string_view earth) {
  Workdir w(std::to_string(steps));
  w.set_record("input_gshe.txt", 33, earth);
  const RunOutcome o = run_gshe(w.dir());
  if (o.status != 0) throw std::runtime_error("the complete run failed: " + o.err);
  return results_in(w.dir());
}

// What every case's run writes when nothing stops it.
const Results& reference() {
  static const Results r = complete_run(nt, "12.0");
  return r;
}

// An earlier complete run of another case (more steps, a warmer ground),
// whose result files a case's folder holds before its run: a file that
// keeps any of its bytes does not read as this run's.
const Results& earlier() {
  static const Results r = complete_run(nt + 300, "13.0");
  return r;
}

// The same with fewer steps than a case's run.
const Results& shorter_earlier() {
  static const Results r = complete_run(nt - 300, "13.0");
  return r;
}

std::size_t records(const std::string& text) { return split_lines(text).size(); }

// ------------------------------------------------------------ the scene

// The folders of a case: the run folder (the example copied, with the
// earlier run's results), a folder elsewhere for link targets, and, for the
// small-disk cases, a tmpfs mounted in the run folder that the run uses.
struct Scene {
  Workdir work{std::to_string(nt)};
  TempFolder elsewhere{"elsewhere"};
  std::vector<fs::path> watched;  // files outside the run folder that must stay as they were
  fs::path run_dir = work.dir();
  bool mounted = false;

  Scene() {
    for (const auto& [name, text] : earlier()) work.write(name, text);
  }
  ~Scene() {
    if (mounted) ::umount2(run_dir.c_str(), MNT_DETACH);
  }
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  fs::path path(const std::string& name) const { return run_dir / name; }
};

using Spoil = std::function<std::string(Scene&)>;  // prepares the scene; returns a reason to skip, or ""

std::string nothing(Scene&) { return ""; }

// The first hourly load followed by a long description: the reader skips
// it, so the run stays a while in reading its inputs.
std::string slow_reading(Scene& s) {
  const std::vector<std::string> ls = s.work.lines("input_building_heat_loads.txt");
  std::string tail = "\n";
  for (std::size_t k = 1; k < ls.size(); ++k) tail += ls[k] + "\n";
  s.work.write_sparse("input_building_heat_loads.txt", ls[0] + " ", reading_hole, tail);
  return "";
}

std::string hard_link(Scene& s, const std::string& result, const std::string& target) {
  fs::remove(s.path(result));
  fs::create_hard_link(s.path(target), s.path(result));
  return "";
}

std::string own_link(Scene& s, const std::string& result, const fs::path& target) {
  fs::remove(s.path(result));
  fs::create_symlink(target, s.path(result));
  return "";
}

// A link planted in the folder by another user (nobody, uid 65534), to a
// file of the user's own elsewhere.
std::string other_users_link(Scene& s) {
  if (::geteuid() != 0) return "planting a link owned by another user needs root";
  const fs::path victim = s.elsewhere.path("own_work.txt");
  test_support::write_file(victim, "a file of the user running the program\n");
  s.watched.push_back(victim);
  own_link(s, "positions.txt", victim);
  if (::lchown(s.path("positions.txt").c_str(), 65534, 65534) != 0) return "lchown failed";
  return "";
}

// A link of the user's own to a file on another disk, which holds the
// earlier run's dumps: followed, and written over.
std::string dump_elsewhere(Scene& s) {
  s.elsewhere.write("dump.txt", earlier().at("temp_contour_plots.txt"));
  return own_link(s, "temp_contour_plots.txt", s.elsewhere.path("dump.txt"));
}

// The earlier run's dump file has a second name elsewhere: the run writes the one file.
std::string dump_hard_linked(Scene& s) {
  fs::create_hard_link(s.path("temp_contour_plots.txt"), s.elsewhere.path("kept.txt"));
  return "";
}

std::string shorter_earlier_run(Scene& s) {
  for (const auto& [name, text] : shorter_earlier()) s.work.write(name, text);
  return "";
}

std::string read_only_positions(Scene& s) {
  return ::chmod(s.path("positions.txt").c_str(), 0444) == 0 ? "" : "chmod failed";
}

// The room a small disk leaves for the result files.
enum class Room {
  first_dump_write,   // part of the dump file's first 1 MiB
  later_dump_write,   // five of its 1 MiB writes and part of the sixth
  closing_probes,     // all but half of the probe file, whose last records go at the close
  closing_positions,  // all but positions.txt, which is written last, with the run-time records
};

std::uint64_t pages(std::uint64_t bytes) { return (bytes + page - 1) / page; }

// Mounts a tmpfs in the run folder with room for the inputs and `room` of
// the results, counted in the pages of the complete run's files, and runs
// there. There is no room for an earlier run: the disk starts empty.
std::string small_disk(Scene& s, Room room) {
  std::uint64_t input_pages = 0;
  for (const Channel& c : inputs) input_pages += pages(fs::file_size(s.work.path(c.name)));
  std::uint64_t all_but_positions = 0;
  for (const Channel& c : results) {
    if (c.key != "positions") all_but_positions += pages(reference().at(c.name).size());
  }
  std::uint64_t result_pages = 0;
  switch (room) {
    case Room::first_dump_write: result_pages = 64; break;
    case Room::later_dump_write: result_pages = 5 * 256 + 64; break;
    case Room::closing_probes:
      result_pages = all_but_positions - pages(reference().at("temp_line_plots.txt").size()) / 2;
      break;
    case Room::closing_positions: result_pages = all_but_positions; break;
  }
  const fs::path disk = s.work.path("disk");
  fs::create_directory(disk);
  const std::string options = "size=" + std::to_string((input_pages + result_pages) * page);
  if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, options.c_str()) != 0) {
    return std::string("cannot mount a tmpfs (") + std::strerror(errno) + "): a small disk needs root";
  }
  s.mounted = true;
  s.run_dir = disk;
  for (const Channel& c : inputs) fs::copy_file(s.work.path(c.name), disk / c.name);
  return "";
}

// ------------------------------------------------------------ the table

// How the run goes.
enum class Act {
  run,         // runs to its end
  signal,      // gets `signal` once it has reached `moment`
  second_run,  // a second run starts in the folder while this one reads its inputs; the second is checked
  file_limit,  // runs under a file-size limit (ulimit -f) of `bytes`
};

// Moments of a run, as the folder shows them. Each comes after the program
// has emptied the earlier run's files (and marked the dump file's start),
// which it does once it is ready for the stop signals.
enum class Moment {
  reading,   // every result file emptied or marked: the files are open, the inputs being read
  stepping,  // the first 1 MiB of dumps has reached the file
  late,      // half the dump file is written
};

// What the result files hold after the run.
enum class Left {
  as_before,  // refused while opening: every file as it was, here and elsewhere
  complete,   // this run whole: every result file as the reference, through a user's own link too
  stopped,    // this run's whole records up to the stop, without the run-time records
  killed,     // this run's bytes up to the kill (the last record may be cut), without the run-time records
};

struct SafetyCase {
  std::string name;
  Spoil spoil;
  Act act;
  int signal;                        // Act::signal: the signal sent
  Moment moment;                     // Act::signal: when it is sent
  long long bytes;                   // Act::file_limit: the limit
  int status;                        // expected exit status
  std::vector<std::string> message;  // parts the one line must hold
  Left left;
};

void PrintTo(const SafetyCase& c, std::ostream* os) { *os << c.name; }

// "cannot open R (channel n): it is the same file as F (channel m)"
std::vector<std::string> same_file(const Channel& result, const Channel& file) {
  return {"cannot open " + result.name + " (channel " + std::to_string(result.number) + "): it is the same file as " +
          file.name + " (channel " + std::to_string(file.number) + ")"};
}

const Channel& result(std::string_view key) {
  for (const Channel& c : results) {
    if (c.key == key) return c;
  }
  throw std::invalid_argument("no result file " + std::string(key));
}

std::vector<SafetyCase> safety_cases() {
  std::vector<SafetyCase> cases;
  const auto refused = [&](std::string name, Spoil spoil, std::vector<std::string> message) {
    cases.push_back({name, spoil, Act::run, 0, {}, 0, 3, std::move(message), Left::as_before});
  };
  // Each kind of result file as a hard link and as a link of the user's own
  // to an input.
  const struct {
    const char* key;
    const char* label;
    int input;  // channel of the input it is made to be
    const char* input_label;
  } onto_inputs[] = {
      {"positions", "Positions", 1, "ParameterFile"}, {"contour", "Dump", 2, "LoadFile"},
      {"probes", "Probes", 3, "HumidityFile"},        {"exiting", "Exiting", 4, "DryBulbFile"},
      {"cop", "Cop", 4, "DryBulbFile"},               {"energy", "Energy", 2, "LoadFile"},
  };
  for (const auto& o : onto_inputs) {
    const std::string out = result(o.key).name;
    const std::string in = inputs.at(std::size_t(o.input - 1)).name;
    const std::vector<std::string> message = same_file(result(o.key), inputs.at(std::size_t(o.input - 1)));
    refused(std::string(o.label) + "HardLinkTo" + o.input_label, [=](Scene& s) { return hard_link(s, out, in); },
            message);
    refused(std::string(o.label) + "LinkTo" + o.input_label, [=](Scene& s) { return own_link(s, out, in); }, message);
  }
  // Two results on one file: the later one in the open order is refused.
  refused("CopHardLinkToExitingFile", [](Scene& s) { return hard_link(s, "hourly_cop.txt", "exiting_fluid_temp.txt"); },
          same_file(result("cop"), result("exiting")));
  refused("EnergyLinkToProbeFile", [](Scene& s) { return own_link(s, "total_pipe_energy.txt", "temp_line_plots.txt"); },
          same_file(result("probes"), result("energy")));
  refused("LinkOfAnotherUser", other_users_link,
          {"cannot open positions.txt (channel 11): a symbolic link owned by another user (uid 65534)"});
  // Root may write it, but no permission bit allows anyone to.
  refused("ReadOnlyPositionsFile", read_only_positions,
          {"cannot open positions.txt (channel 11): ", ::geteuid() == 0 ? "read-only (mode 0444)" : "Permission denied"});
  cases.push_back({"OwnLinkToAnotherDisk", dump_elsewhere, Act::run, 0, {}, 0, 0, {}, Left::complete});
  cases.push_back({"DumpHardLinkedElsewhere", dump_hard_linked, Act::run, 0, {}, 0, 0, {}, Left::complete});
  cases.push_back({"RerunOverALongerRun", nothing, Act::run, 0, {}, 0, 0, {}, Left::complete});
  cases.push_back({"RerunOverAShorterRun", shorter_earlier_run, Act::run, 0, {}, 0, 0, {}, Left::complete});
  cases.push_back({"SecondRunInTheFolder", slow_reading, Act::second_run, 0, {}, 0, 3,
                   {"another run holds the folder ", ": one run at a time in a folder"}, Left::complete});

  // Signals at three moments of a rerun over the earlier run.
  const struct {
    int signal;
    const char* name;
  } signals[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}, {SIGKILL, "SIGKILL"}};
  const struct {
    Moment moment;
    const char* name;
  } moments[] = {{Moment::reading, "WhileReading"}, {Moment::stepping, "WhileStepping"}, {Moment::late, "Late"}};
  for (const auto& sig : signals) {
    for (const auto& m : moments) {
      const std::string name = std::string(sig.name) + m.name;
      const Spoil spoil = m.moment == Moment::reading ? slow_reading : nothing;
      if (sig.signal == SIGKILL) {
        cases.push_back({name, spoil, Act::signal, sig.signal, m.moment, 0, killed, {}, Left::killed});
        continue;
      }
      const std::string when = m.moment == Moment::reading ? " before the first step" : " after step ";
      cases.push_back({name, spoil, Act::signal, sig.signal, m.moment, 0, 3, {"stopped by " + std::string(sig.name) + when},
                       Left::stopped});
    }
  }

  // Files that cannot grow: a size limit, a disk that fills at four levels.
  const std::string dump_failed = "write to temp_contour_plots.txt (channel 12) failed: ";
  cases.push_back({"FileSizeLimit", nothing, Act::file_limit, 0, {}, 3 << 19, 3,
                   {dump_failed + std::strerror(EFBIG)}, Left::stopped});
  const std::string full = std::strerror(ENOSPC);
  cases.push_back({"DiskFullAtFirstDumpWrite", [](Scene& s) { return small_disk(s, Room::first_dump_write); },
                   Act::run, 0, {}, 0, 3, {dump_failed + full}, Left::stopped});
  cases.push_back({"DiskFullAtLaterDumpWrite", [](Scene& s) { return small_disk(s, Room::later_dump_write); },
                   Act::run, 0, {}, 0, 3, {dump_failed + full}, Left::stopped});
  cases.push_back({"DiskFullClosingProbeFile", [](Scene& s) { return small_disk(s, Room::closing_probes); },
                   Act::run, 0, {}, 0, 3, {"write to temp_line_plots.txt (channel 24) failed: " + full},
                   Left::stopped});
  cases.push_back({"DiskFullClosingPositions", [](Scene& s) { return small_disk(s, Room::closing_positions); },
                   Act::run, 0, {}, 0, 3, {"write to positions.txt (channel 11) failed: " + full}, Left::stopped});
  return cases;
}

// ------------------------------------------------------------ the checks

// The `n` bytes of a file at byte `at` (fewer where it ends; none if it cannot be read).
std::string bytes_at(const fs::path& p, std::uint64_t at, std::size_t n) {
  std::string text(n, '\0');
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  const ssize_t got = fd < 0 ? 0 : ::pread(fd, text.data(), n, off_t(at));
  if (fd >= 0) ::close(fd);
  text.resize(got > 0 ? std::size_t(got) : 0);
  return text;
}

// Waits until the run in dir has reached the moment; false if it ended first.
// The dump file is written over the earlier run's: its size tells nothing, its
// bytes do.
bool reach(GsheProcess& p, const fs::path& dir, Moment moment) {
  const std::string& dump = reference().at("temp_contour_plots.txt");
  constexpr std::size_t window = 4096;  // bytes: several rows of temperatures, which differ between the runs
  const std::uint64_t half_dump = dump.size() / 2;
  const fs::path dump_file = dir / result("contour").name;
  const auto size = [&](const Channel& c) {
    std::error_code ec;
    const std::uintmax_t n = fs::file_size(dir / c.name, ec);
    return ec ? std::uintmax_t(-1) : n;
  };
  for (;;) {
    // positions.txt and the exiting temperatures stay empty from when the
    // program empties them until it closes the files; while it reads the
    // inputs, every other file is, and the dump file starts with the mark.
    const bool emptied = size(result("positions")) == 0 && size(result("exiting")) == 0;
    const std::string first = bytes_at(dump_file, 0, 1);
    if (emptied && moment == Moment::reading && first == end_of_run_mark.substr(0, 1) &&
        std::all_of(results.begin(), results.end(), [&](const Channel& c) { return c.key == "contour" || size(c) == 0; }))
      return true;
    if (emptied && moment == Moment::stepping && first == dump.substr(0, 1)) return true;
    if (emptied && moment == Moment::late &&
        bytes_at(dump_file, half_dump - window, window) == dump.substr(half_dump - window, window))
      return true;
    if (p.ended()) return false;
    ::usleep(50);
  }
}

// The result files hold this run's bytes alone, as far as they go: each is
// the start of the reference's (positions.txt after its run header), never
// with the run-time records; with `whole`, each ends after a whole record.
// Without `whole` (a killed run) the dump file may go on after this run's
// whole records with a record that starts with the end-of-run mark: what
// follows does not read as this run's.
void check_this_run_only(const Results& got, bool whole) {
  for (const Channel& c : results) {
    SCOPED_TRACE(c.name);
    const std::string& text = got.at(c.name);
    std::string_view mine = this_runs_bytes(text);
    if (mine.size() < text.size()) {
      EXPECT_FALSE(whole) << "a stopped run leaves the end-of-run mark";
      EXPECT_EQ(c.key, "contour") << "only the dump file is written over in place";
      EXPECT_TRUE(mine.empty() || mine.ends_with("\r\n")) << "the mark follows a record that is not whole";
      // After the mark's first byte come, where the kill stopped a write, the
      // bytes it had written, then the rest of the mark and the earlier bytes.
      EXPECT_EQ(text.size(), earlier().at(c.name).size()) << "the file is the earlier one's size until the close";
    }
    std::string_view full = reference().at(c.name);
    if (c.key == "positions") {
      EXPECT_EQ(text.find(run_time_record), std::string::npos) << "a stopped run passes for a complete one";
      // The run header (" Date: CCYYMMDD    Time of day: hhmmss.sss") is this run's own.
      const std::size_t header = full.find("\r\n") + 2;
      const std::size_t shown = std::min(mine.size(), header);
      EXPECT_EQ(mine.substr(0, std::min<std::size_t>(shown, 7)), full.substr(0, std::min<std::size_t>(shown, 7)));
      mine.remove_prefix(shown);
      full.remove_prefix(shown);
    }
    EXPECT_LE(mine.size(), full.size()) << "longer than a complete run's";
    EXPECT_TRUE(full.substr(0, mine.size()) == mine) << "bytes that are not this run's";
    if (whole) {
      EXPECT_TRUE(text.empty() || text.ends_with("\r\n")) << "ends inside a record";
    }
  }
}

// After "stopped by ... after step N", every file holds the records of
// steps 1 to N; "before the first step", only the run header.
void check_stop_records(const Results& got, const std::string& message) {
  const std::size_t after = message.find(" after step ");
  const bool before_first = message.find(" before the first step") != std::string::npos;
  if (after == std::string::npos && !before_first) return;  // a failed write: the files stop where they could
  const std::size_t step = before_first ? 0 : std::stoul(message.substr(after + 12));
  const std::size_t dump_rows = records(reference().at("temp_contour_plots.txt")) / (nt + 1);
  EXPECT_LE(step, std::size_t(nt));
  if (before_first) {
    EXPECT_EQ(records(got.at("positions.txt")), 1u) << "the run header alone";
  } else {
    EXPECT_EQ(records(got.at("positions.txt")), records(reference().at("positions.txt")) - 2);
  }
  const std::size_t per_step = before_first ? 0 : step;
  EXPECT_EQ(records(got.at("exiting_fluid_temp.txt")), per_step);
  EXPECT_EQ(records(got.at("hourly_cop.txt")), per_step);
  EXPECT_EQ(records(got.at("total_pipe_energy.txt")), per_step);
  EXPECT_EQ(records(got.at("temp_line_plots.txt")), before_first ? 0 : 5 + step);
  EXPECT_EQ(records(got.at("temp_contour_plots.txt")), before_first ? 0 : (step + 1) * dump_rows);
}

class RunSafetyTest : public ::testing::TestWithParam<SafetyCase> {};

TEST_P(RunSafetyTest, NeverDamagesInputsNorPassesForACompleteRun) {
  if (gshe_binary == nullptr) GTEST_SKIP() << "the program is not part of this build";
  const SafetyCase& c = GetParam();
  reference();  // run before the case: the moments of a run are told apart by its sizes
  Scene s;
  const std::string skip = c.spoil(s);
  if (!skip.empty()) GTEST_SKIP() << skip;
  const Folder before = look_at_folder(s.run_dir);
  std::vector<Entry> watched_before;
  for (const fs::path& p : s.watched) watched_before.push_back(look_at(p));

  RunOutcome o;
  switch (c.act) {
    case Act::run: o = run_gshe(s.run_dir); break;
    case Act::file_limit: o = GsheProcess(s.run_dir, {}, Launch{c.bytes}).wait(); break;
    case Act::signal: {
      GsheProcess p(s.run_dir);
      ASSERT_TRUE(reach(p, s.run_dir, c.moment)) << "the run ended before the moment of the signal";
      p.signal(c.signal);
      o = p.wait();
      break;
    }
    case Act::second_run: {
      GsheProcess first(s.run_dir);
      ASSERT_TRUE(reach(first, s.run_dir, Moment::reading)) << "the first run ended before the second started";
      o = run_gshe(s.run_dir, {}, std::chrono::seconds(10));
      const RunOutcome first_outcome = first.wait();
      EXPECT_EQ(first_outcome.status, 0) << first_outcome.err;
      EXPECT_EQ(first_outcome.err, "");
      EXPECT_NE(o.err.find(fs::canonical(s.run_dir).string()), std::string::npos) << "the folder is named: " << o.err;
      break;
    }
  }
  const Folder after = look_at_folder(s.run_dir);

  if (c.status == killed) {
    EXPECT_EQ(o.status, killed);
    EXPECT_EQ(o.out + o.err, "");
  } else {
    check_streams(o, c.status, c.message, {});
  }
  check_inputs_kept(before, after);
  for (std::size_t k = 0; k < s.watched.size(); ++k) {
    EXPECT_TRUE(watched_before[k].same_content(look_at(s.watched[k]))) << s.watched[k] << " was changed";
  }
  const Results got = results_in(s.run_dir);
  switch (c.left) {
    case Left::as_before:
      EXPECT_EQ(before.names, after.names) << "files created or removed";
      for (const Channel& r : results) {
        EXPECT_TRUE(before.files.at(r.name).same_content(after.files.at(r.name)))
            << r.name << ": " << before.files.at(r.name).describe() << " became " << after.files.at(r.name).describe();
      }
      break;
    case Left::complete:
      for (const Channel& r : results) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(before.files.at(r.name).kind == Entry::Kind::symlink,
                  after.files.at(r.name).kind == Entry::Kind::symlink);
        if (r.key == "positions") {  // all but the run header and the run time, which are this run's own
          const std::vector<std::string> mine = split_lines(got.at(r.name));
          const std::vector<std::string> full = split_lines(reference().at(r.name));
          ASSERT_EQ(mine.size(), full.size());
          EXPECT_TRUE(std::equal(mine.begin() + 1, mine.end() - 1, full.begin() + 1));
          EXPECT_EQ(mine.back().find(run_time_record), 1u);
        } else {
          EXPECT_TRUE(got.at(r.name) == reference().at(r.name)) << "not the complete run's";
        }
      }
      break;
    case Left::stopped:
      check_this_run_only(got, true);
      check_stop_records(got, o.err);
      break;
    case Left::killed: check_this_run_only(got, false); break;
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, RunSafetyTest, ::testing::ValuesIn(safety_cases()),
                         [](const ::testing::TestParamInfo<SafetyCase>& info) { return info.param.name; });

}  // namespace
}  // namespace gshe
