#include "files/file_set.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "support/example_folder.hpp"
#include "support/temp_folder.hpp"

namespace gshe {
namespace {

// The inputs of a prescribed loop's run: the parameter file and the loop file.
InputSelection prescribed_loop_inputs(const std::string& loop_file) {
  InputSelection inputs;
  inputs.read[input_row("parameters")] = true;
  inputs.read[input_row("loop")] = true;
  inputs.loop_file = loop_file;
  return inputs;
}

namespace fs = std::filesystem;

struct Named {
  const char* name;
  int channel;
};

constexpr Named inputs[] = {{"input_gshe.txt", 1},
                            {"input_building_heat_loads.txt", 2},
                            {"insidehumidity.txt", 3},
                            {"insidedrybulb.txt", 4}};
constexpr ResultId positions = result_id("positions");
constexpr ResultId contour = result_id("contour");
constexpr ResultId probes = result_id("probes");
constexpr ResultId exiting = result_id("exiting");
constexpr ResultId cop = result_id("cop");
constexpr ResultId energy = result_id("energy");

std::string name_of(ResultId id) { return std::string(id.entry().name); }

// Every result file, those written only on request included.
const ResultSelection every_file = [] {
  ResultSelection selection{};
  selection.fill(true);
  return selection;
}();

// Each input holds its own channel number, so a mixed-up descriptor shows.
std::string input_text(int channel) { return "  " + std::to_string(channel) + ".5\r\n7\n"; }

int open_descriptors() {
  return static_cast<int>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator{}));
}

// The records of a text of CR LF records, without their line ends.
std::vector<std::string> split_records(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find("\r\n", start);
    out.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return out;
}

// The message of the RunError that body throws, or "" if it throws nothing.
template <class Body>
std::string run_error(Body body) {
  try {
    body();
  } catch (const RunError& e) {
    return e.what();
  }
  return "";
}

