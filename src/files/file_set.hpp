// The files of a run: the inputs under their channel numbers, opened
// read-only for the readers, and the result files of files/result_files.hpp
// as buffered record sinks. Opening them is where a run is refused before it
// touches anything: a second run in the folder, a result file that is an
// input or another result, another user's symbolic link, a read-only result.
// Once every file has passed, the result files are emptied, so a folder never
// holds records of two runs; a failed write or an error stop leaves each file
// cut after its last whole record. The field dumps are the exception: written
// over in place, with the end of this run's records marked, and cut at the
// close (EarlierContent).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/record_sink.hpp"
#include "files/input_files.hpp"
#include "files/result_files.hpp"

namespace gshe {

inline constexpr std::size_t result_buffer_bytes = std::size_t{1} << 20;  // bytes buffered per result file

// Which inputs a run reads, by row of input_files (files/input_files.hpp).
struct InputSelection {
  std::array<bool, input_file_count> read{};  // the rows opened; the default: those read by every run
  std::string loop_file;  // the loop file's name, relative to the directory, when its row is read
  std::string field_file;  // the far field's file of boreholes, likewise
};
// The inputs of the heat pump's run: the parameter file and the building files.
InputSelection heat_pump_inputs();
inline constexpr unsigned result_file_mode = 0644;  // permission bits of a created result file, before umask

// Device and inode of an open file: two names of one file share them.
struct FileId {
  std::uint64_t device = 0;  // st_dev
  std::uint64_t inode = 0;   // st_ino
  bool operator==(const FileId&) const = default;
};

// The line that ends this run's records in a file written over an earlier
// run's bytes: no record of the files written so (the field dumps, every
// record of which starts with a blank) starts with its first character, so a
// reader that meets a record starting with it has read all this run wrote
// there (what follows is left from the earlier run). Where fewer earlier
// bytes are left than the line has, only its start is written.
inline constexpr std::string_view end_of_run_mark =
    "# this run's records end here; the rest was left by an earlier run\r\n";

// What a run does with what a regular result file held before it.
enum class EarlierContent {
  // Cut to nothing (ftruncate to 0) once every file of the run has passed.
  emptied,
  // Kept in place and written over, which spares the system freeing the
  // file's cached pages and taking new ones (and, on ext4, the flush at the
  // close of a file cut to nothing). Until this run's bytes reach the earlier
  // end, the byte after them is the first of end_of_run_mark, also while a
  // write is under way, so that a killed run leaves this run's records and
  // the mark; the close cuts the file after this run's last byte.
  overwritten,
};

// One result file: records are gathered in a buffer and handed to write(2)
// when the buffer is full and when the file is closed. Every failure throws
// RunError naming the file, the channel and the system's error text.
class ResultFile : public RecordSink {
 public:
  // buffer_bytes is clamped to at least one longest record with its line end.
  ResultFile(std::string name, int channel, std::size_t buffer_bytes = result_buffer_bytes,
             EarlierContent earlier = EarlierContent::emptied);
  ~ResultFile() override;
  ResultFile(const ResultFile&) = delete;
  ResultFile& operator=(const ResultFile&) = delete;

  // Opens name relative to dir_fd for writing at its first byte, creating it
  // if absent and changing nothing in it. A symbolic link is followed only
  // when it belongs to the user running the program (euid); another user's
  // link is refused, and so is an existing file without any write permission
  // bit, whoever runs the program (root included).
  void open(int dir_fd);
  // Takes an exclusive lock on a regular file, refused (RunError) when another
  // run holds it: two folders may reach one file through links.
  void lock();
  // Makes what a regular file held unreadable as this run's: emptied, or
  // marked at its first byte (EarlierContent). When the mark cannot be
  // written, the file is emptied.
  void discard_earlier_content();

  // Appends chars and CR LF; refuses more than max_record_length characters.
  void record(std::string_view chars) override;
  // The same without the length limit (dump rows of fine axial grids).
  void wide_record(std::string_view chars) override;

  // Fast path for big writers: room for n bytes at the end of the buffer.
  // The caller fills it with complete records, each followed by CR LF, and
  // hands over the bytes used with commit(used), used <= n.
  char* reserve(std::size_t n);
  void commit(std::size_t used);

  // Hands every buffered byte to the file.
  void flush();

  // Flushes; the records from here on are the run's final ones (the run-time
  // records of positions.txt), which a failure while closing cuts off again.
  void begin_final_records();

  // Flushes and closes. A regular file that a write failed to take whole is
  // cut after its last whole record; after a failure while closing, before
  // the final records too; one written over an earlier run's longer content,
  // after this run's last byte. Throws the first failure, but always closes.
  void close();
  // The same without throwing (best effort), for the way out of an error stop.
  void close_quietly() noexcept;

  bool is_open() const { return fd_ >= 0; }
  // Whether the open file is a regular file, and which file it is.
  bool regular() const { return regular_; }
  const FileId& id() const { return id_; }
  const std::string& name() const { return name_; }
  int channel() const { return channel_; }
  // Bytes that reached the file in this run (records with their CR LF).
  std::uint64_t bytes_written() const { return written_; }
  // Bytes accepted in this run: written plus still buffered.
  std::uint64_t bytes_recorded() const { return written_ + used_; }
  // Wall-clock seconds spent handing bytes to the file in this run.
  double write_seconds() const { return write_seconds_; }

