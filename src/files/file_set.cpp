#include "files/file_set.hpp"

#include <ctime>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "common/error.hpp"
#include "common/show.hpp"

namespace gshe {

namespace {

// "positions.txt (channel 11)": how every message names a file.
std::string file_and_channel(const std::string& name, int channel) {
  return shown_text(name) + " (channel " + std::to_string(channel) + ")";
}

// The refusal of a result file that is another file of the run, or of
// another run of the batch (`of`: " of the batch member <folder>").
RunError same_file(const std::string& result, int result_channel, const std::string& name, int channel,
                   const std::string& of = {}) {
  return RunError("cannot open " + file_and_channel(result, result_channel) + ": it is the same file as " +
                  file_and_channel(name, channel) + of);
}

// Writes from here on block as usual; O_NONBLOCK only kept the open of a FIFO
// from waiting for its other end.
void clear_nonblocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

constexpr std::size_t longest_stored_record = max_record_length + 2;  // characters plus CR LF

FileId id_of(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// The name of the folder in messages: its absolute path where it has one.
std::string folder_name(const std::string& directory) {
  char* path = ::realpath(directory.c_str(), nullptr);
  if (path == nullptr) return shown_text(directory);
  std::string name(path);
  std::free(path);
  return shown_text(name);
}

// "0444": permission bits as chmod takes them.
std::string mode_text(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// The field dumps, some 97 % of a run's bytes (the example's 139 MB of
// 141 MB), are written over in place: emptying them made a rerun in its
// folder pay for freeing and taking anew every page of the file (and, on
// ext4, for the flush forced at the close of a file cut to nothing), about a
// tenth of the example's run. The other files are small and emptied: every
// reader of the per-step files and of positions.txt (whose run-time record
// tells a complete run) sees this run's bytes alone.
EarlierContent earlier_content_of(std::size_t row) {
  return result_files[row].key == "contour" ? EarlierContent::overwritten : EarlierContent::emptied;
}

// One sink per row of result_files, in that order.
template <std::size_t... row>
std::array<ResultFile, sizeof...(row)> make_result_files(std::size_t buffer_bytes, std::index_sequence<row...>) {
  return {ResultFile{std::string(result_files[row].name), result_files[row].channel, buffer_bytes,
                     earlier_content_of(row)}...};
}

}  // namespace

// ---------------------------------------------------------------- ResultFile

ResultFile::ResultFile(std::string name, int channel, std::size_t buffer_bytes, EarlierContent earlier)
    : name_(std::move(name)),
      channel_(channel),
      capacity_(std::max(buffer_bytes, longest_stored_record)),
      earlier_(earlier) {}

ResultFile::~ResultFile() { close_quietly(); }

void ResultFile::fail(std::string_view what, int error) const {
  throw RunError(std::string(what) + " " + file_and_channel(name_, channel_) + ": " + std::strerror(error));
}

void ResultFile::refuse(int fd, const std::string& reason) const {
  if (fd >= 0) ::close(fd);
  throw RunError("cannot open " + file_and_channel(name_, channel_) + ": " + reason);
}

void ResultFile::check_link_chain(int dir_fd) const {
  // Every link on the way to the file must be the user's own: a link of the
  // user's pointing at a link planted by someone else is refused as well.
  std::string path = name_;
  int base = dir_fd;
  std::string base_dir;  // the folder `path` is relative to, when it left dir_fd
  for (int hops = 0;; ++hops) {
    struct stat st{};
    const std::string at = base_dir.empty() || path.front() == '/' ? path : base_dir + "/" + path;
    if (fstatat(base, at.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) return;
    if (st.st_uid != geteuid()) {
      refuse(-1, "a symbolic link owned by another user (uid " + std::to_string(st.st_uid) + ")" +
                     (hops == 0 ? std::string() : " on the way to the file: " + shown_text(at)) +
                     "; only the user's own links are followed");
    }
    if (hops == 40) refuse(-1, "a chain of more than 40 symbolic links");
    char target[4096];
    const ssize_t n = readlinkat(base, at.c_str(), target, sizeof target - 1);
    if (n < 0) return;  // the open that follows reports it
    target[n] = '\0';
    const std::size_t slash = at.rfind('/');
    base_dir = slash == std::string::npos ? std::string() : at.substr(0, slash);
    path = target;
    if (path.empty()) return;
    if (path.front() == '/') base_dir.clear();
  }
}

void ResultFile::open(int dir_fd) {
  if (fd_ >= 0) throw std::logic_error(name_ + " is already open");
  // Zero-filled, so that every page of the buffer is resident from the start:
  // the run's memory does not grow while the small files fill their buffers.
  if (!buffer_) buffer_ = std::make_unique<char[]>(capacity_);
  // What the name is before anything is opened: a link is followed only when
  // its owner runs the program, which is the rule the kernel's protected
  // symlinks apply in shared folders; otherwise O_NOFOLLOW also refuses a
  // link that appears in the meantime.
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  struct stat name_st{};
  bool existed = fstatat(dir_fd, name_.c_str(), &name_st, AT_SYMLINK_NOFOLLOW) == 0;
  if (!existed && errno != ENOENT) fail("cannot open", errno);
  if (existed && S_ISLNK(name_st.st_mode)) {
    check_link_chain(dir_fd);
    struct stat target{};
    existed = fstatat(dir_fd, name_.c_str(), &target, 0) == 0;
  } else {
    flags |= O_NOFOLLOW;
  }
  const int fd = openat(dir_fd, name_.c_str(), flags, static_cast<mode_t>(result_file_mode));
  if (fd < 0) fail("cannot open", errno);
  struct stat st{};
  if (fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    fail("cannot open", error);
  }
  // Root may write where no permission bit allows it; a file that grants
  // writing to nobody is kept as it is for every user.
  if (existed && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    refuse(fd, "read-only (mode " + mode_text(st.st_mode) + ")");
  }
  clear_nonblocking(fd);
  fd_ = fd;
  regular_ = S_ISREG(st.st_mode);
  id_ = id_of(st);
  used_ = 0;
  reserved_ = 0;
  written_ = 0;
  whole_ = 0;
  final_from_ = no_final_records;
  earlier_end_ = 0;
}

void ResultFile::lock() {
  if (fd_ < 0) throw std::logic_error(name_ + " is not open");
  // Another run may write the same file through a link of its own folder:
  // one run at a time in a file, as in a folder.
  if (regular_ && flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    if (error == EWOULDBLOCK) refuse(-1, "another run writes this file (through a link)");
    fail("cannot lock", error);
  }
}

void ResultFile::discard_earlier_content() {
  if (fd_ < 0) throw std::logic_error(name_ + " is not open");
  if (!regular_) return;
  if (earlier_ == EarlierContent::overwritten) {
    struct stat st{};
    if (fstat(fd_, &st) != 0) fail("cannot empty", errno);
    if (st.st_size == 0) return;
    earlier_end_ = static_cast<std::uint64_t>(st.st_size);
    if (mark_end(0) == 0) return;
    earlier_end_ = 0;  // a file that cannot take the mark is emptied
  }
  if (ftruncate(fd_, 0) != 0) fail("cannot empty", errno);
}

std::pair<std::size_t, int> ResultFile::put(const char* bytes, std::size_t n, std::uint64_t at) {
  std::size_t done = 0;
  while (done < n) {
    const ssize_t k = regular_ ? ::pwrite(fd_, bytes + done, n - done, static_cast<off_t>(at + done))
                               : ::write(fd_, bytes + done, n - done);
    if (k > 0) {
      done += static_cast<std::size_t>(k);
    } else if (k < 0 && errno == EINTR) {
      continue;
    } else {
      return {done, k < 0 ? errno : EIO};  // a write that takes nothing would loop for ever
    }
  }
  return {done, 0};
}

int ResultFile::mark_end(std::uint64_t at) {
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(end_of_run_mark.size(), earlier_end_ - at));
  return put(end_of_run_mark.data(), n, at).second;
}

int ResultFile::write_over_earlier_bytes() {
  const char* bytes = buffer_.get();
  const std::uint64_t end = written_ + used_;
  if (end < earlier_end_) {
    if (const int error = mark_end(end); error != 0) return error;
  }
  if (const int error = put(bytes + 1, used_ - 1, written_ + 1).second; error != 0) return error;
  if (const int error = put(bytes, 1, written_).second; error != 0) return error;
  written_ = end;
  if (end >= earlier_end_) earlier_end_ = 0;
  return 0;
}

void ResultFile::flush() {
  if (fd_ < 0) throw std::logic_error(name_ + " is not open");
  if (used_ == 0) return;
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  const std::uint64_t before = written_;
  std::size_t done = 0;
  int error = 0;
  if (written_ < earlier_end_) {
    // Over the earlier bytes, the buffer goes whole or not at all. When it
    // cannot, the earlier bytes are cut off, which the mark at written_ makes
    // safe at any moment, and the buffer goes as to a file of this run alone.
    error = write_over_earlier_bytes();
    if (error == 0) {
      done = used_;
    } else if (ftruncate(fd_, static_cast<off_t>(written_)) == 0) {
      earlier_end_ = 0;
      error = 0;
    }
  }
  if (error == 0 && done < used_) {
    const auto [n, failure] = put(buffer_.get() + done, used_ - done, written_);
    done += n;
    written_ += n;
    error = failure;
  }
  // The buffer holds whole records, so a file that took all of it ends after
  // a record; one that took part of it, after the last line end among the
  // bytes it took (if any: else where the previous flush left it).
  if (error == 0) {
    whole_ = written_;
  } else {
    const std::size_t end = std::string_view(buffer_.get(), done).rfind('\n');
    if (end != std::string_view::npos) whole_ = before + end + 1;
  }
  // Whatever the file did not take stays at the front of the buffer.
  std::memmove(buffer_.get(), buffer_.get() + done, used_ - done);
  used_ -= done;
  timespec end{};
  clock_gettime(CLOCK_MONOTONIC, &end);
  write_seconds_ += double(end.tv_sec - start.tv_sec) + 1e-9 * double(end.tv_nsec - start.tv_nsec);
  if (error != 0) {
    throw RunError("write to " + file_and_channel(name_, channel_) + " failed: " + std::strerror(error));
  }
}

void ResultFile::make_room(std::size_t n) {
  if (fd_ < 0) throw std::logic_error(name_ + " is not open");
  if (capacity_ - used_ >= n) return;
  flush();
  if (n > capacity_) {  // only a reserve() beyond the buffer gets here
    buffer_ = std::make_unique_for_overwrite<char[]>(n);
    capacity_ = n;
  }
}

void ResultFile::record(std::string_view chars) {
  if (chars.size() > static_cast<std::size_t>(max_record_length)) {
    throw RunError("record of " + std::to_string(chars.size()) + " characters for " +
                   file_and_channel(name_, channel_) + " is longer than " + std::to_string(max_record_length));
  }
  wide_record(chars);
}

void ResultFile::wide_record(std::string_view chars) {
  make_room(chars.size() + 2);
  char* out = buffer_.get() + used_;
  std::memcpy(out, chars.data(), chars.size());
  out[chars.size()] = '\r';
  out[chars.size() + 1] = '\n';
  used_ += chars.size() + 2;
}

char* ResultFile::reserve(std::size_t n) {
  make_room(n);
  reserved_ = n;
  return buffer_.get() + used_;
}

void ResultFile::commit(std::size_t used) {
  if (used > reserved_) throw std::logic_error("commit of more bytes than reserved for " + name_);
  used_ += used;
  reserved_ = 0;
}

void ResultFile::begin_final_records() {
  flush();
  final_from_ = written_;
}

void ResultFile::close() {
  if (fd_ < 0) return;
  std::string first;  // the first failure; the later steps still run
  try {
    flush();
  } catch (const RunError& e) {
    first = e.what();
  }
  // A file that did not take every record ends after its last whole one; a
  // failure while closing also takes the final records away.
  std::uint64_t keep = whole_;
  if (!first.empty() && final_from_ < keep) keep = final_from_;
  const std::uint64_t extent = std::max(written_, earlier_end_);  // the earlier bytes past this run's go too
  if (regular_ && keep < extent && ftruncate(fd_, static_cast<off_t>(keep)) != 0 && first.empty()) {
    first = "cannot cut off " + file_and_channel(name_, channel_) + " after " + std::to_string(keep) +
            " bytes: " + std::strerror(errno);
  }
  // close(2) itself may report a write that failed (a network file system):
  // then the final records are cut off through a second descriptor.
  const int spare = first.empty() && regular_ && final_from_ < written_ ? fcntl(fd_, F_DUPFD_CLOEXEC, 0) : -1;
  if (::close(fd_) != 0 && first.empty()) {
    first = "cannot close " + file_and_channel(name_, channel_) + ": " + std::strerror(errno);
    if (spare >= 0) (void)ftruncate(spare, static_cast<off_t>(final_from_));
  }
  if (spare >= 0) ::close(spare);
  fd_ = -1;
  used_ = 0;
  reserved_ = 0;
  earlier_end_ = 0;
  buffer_.reset();
  if (!first.empty()) throw RunError(first);
}

void ResultFile::close_quietly() noexcept {
  try {
    close();
  } catch (...) {
    // Best effort: the run is already stopping with an error of its own.
  }
}

// ------------------------------------------------------------------- FileSet

InputSelection heat_pump_inputs() {
  InputSelection inputs;
  for (std::size_t row = 0; row < input_file_count; ++row)
    inputs.read[row] = input_files[row].read_by == ReadBy::heat_pump;
  return inputs;
}

FileSet::FileSet(std::string directory, std::size_t buffer_bytes, const ResultSelection& selection,
                 const InputSelection& inputs)
    : directory_(std::move(directory)),
      results_(make_result_files(buffer_bytes, std::make_index_sequence<result_file_count>{})),
      selection_(selection) {
  for (std::size_t row = 0; row < input_file_count; ++row) {
    const InputFileEntry& in = input_files[row];
    if (!inputs.read[row] && in.read_by != ReadBy::always) continue;
    const std::string& named = in.read_by == ReadBy::field_file ? inputs.field_file : inputs.loop_file;
    inputs_.push_back({in.name.empty() ? named : std::string(in.name), in.channel, -1, {}});
  }
}

FileSet::~FileSet() { close_after_error(); }

void FileSet::open_files() {
  open_unemptied();
  lock_and_empty();
}

void FileSet::open_unemptied() {
  if (dir_fd_ >= 0) throw std::logic_error("the files of the run are already open");
  dir_fd_ = ::open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd_ < 0) {
    throw RunError("cannot open the working directory " + shown_text(directory_) + ": " + std::strerror(errno));
  }
  try {
    lock_folder();
    for (InputFile& in : inputs_) {
      const int fd = openat(dir_fd_, in.name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
      if (fd < 0) {
        throw RunError("cannot open " + file_and_channel(in.name, in.channel) + ": " + std::strerror(errno));
      }
      in.fd = fd;
      struct stat st{};
      if (fstat(fd, &st) != 0) {
        throw RunError("cannot open " + file_and_channel(in.name, in.channel) + ": " + std::strerror(errno));
      }
      if (S_ISDIR(st.st_mode)) {
        throw RunError("cannot open " + file_and_channel(in.name, in.channel) + ": " + std::strerror(EISDIR));
      }
      if (!S_ISREG(st.st_mode)) {
        throw RunError("cannot open " + file_and_channel(in.name, in.channel) + ": not a regular file");
      }
      in.id = id_of(st);
      clear_nonblocking(fd);
    }
    open_results();
  } catch (...) {
    // Nothing has been written yet, so closing leaves every result file as it was.
    close_after_error();
    throw;
  }
}

void FileSet::lock_and_empty() {
  try {
    // Every file has passed: from here on the folder, and each file, holds this run alone.
    for (const ResultId id : result_open_order()) {
      if (writes(id)) results_[id.index].lock();
    }
    for (const ResultId id : result_open_order()) {
      if (writes(id)) results_[id.index].discard_earlier_content();
    }
  } catch (...) {
    close_after_error();
    throw;
  }
}

void FileSet::refuse_shared_with(const FileSet& other, bool results_too) const {
  const std::string of = " of the batch member " + shown_text(other.directory_);
  const auto same_as = [&](const ResultFile& out, const std::string& name, int channel) {
    throw same_file(out.name(), out.channel(), name, channel, of);
  };
  for (const ResultFile& out : results_) {
    if (!out.is_open() || !out.regular()) continue;
    // A file of `other` that was never opened has no identity yet, and is left out.
    for (const InputFile& in : other.inputs_) {
      if (in.id != FileId{} && in.id == out.id()) same_as(out, in.name, in.channel);
    }
    if (!results_too) continue;
    for (const ResultFile& theirs : other.results_) {
      if (theirs.regular() && theirs.id() == out.id()) same_as(out, theirs.name(), theirs.channel());
    }
  }
}

std::vector<std::exception_ptr> FileSet::open_batch(std::span<FileSet* const> members) {
  std::vector<std::exception_ptr> refused(members.size());
  const auto guarded = [&](std::size_t k, auto&& pass) {
    if (refused[k]) return;
    try {
      pass(*members[k]);
    } catch (const std::exception&) {
      members[k]->close_after_error();
      refused[k] = std::current_exception();
    }
  };
  for (std::size_t k = 0; k < members.size(); ++k) guarded(k, [](FileSet& m) { m.open_unemptied(); });
  // Of two members sharing a result file the later one is refused; one refused
  // already keeps its files as they were, so it counts as earlier.
  for (std::size_t k = 0; k < members.size(); ++k) {
    guarded(k, [&](FileSet& m) {
      for (std::size_t j = 0; j < members.size(); ++j) {
        if (j != k) m.refuse_shared_with(*members[j], j < k || refused[j]);
      }
    });
  }
  for (std::size_t k = 0; k < members.size(); ++k) guarded(k, [](FileSet& m) { m.lock_and_empty(); });
  return refused;
}

void FileSet::lock_folder() {
  // flock on the folder's own descriptor creates no file, and it is not the
  // lock that a caller may hold on a file it hands over as standard output.
  if (flock(dir_fd_, LOCK_EX | LOCK_NB) == 0) return;
  if (errno == EWOULDBLOCK) {
    throw RunError("another run holds the folder " + folder_name(directory_) + ": one run at a time in a folder");
  }
  throw RunError("cannot lock the folder " + folder_name(directory_) + ": " + std::strerror(errno));
}

void FileSet::open_results() {
  const auto order = result_open_order();
  for (std::size_t k = 0; k < order.size(); ++k) {
    if (!writes(order[k])) continue;
    ResultFile& out = results_[order[k].index];
    out.open(dir_fd_);
    if (!out.regular()) continue;  // a device (/dev/null, say) may take several results
    const auto same_as = [&](const std::string& name, int channel) {
      throw same_file(out.name(), out.channel(), name, channel);
    };
    for (const InputFile& in : inputs_) {
      if (in.id == out.id()) same_as(in.name, in.channel);
    }
    for (std::size_t e = 0; e < k; ++e) {
      const ResultFile& earlier = results_[order[e].index];
      if (earlier.is_open() && earlier.regular() && earlier.id() == out.id()) same_as(earlier.name(), earlier.channel());
    }
  }
}

int FileSet::input_fd(int channel) const {
  for (const InputFile& in : inputs_) {
    if (in.channel != channel) continue;
    if (in.fd < 0) throw std::logic_error(in.name + " is not open");
    return in.fd;
  }
  throw std::invalid_argument("no input channel " + std::to_string(channel));
}

const std::string& FileSet::file_name(int channel) const {
  for (const InputFile& in : inputs_) {
    if (in.channel == channel) return in.name;
  }
  for (const ResultFile& out : results_) {
    if (out.channel() == channel) return out.name();
  }
  throw std::invalid_argument("no channel " + std::to_string(channel));
}

bool FileSet::writes(ResultId id) const { return selection_.at(id.index); }

ResultFile& FileSet::result(ResultId id) {
  if (!writes(id)) throw std::logic_error(std::string(id.entry().name) + " is not written in this run");
  return results_[id.index];
}

void FileSet::close_inputs() noexcept {
  for (InputFile& in : inputs_) {
    if (in.fd >= 0) ::close(in.fd);  // read-only: nothing can be lost
    in.fd = -1;
  }
  if (dir_fd_ >= 0) ::close(dir_fd_);  // releases the lock, after every result file is closed
  dir_fd_ = -1;
}

std::string FileSet::close_results(std::size_t kept_row) {
  std::string first;  // the first failure; every file is still closed
  for (const ResultId id : result_open_order()) {
    if (id.index == kept_row) continue;
    try {
      results_[id.index].close();
    } catch (const RunError& e) {
      if (first.empty()) first = e.what();
    }
  }
  return first;
}

void FileSet::close_all_but(ResultId kept) {
  const std::string first = close_results(kept.index);
  if (!first.empty()) throw RunError(first);
}

void FileSet::close() {
  const std::string first = close_results(result_file_count);
  close_inputs();
  if (!first.empty()) throw RunError(first);
}

void FileSet::close_after_error() noexcept {
  for (const ResultId id : result_open_order()) results_[id.index].close_quietly();
  close_inputs();
}

}  // namespace gshe