// The process's file size limit for a test: SIGXFSZ ignored while it lasts
// (the program ignores it too), and the limit and the signal restored at the
// end. lower() sets a limit, lift() takes it away again.
class FileSizeLimit {
 public:
  FileSizeLimit() : old_handler_(std::signal(SIGXFSZ, SIG_IGN)) { ok_ = getrlimit(RLIMIT_FSIZE, &saved_) == 0; }
  ~FileSizeLimit() {
    lift();
    std::signal(SIGXFSZ, old_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  // Why the limit cannot be set here, or "".
  std::string unavailable() const {
    if (!ok_) return "getrlimit failed";
    if (saved_.rlim_max != RLIM_INFINITY && saved_.rlim_max < 20000) return "file size already limited";
    return "";
  }
  bool lower(rlim_t bytes) {
    rlimit small = saved_;
    small.rlim_cur = bytes;
    return setrlimit(RLIMIT_FSIZE, &small) == 0;
  }
  void lift() { (void)setrlimit(RLIMIT_FSIZE, &saved_); }

 private:
  void (*old_handler_)(int);
  rlimit saved_{};
  bool ok_ = false;
};

// A fresh working directory holding the four inputs, removed afterwards.
class FileSetTest : public ::testing::Test {
 protected:
  void SetUp() override { make_inputs(); }

  void make_inputs() {
    for (const Named& in : inputs) put(in.name, input_text(in.channel));
  }
  std::string path(const std::string& name) const { return folder_.path(name).string(); }
  void put(const std::string& name, const std::string& text) { folder_.write(name, text); }
  std::string get(const std::string& name) const { return folder_.read(name); }
  bool exists(const std::string& name) const { return fs::exists(fs::symlink_status(path(name))); }

  test_support::TempFolder folder_{"files"};
  const fs::path dir_ = folder_.path();
};

TEST_F(FileSetTest, MissingInputStopsBeforeAnyResultIsTouched) {
  const std::string earlier = " Date: 20000101    Time of day: 000000.000\r\nold grid\r\n";
  for (const Named& missing : inputs) {
    SCOPED_TRACE(missing.name);
    make_inputs();
    fs::remove(path(missing.name));
    put(name_of(positions), earlier);
    const int before = open_descriptors();

    FileSet files(dir_.string());
    EXPECT_EQ(run_error([&] { files.open_files(); }), std::string("cannot open ") + missing.name + " (channel " +
                                                          std::to_string(missing.channel) +
                                                          "): No such file or directory");
    EXPECT_EQ(open_descriptors(), before) << "the inputs opened before the failure stay open";
    EXPECT_EQ(get(name_of(positions)), earlier);
    for (const ResultFileEntry& out : result_files) {
      if (out.name != positions.entry().name) {
        EXPECT_FALSE(exists(std::string(out.name))) << out.name;
      }
    }
  }
}

TEST_F(FileSetTest, InputsAreReadOnlyFromTheirStartAndNeverChange) {
  // A past modification time shows any write, however quick.
  const timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
  for (const Named& in : inputs) ASSERT_EQ(utimensat(AT_FDCWD, path(in.name).c_str(), past, 0), 0);
  ASSERT_EQ(chmod(path("insidehumidity.txt").c_str(), 0444), 0);

  FileSet files(dir_.string(), result_buffer_bytes, every_file);
  files.open_files();
  for (const Named& in : inputs) {
    SCOPED_TRACE(in.name);
    const int fd = files.input_fd(in.channel);
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_ACCMODE, O_RDONLY);
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(files.file_name(in.channel), in.name);
    char text[64];
    const ssize_t n = read(fd, text, sizeof text);
    ASSERT_GE(n, 0);
    EXPECT_EQ(std::string(text, static_cast<std::size_t>(n)), input_text(in.channel));
  }
  for (std::size_t row = 0; row < result_file_count; ++row) files.result(ResultId{row}).record("x");
  files.close();

  for (const Named& in : inputs) {
    SCOPED_TRACE(in.name);
    EXPECT_EQ(get(in.name), input_text(in.channel));
    struct stat st{};
    ASSERT_EQ(stat(path(in.name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, past[1].tv_sec);
    EXPECT_EQ(st.st_mtim.tv_nsec, past[1].tv_nsec);
  }
}

// A prescribed loop's run: the parameter file and the loop file, read-only;
// the building files are not part of the file set, present or not.
TEST_F(FileSetTest, LoopFileTakesThePlaceOfTheBuildingFiles) {
  fs::remove(path("insidehumidity.txt"));
  put("trt_rate.txt", "1056\n");
  FileSet files(dir_.string(), result_buffer_bytes, default_result_selection(), prescribed_loop_inputs("trt_rate.txt"));
  files.open_files();
  const int fd = files.input_fd(loop_file_channel);
  EXPECT_EQ(fcntl(fd, F_GETFL) & O_ACCMODE, O_RDONLY);
  EXPECT_EQ(files.file_name(loop_file_channel), "trt_rate.txt");
  EXPECT_EQ(files.file_name(1), "input_gshe.txt");
  for (int channel : {2, 3, 4}) EXPECT_THROW(files.input_fd(channel), std::invalid_argument) << channel;
  files.close();
  EXPECT_EQ(get("trt_rate.txt"), "1056\n");

  for (const ResultFileEntry& out : result_files) fs::remove(path(std::string(out.name)));
  FileSet missing(dir_.string(), result_buffer_bytes, default_result_selection(), prescribed_loop_inputs("none.txt"));
  EXPECT_EQ(run_error([&] { missing.open_files(); }), "cannot open none.txt (channel 5): No such file or directory");
  EXPECT_FALSE(exists(name_of(positions))) << "inputs are opened first";
}

TEST_F(FileSetTest, AbsentResultFilesAreCreatedEmpty) {
  const mode_t mask = umask(022);
  umask(mask);
  const int before = open_descriptors();
  {
    FileSet files(dir_.string(), result_buffer_bytes, every_file);
    files.open_files();
    for (const ResultFileEntry& out : result_files) {
      SCOPED_TRACE(out.name);
      struct stat st{};
      ASSERT_EQ(stat(path(std::string(out.name)).c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(st.st_size, 0);
      EXPECT_EQ(st.st_mode & 0777, 0644 & ~mask);
      EXPECT_EQ(files.file_name(out.channel), out.name);
    }
    EXPECT_EQ(open_descriptors(), before + 1 + 4 + int(result_file_count)) << "the folder (its lock) and the files";
    files.close();
    EXPECT_EQ(open_descriptors(), before);
    files.close();  // a second close has nothing left to do
  }
  for (const ResultFileEntry& out : result_files) EXPECT_EQ(get(std::string(out.name)), "") << out.name;
}

// Every record is its characters and CR LF, whatever it holds.
TEST_F(FileSetTest, StoresEachRecordFollowedByCrLf) {
  const std::string longest(max_record_length, 'x');
  const std::vector<std::string> records = {"", " ", "  ", " Time =     0.0000000  hours", "a\tb", longest};
  const std::string expected = "\r\n \r\n  \r\n Time =     0.0000000  hours\r\na\tb\r\n" + longest + "\r\n";

  FileSet files(dir_.string());
  files.open_files();
  for (const std::string& r : records) files.result(energy).record(r);
  files.close();
  EXPECT_EQ(get(name_of(energy)), expected);
  EXPECT_EQ(files.result(energy).bytes_written(), expected.size());
}

TEST_F(FileSetTest, RefusesRecordLongerThan1024Characters) {
  FileSet files(dir_.string());
  files.open_files();
  files.result(exiting).record("kept");
  const std::string message =
      run_error([&] { files.result(exiting).record(std::string(max_record_length + 1, 'y')); });
  EXPECT_NE(message.find("exiting_fluid_temp.txt (channel 16)"), std::string::npos) << message;
  EXPECT_NE(message.find("1025"), std::string::npos) << message;
  files.close();
  EXPECT_EQ(get(name_of(exiting)), "kept\r\n");
}

// A small buffer overflows many times; the file must hold the very bytes an
// in-memory sink gathers, through both the record and the reserve paths.
TEST_F(FileSetTest, BufferOverflowsLoseNothing) {
  constexpr std::size_t small = 4096;
  FileSet files(dir_.string(), small);
  files.open_files();
  ResultFile& out = files.result(contour);
  StringSink reference;
  for (int k = 0; k < 3000; ++k) {
    const std::string r(static_cast<std::size_t>(k * 37 % (max_record_length + 1)), static_cast<char>('a' + k % 26));
    if (k % 5 == 0) {  // two records at once through the fast path
      const std::string both = r + "\r\n" + r + "\r\n";
      char* room = out.reserve(both.size() + 100);
      both.copy(room, both.size());
      out.commit(both.size());
      reference.record(r);
      reference.record(r);
    } else {
      out.record(r);
      reference.record(r);
    }
  }
  // A reservation larger than the whole buffer.
  const std::string big(3 * small, 'B');
  char* room = out.reserve(big.size() + 2);
  big.copy(room, big.size());
  room[big.size()] = '\r';
  room[big.size() + 1] = '\n';
  out.commit(big.size() + 2);
  reference.text += big + "\r\n";

  EXPECT_GT(out.bytes_written(), 0u) << "a full buffer goes to the file before close";
  EXPECT_EQ(out.bytes_recorded(), reference.text.size());
  files.close();
  EXPECT_EQ(out.bytes_written(), reference.text.size());
  EXPECT_EQ(get(name_of(contour)), reference.text);
}

// Once every file is open, each result file is emptied (the dump file cut at
// the close): a second run leaves nothing of the first, not even in a file it
// writes no record to.
TEST_F(FileSetTest, SecondRunKeepsOnlyItsOwnRecords) {
  {
    FileSet first(dir_.string());
    first.open_files();
    for (int k = 1; k <= 5; ++k) {
      for (ResultId id : {positions, contour, exiting, cop}) first.result(id).record("first " + std::to_string(k));
    }
    first.close();
  }
  ASSERT_EQ(get(name_of(contour)), "first 1\r\nfirst 2\r\nfirst 3\r\nfirst 4\r\nfirst 5\r\n");

  FileSet second(dir_.string());
  second.open_files();
  EXPECT_EQ(get(name_of(cop)), "") << "emptied when the files are open, before any record";
  // The dump file, written over in place, is marked at its start instead: as
  // much of the mark as the earlier file had bytes.
  EXPECT_EQ(get(name_of(contour)), end_of_run_mark.substr(0, 45));
  second.result(positions).record("second 1");
  second.result(positions).record("second 2");
  second.result(exiting).record("");
  const std::string fast = "fast\r\n";
  fast.copy(second.result(cop).reserve(fast.size()), fast.size());
  second.result(cop).commit(fast.size());
  second.close();
  EXPECT_EQ(get(name_of(positions)), "second 1\r\nsecond 2\r\n");
  EXPECT_EQ(get(name_of(contour)), "");
  EXPECT_EQ(get(name_of(exiting)), "\r\n") << "an empty record is a record";
  EXPECT_EQ(get(name_of(cop)), fast) << "records of the fast path count as written";
}

// The dump file is written over an earlier file in place. After every write
// it reads as this run's bytes, then (while the earlier file went further)
// the end-of-run mark and the earlier bytes where they were; closed, it holds
// the very bytes of a file that was emptied first (the total pipe energy
// here, given the same records), whatever the earlier file's length: none,
// shorter than the mark, shorter than this run's, the same, one buffer
// longer, many buffers longer.
TEST_F(FileSetTest, WritingOverAnEarlierFileEndsAsEmptyingIt) {
  constexpr std::size_t small = 4096;
  StringSink records;
  for (int k = 0; k < 90; ++k) records.record(std::string(std::size_t(k * 53 % 400), char('a' + k % 26)));
  const std::size_t run = records.text.size();
  ASSERT_GT(run, 3 * small);
  std::string old;  // an earlier file of another run, with lines like this run's
  for (int k = 0; old.size() < run + 12 * small; ++k) old += " earlier " + std::to_string(k) + "\r\n";
  for (const std::size_t earlier : {std::size_t{0}, std::size_t{30}, run / 2, run, run + small, old.size()}) {
    SCOPED_TRACE("an earlier file of " + std::to_string(earlier) + " bytes");
    fs::remove(path(name_of(contour)));
    if (earlier > 0) put(name_of(contour), old.substr(0, earlier));
    FileSet files(dir_.string(), small);
    files.open_files();
    ResultFile& out = files.result(contour);
    std::uint64_t seen = ~std::uint64_t{0};
    for (const std::string& r : split_records(records.text)) {
      out.record(r);
      files.result(energy).record(r);
      if (out.bytes_written() == seen) continue;
      seen = out.bytes_written();
      const std::string now = get(name_of(contour));
      const std::string_view mine = test_support::this_runs_bytes(now);
      ASSERT_TRUE(mine == std::string_view(records.text).substr(0, seen)) << "after " << seen << " bytes";
      if (seen >= earlier) {
        EXPECT_EQ(now.size(), seen) << "bytes beyond this run's";
        continue;
      }
      ASSERT_EQ(now.size(), earlier);
      const std::string_view rest = std::string_view(now).substr(seen);
      const std::size_t marked = std::min(rest.size(), end_of_run_mark.size());
      EXPECT_EQ(rest.substr(0, marked), end_of_run_mark.substr(0, marked));
      EXPECT_TRUE(rest.substr(marked) == std::string_view(old).substr(seen + marked, earlier - seen - marked));
    }
    files.close();
    EXPECT_EQ(get(name_of(contour)), records.text);
    EXPECT_EQ(get(name_of(contour)), get(name_of(energy)));
  }
}

// An error stop, or a file set that just goes away, still stores what was
// recorded and cuts off the earlier run's tail.
TEST_F(FileSetTest, ErrorStopKeepsWhatWasRecorded) {
  put(name_of(cop), "1\r\n2\r\n3\r\n4\r\n5\r\n");
  const struct {
    const char* how;
    bool explicit_close;
  } cases[] = {{"close_after_error", true}, {"destructor", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    {
      FileSet files(dir_.string());
      files.open_files();
      files.result(cop).record("a");
      files.result(cop).record("b");
      if (c.explicit_close) files.close_after_error();
    }
    EXPECT_EQ(get(name_of(cop)), "a\r\nb\r\n");
    put(name_of(cop), "1\r\n2\r\n3\r\n4\r\n5\r\n");
  }
}

TEST_F(FileSetTest, FullDiskIsReportedNeverSilent) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this system";
  const std::string failure = "write to temp_contour_plots.txt (channel 12) failed: No space left on device";

  // Small records wait in the buffer: the failure comes with close(), and the
  // files after it are still stored and closed.
  {
    fs::create_symlink("/dev/full", path(name_of(contour)));
    FileSet files(dir_.string());
    files.open_files();
    files.result(probes).record(" probes");
    EXPECT_EQ(run_error([&] { files.result(contour).record(" Time =     0.0000000  hours"); }), "");
    EXPECT_EQ(run_error([&] { files.close(); }), failure);
    EXPECT_EQ(get(name_of(probes)), " probes\r\n");
    EXPECT_EQ(run_error([&] { files.close(); }), "") << "everything was closed by the failing close";
  }
  // A full buffer fails on the record that overflows it; the quiet close
  // after the error does not throw.
  {
    FileSet files(dir_.string(), 4096);
    files.open_files();
    std::string message;
    for (int k = 0; k < 10 && message.empty(); ++k) {
      message = run_error([&] { files.result(contour).record(std::string(1000, 'z')); });
    }
    EXPECT_EQ(message, failure);
    EXPECT_EQ(files.result(contour).bytes_written(), 0u);
    files.close_after_error();
  }
}

// A file size limit makes the file take only part of a write. The program
// ignores SIGXFSZ, so the write fails with the system's text. Closed while
// the limit holds, the file ends after its last whole record; closed with
// room again, the part not taken is stored after all: every record once, in
// order.
// The dump file, written over an earlier file, fares the same: where the
// earlier bytes reach past the limit (the mark cannot go after the second
// buffer-full) and where they end inside that buffer-full (which then fails
// part of the way).
TEST_F(FileSetTest, PartialWriteLeavesWholeRecords) {
  constexpr rlim_t limit = 5000;        // bytes; the second buffer-full crosses it
  constexpr std::size_t record = 1002;  // 1000 characters and CR LF
  FileSizeLimit fsize;
  if (!fsize.unavailable().empty()) GTEST_SKIP() << fsize.unavailable();
  const struct {
    ResultId id;
    std::size_t earlier;  // bytes of an earlier file
  } cases[] = {{energy, 0}, {contour, 0}, {contour, 4500}, {contour, 20000}};
  for (const auto& c : cases) {
    for (const bool room_again : {false, true}) {
      SCOPED_TRACE(name_of(c.id) + " over " + std::to_string(c.earlier) + " earlier bytes, " +
                   (room_again ? "room again at close" : "closed under the limit"));
      fs::remove(path(name_of(c.id)));
      if (c.earlier > 0) put(name_of(c.id), std::string(c.earlier, 'e'));
      FileSet files(dir_.string(), 4096);
      files.open_files();
      StringSink reference;
      ASSERT_TRUE(fsize.lower(limit));
      std::string message;
      for (int k = 0; k < 20 && message.empty(); ++k) {
        const std::string r(record - 2, static_cast<char>('a' + k));
        message = run_error([&] { files.result(c.id).record(r); });
        if (message.empty()) reference.record(r);
      }
      const std::string failure = "write to " + name_of(c.id) + " (channel " + std::to_string(c.id.entry().channel) +
                                  ") failed: File too large";
      EXPECT_EQ(message, failure);
      EXPECT_EQ(files.result(c.id).bytes_written(), limit);
      if (room_again) {
        fsize.lift();
        files.close();
        EXPECT_EQ(get(name_of(c.id)), reference.text);
      } else {
        EXPECT_EQ(run_error([&] { files.close(); }), failure);
        fsize.lift();
        EXPECT_EQ(get(name_of(c.id)), reference.text.substr(0, limit / record * record));
      }
    }
  }
}

// A dump file that cannot take the mark at its start (a file size limit
// below it) is emptied instead.
TEST_F(FileSetTest, AnEarlierFileThatCannotTakeTheMarkIsEmptied) {
  FileSizeLimit fsize;
  if (!fsize.unavailable().empty()) GTEST_SKIP() << fsize.unavailable();
  put(name_of(contour), std::string(20000, 'e'));
  FileSet files(dir_.string());
  ASSERT_TRUE(fsize.lower(10));
  const std::string message = run_error([&] { files.open_files(); });
  fsize.lift();
  EXPECT_EQ(message, "");
  EXPECT_EQ(get(name_of(contour)), "");
  files.close();
  EXPECT_EQ(get(name_of(contour)), "");
}

// The final records (the run-time records of positions.txt) go again when
// the file cannot take them all while closing: the file then cannot pass for
// a complete run's. Without the mark, only the part of a record goes.
TEST_F(FileSetTest, FailureWhileClosingWithdrawsTheFinalRecords) {
  constexpr std::size_t record = 1002;           // 1000 characters and CR LF
  constexpr std::size_t body = 3 * record;       // the records before the final ones
  constexpr rlim_t limit = body + record + 500;  // room for one and a half final records
  FileSizeLimit fsize;
  if (!fsize.unavailable().empty()) GTEST_SKIP() << fsize.unavailable();
  for (const bool marked : {true, false}) {
    SCOPED_TRACE(marked ? "final records marked" : "no mark");
    FileSet files(dir_.string());
    files.open_files();
    ResultFile& out = files.result(positions);
    for (int k = 0; k < 3; ++k) out.record(std::string(record - 2, 'b'));
    if (marked) out.begin_final_records();
    for (int k = 0; k < 2; ++k) out.record(std::string(record - 2, 'f'));
    ASSERT_TRUE(fsize.lower(limit));
    const std::string message = run_error([&] { files.close(); });
    fsize.lift();
    EXPECT_EQ(message, "write to positions.txt (channel 11) failed: File too large");
    EXPECT_EQ(get(name_of(positions)).size(), marked ? body : body + record);
  }
}

// The folder's lock: a second file set is refused without touching a file,
// and the lock goes with the first one's close, or with a failed open.
TEST_F(FileSetTest, OneRunAtATimeInAFolder) {
  const std::string refusal =
      "another run holds the folder " + fs::canonical(dir_).string() + ": one run at a time in a folder";
  {
    FileSet first(dir_.string());
    first.open_files();
    first.result(cop).record("first");
    first.result(cop).flush();
    FileSet second(dir_.string());
    EXPECT_EQ(run_error([&] { second.open_files(); }), refusal);
    EXPECT_EQ(get(name_of(cop)), "first\r\n");
    first.close();
  }
  fs::remove(path(name_of(probes)));
  fs::create_directory(path(name_of(probes)));
  FileSet failed(dir_.string());
  EXPECT_NE(run_error([&] { failed.open_files(); }), "");
  fs::remove(path(name_of(probes)));
  FileSet again(dir_.string());
  EXPECT_EQ(run_error([&] { again.open_files(); }), "");
  again.close();
  EXPECT_EQ(get(name_of(cop)), "");
}

TEST_F(FileSetTest, RefusesWhatIsNotAFile) {
  enum Kind { directory, fifo };
  const struct {
    const char* name;
    Kind kind;
    const char* message;  // the reason of a directory is the system's text
  } cases[] = {
      {"input_gshe.txt", directory, "cannot open input_gshe.txt (channel 1): Is a directory"},
      {"insidedrybulb.txt", fifo, "cannot open insidedrybulb.txt (channel 4): not a regular file"},
      {"positions.txt", directory, "cannot open positions.txt (channel 11): Is a directory"},
      {"temp_line_plots.txt", directory, "cannot open temp_line_plots.txt (channel 24): Is a directory"},
      // Nobody reads the pipe: opening it must fail at once, not wait.
      {"hourly_cop.txt", fifo, "cannot open hourly_cop.txt (channel 17): No such device or address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    make_inputs();
    fs::remove(path(c.name));
    if (c.kind == directory) {
      fs::create_directory(path(c.name));
    } else {
      ASSERT_EQ(mkfifo(path(c.name).c_str(), 0644), 0);
    }
    const int before = open_descriptors();
    FileSet files(dir_.string());
    EXPECT_EQ(run_error([&] { files.open_files(); }), c.message);
    EXPECT_EQ(open_descriptors(), before);
    fs::remove_all(path(c.name));
  }
}

// The result files are opened in their open order: when one cannot be
// opened, those before it exist (created empty), those after it do not.
TEST_F(FileSetTest, OpensTheResultFilesInTheirOpenOrder) {
  const auto order = result_open_order();
  for (std::size_t stop = 0; stop < order.size(); ++stop) {
    const ResultFileEntry& refused = order[stop].entry();
    SCOPED_TRACE(refused.name);
    for (const ResultFileEntry& out : result_files) fs::remove_all(path(std::string(out.name)));
    fs::create_directory(path(std::string(refused.name)));
    FileSet files(dir_.string(), result_buffer_bytes, every_file);
    EXPECT_EQ(run_error([&] { files.open_files(); }), "cannot open " + std::string(refused.name) + " (channel " +
                                                          std::to_string(refused.channel) + "): Is a directory");
    for (std::size_t k = 0; k < order.size(); ++k) {
      if (k == stop) continue;
      const std::string name(order[k].entry().name);
      EXPECT_EQ(exists(name), k < stop) << name;
    }
  }
}

// A result file the run leaves out is never opened: even a folder in its
// place goes unnoticed, and asking for its sink is a fault of the caller.
TEST_F(FileSetTest, LeftOutResultFileIsNeverOpened) {
  ResultSelection selection = every_file;
  selection[contour.index] = false;
  fs::create_directory(path(name_of(contour)));
  put(name_of(energy), "earlier\r\n");
  const int before = open_descriptors();
  FileSet files(dir_.string(), result_buffer_bytes, selection);
  files.open_files();
  EXPECT_EQ(open_descriptors(), before + 1 + 4 + int(result_file_count) - 1);
  EXPECT_FALSE(files.writes(contour));
  EXPECT_TRUE(files.writes(energy));
  EXPECT_THROW(files.result(contour), std::logic_error);
  files.result(energy).record("this run");
  files.close();
  EXPECT_TRUE(fs::is_directory(path(name_of(contour))));
  EXPECT_EQ(get(name_of(energy)), "this run\r\n");
  EXPECT_EQ(files.result(energy).bytes_written(), 10u);
}

// A result file is refused by its permission bits when none allows writing,
// also for root, whom the system would let write; one bit is enough for root.
TEST_F(FileSetTest, ReadOnlyResultFileIsRefused) {
  const bool root = geteuid() == 0;
  const struct {
    mode_t mode;
    bool refused;
  } cases[] = {{0444, true}, {0400, true}, {0000, true}, {0644, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    put(name_of(positions), "old\r\n");
    ASSERT_EQ(chmod(path(name_of(positions)).c_str(), c.mode), 0);
    FileSet files(dir_.string());
    const std::string message = run_error([&] { files.open_files(); });
    if (!c.refused) {
      EXPECT_EQ(message, "");
      files.close();
      continue;
    }
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", unsigned(c.mode));
    EXPECT_EQ(message, "cannot open positions.txt (channel 11): " +
                           (root ? "read-only (mode " + std::string(mode) + ")" : std::string("Permission denied")));
    EXPECT_EQ(get(name_of(positions)), "old\r\n");
    ASSERT_EQ(chmod(path(name_of(positions)).c_str(), 0644), 0);
  }
}

TEST_F(FileSetTest, MissingWorkingDirectoryIsNamed) {
  const std::string nowhere = path("no_such_directory");
  FileSet files(nowhere);
  EXPECT_EQ(run_error([&] { files.open_files(); }),
            "cannot open the working directory " + nowhere + ": No such file or directory");
}

TEST(FileSetChannels, UnknownChannelsAreRefused) {
  FileSet files;
  EXPECT_THROW(files.input_fd(1), std::logic_error) << "not open yet";
  for (int channel : {0, 5, 10, 13, 25}) {
    SCOPED_TRACE(channel);
    EXPECT_THROW(files.file_name(channel), std::invalid_argument);
    EXPECT_THROW(files.input_fd(channel), std::invalid_argument);
  }
  EXPECT_THROW(files.result(ResultId{result_file_count}), std::logic_error) << "a row beyond the table";
  EXPECT_THROW(files.input_fd(11), std::invalid_argument) << "a result has no input descriptor";
}

// Two folders whose dump files are their users' own links to one file: the
// run that opens it second is refused before it writes, and the first run's
// file is left to it.
TEST_F(FileSetTest, TwoFoldersCannotWriteOneFileThroughLinks) {
  test_support::TempFolder other{"files_other"};
  for (const Named& in : inputs) other.write(in.name, input_text(in.channel));
  test_support::TempFolder shared{"files_shared"};
  const fs::path target = shared.path("dump.txt");
  fs::create_symlink(target, path(name_of(contour)));
  fs::create_symlink(target, other.path(name_of(contour)));
  FileSet first(dir_.string());
  first.open_files();
  first.result(contour).record(" from the first run");
  FileSet second(other.path().string());
  EXPECT_EQ(run_error([&] { second.open_files(); }),
            "cannot open " + name_of(contour) + " (channel 12): another run writes this file (through a link)");
  first.close();
  EXPECT_EQ(test_support::read_file(target), " from the first run\r\n");
}

// A link of the user's own that leads to a link planted by another user is
// refused like the planted link itself.
TEST_F(FileSetTest, EveryLinkOnTheWayToAResultMustBeTheUsersOwn) {
  if (::geteuid() != 0) GTEST_SKIP() << "planting a link owned by another user needs root";
  test_support::TempFolder elsewhere{"files_elsewhere"};
  const fs::path victim = elsewhere.path("victim.txt");
  elsewhere.write("victim.txt", "somebody's work\n");
  const fs::path planted = elsewhere.path("planted");
  fs::create_symlink(victim, planted);
  ASSERT_EQ(::lchown(planted.c_str(), 65534, 65534), 0);
  fs::create_symlink(planted, path(name_of(probes)));
  FileSet files(dir_.string());
  const std::string message = run_error([&] { files.open_files(); });
  EXPECT_NE(message.find("a symbolic link owned by another user (uid 65534) on the way to the file: "),
            std::string::npos)
      << message;
  EXPECT_EQ(test_support::read_file(victim), "somebody's work\n");
}

}  // namespace
}  // namespace gshe