 private:
  void make_room(std::size_t n);
  [[noreturn]] void fail(std::string_view what, int error) const;
  // Refuses the name when a symbolic link on the way to the file is not the user's own.
  void check_link_chain(int dir_fd) const;
  // Closes what open() has opened and throws "cannot open <file>: <reason>".
  [[noreturn]] void refuse(int fd, const std::string& reason) const;
  // Hands n bytes to the file at byte `at` (regular files; others take them
  // where they are); returns the bytes taken and the error that stopped it (0: none).
  std::pair<std::size_t, int> put(const char* bytes, std::size_t n, std::uint64_t at);
  // Writes end_of_run_mark at byte `at`, within the earlier bytes; returns the
  // error (0: none).
  int mark_end(std::uint64_t at);
  // Writes the buffer over earlier bytes: the mark after it first, then all
  // but its first byte, then the first byte, which takes the mark away. Gives
  // the error that stopped it (0: the buffer went whole), the file's bytes
  // from written_ on then still reading as the mark.
  int write_over_earlier_bytes();

  static constexpr std::uint64_t no_final_records = ~std::uint64_t{0};

  std::string name_;              // file name relative to the working directory
  int channel_;                   // channel number of the file
  std::size_t capacity_;          // size of the buffer, bytes
  std::unique_ptr<char[]> buffer_;  // records not yet handed to write(2)
  std::size_t used_ = 0;          // bytes held in buffer_
  std::size_t reserved_ = 0;      // bytes granted by the last reserve(), not yet committed
  std::uint64_t written_ = 0;     // bytes written to the file in this run
  std::uint64_t whole_ = 0;       // bytes of the file that end after a whole record (<= written_)
  std::uint64_t final_from_ = no_final_records;  // bytes before the final records
  double write_seconds_ = 0;      // s, wall-clock time spent in write(2)
  EarlierContent earlier_;        // what becomes of the file's earlier content
  std::uint64_t earlier_end_ = 0;  // bytes, end of the earlier content still in the file past written_ (0: none)
  bool regular_ = false;          // the file is a regular file (can be emptied and cut off)
  FileId id_;                     // of the open file
  int fd_ = -1;                   // open descriptor, -1 when closed
};

// The file table of a run. open_files() locks the folder, opens the selected
// inputs and result files and empties the latter; close() (or
// close_after_error() on an error stop) ends them and releases the lock.
// The destructor closes quietly whatever is still open. A file the selection
// leaves out is never opened, so it stays as it was, and its channel is not
// one of this file set's.
class FileSet {
 public:
  explicit FileSet(std::string directory = ".", std::size_t buffer_bytes = result_buffer_bytes,
                   const ResultSelection& selection = default_result_selection(),
                   const InputSelection& inputs = heat_pump_inputs());
  ~FileSet();
  FileSet(const FileSet&) = delete;
  FileSet& operator=(const FileSet&) = delete;

  // Takes the folder's lock (an exclusive flock of the folder itself, held
  // until the files are closed; a second run is refused), opens the selected
  // inputs read-only in channel order, then the selected result files in
  // their open order, refusing a result that is the same file as an input or
  // as an earlier regular result, and once all have passed empties the
  // regular result files. On a failure every file opened so far is closed untouched (one
  // created by the open stays, empty) and RunError names the file, the
  // channel and the reason, or the folder.
  void open_files();

  // open_files() for each member of a batch, pass by pass, so that no
  // member's inputs are read before every member's result files have been
  // checked and emptied: each file set is opened and checked against its own
  // inputs, then each member's results against the other members' files, then
  // every member's results are locked and emptied. A result that is the same
  // file as an input of another member, or as a result of an earlier member
  // or of one refused already, refuses its member ("it is the same file as
  // <file> of the batch member <folder>"). Returns each member's refusal, what
  // open_files() would have thrown (RunError, std::bad_alloc), null for none;
  // a refused member's files are closed untouched, the others are open.
  static std::vector<std::exception_ptr> open_batch(std::span<FileSet* const> members);

  // Descriptor of a selected input channel (open_files() must have succeeded).
  int input_fd(int channel) const;
  // File name of any selected input or result channel.
  const std::string& file_name(int channel) const;
  // Whether this run writes result file id.
  bool writes(ResultId id) const;
  // Sink of result file id; throws std::logic_error for one the run does not write.
  ResultFile& result(ResultId id);
  // Every result file, written or not, in the order of result_files.
  const std::array<ResultFile, result_file_count>& results() const { return results_; }

  // Closes every result file but `kept` (ResultFile::close); throws the
  // first failure after closing them all.
  void close_all_but(ResultId kept);
  // Closes every file still open and releases the lock; throws the first
  // failure after everything is closed.
  void close();
  // Best-effort close() that never throws.
  void close_after_error() noexcept;

 private:
  struct InputFile {
    std::string name;  // file name relative to the working directory
    int channel;       // channel number of the file
    int fd = -1;       // open read-only descriptor, -1 when closed
    FileId id;         // of the open file
  };

  // The first pass of open_files(): the folder locked, the inputs and the
  // results open and checked against each other, nothing emptied yet.
  void open_unemptied();
  // The second: every result file locked, then emptied.
  void lock_and_empty();
  void lock_folder();
  void open_results();
  // Throws the refusal of a regular result of this file set that is the same
  // file as an input of `other`, or (with results_too) as one of its results.
  void refuse_shared_with(const FileSet& other, bool results_too) const;
  // Closes every result file but the one of row kept_row (none when it is
  // result_file_count); returns the first failure, "" if none.
  std::string close_results(std::size_t kept_row);
  // Closes the inputs, then the folder, which releases the lock.
  void close_inputs() noexcept;

  std::string directory_;            // working directory the names are relative to
  int dir_fd_ = -1;                  // the working directory while the files are open; holds the lock
  std::vector<InputFile> inputs_;    // the selected inputs, in channel order
  std::array<ResultFile, result_file_count> results_;  // one per row of result_files
  ResultSelection selection_;        // the result files this run writes
};

}  // namespace gshe
