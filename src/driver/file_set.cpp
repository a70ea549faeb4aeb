#include "driver/file_set.hpp"

#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "common/error.hpp"

namespace gshe {

namespace {

// "positions.txt (channel 11)": how every message names a file.
std::string file_and_channel(const std::string& name, int channel) {
  return name + " (channel " + std::to_string(channel) + ")";
}

// Writes from here on block as usual; O_NONBLOCK only kept the open of a FIFO
// from waiting for its other end.
void clear_nonblocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

constexpr std::size_t longest_stored_record = max_record_length + 2;  // characters plus CR LF

// One sink per row of result_files, in that order.
template <std::size_t... row>
std::array<ResultFile, sizeof...(row)> make_result_files(std::size_t buffer_bytes, std::index_sequence<row...>) {
  return {ResultFile{std::string(result_files[row].name), result_files[row].channel, buffer_bytes}...};
}

}  // namespace

// ---------------------------------------------------------------- ResultFile

ResultFile::ResultFile(std::string name, int channel, std::size_t buffer_bytes)
    : name_(std::move(name)), channel_(channel), capacity_(std::max(buffer_bytes, longest_stored_record)) {}

ResultFile::~ResultFile() { close_quietly(); }

void ResultFile::fail(std::string_view what, int error) const {
  throw RunError(std::string(what) + " " + file_and_channel(name_, channel_) + ": " + std::strerror(error));
}

void ResultFile::open(int dir_fd) {
  if (fd_ >= 0) throw std::logic_error(name_ + " is already open");
  // Zero-filled, so that every page of the buffer is resident from the start:
  // the run's memory does not grow while the small files fill their buffers.
  if (!buffer_) buffer_ = std::make_unique<char[]>(capacity_);
  const int fd = openat(dir_fd, name_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK,
                        static_cast<mode_t>(result_file_mode));
  if (fd < 0) fail("cannot open", errno);
  struct stat st{};
  if (fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    fail("cannot open", error);
  }
  clear_nonblocking(fd);
  fd_ = fd;
  regular_ = S_ISREG(st.st_mode);
  used_ = 0;
  reserved_ = 0;
  written_ = 0;
  received_ = false;
}

void ResultFile::flush() {
  if (fd_ < 0) throw std::logic_error(name_ + " is not open");
  if (used_ == 0) return;
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  std::size_t done = 0;
  int error = 0;
  while (done < used_) {
    const ssize_t n = ::write(fd_, buffer_.get() + done, used_ - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      written_ += static_cast<std::uint64_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      error = n < 0 ? errno : EIO;  // a write that takes nothing would loop for ever
      break;
    }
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
  received_ = true;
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
  if (used > 0) received_ = true;
}

void ResultFile::close() {
  if (fd_ < 0) return;
  std::string first;  // the first failure; the later steps still run
  try {
    flush();
  } catch (const RunError& e) {
    first = e.what();
  }
  // Everything after this run's last byte goes, but only where this run wrote:
  // a file that took no record keeps its earlier content.
  if (received_ && regular_ && ftruncate(fd_, static_cast<off_t>(written_)) != 0 && first.empty()) {
    first = "cannot cut off " + file_and_channel(name_, channel_) + " after " + std::to_string(written_) +
            " bytes: " + std::strerror(errno);
  }
  if (::close(fd_) != 0 && first.empty()) {
    first = "cannot close " + file_and_channel(name_, channel_) + ": " + std::strerror(errno);
  }
  fd_ = -1;
  used_ = 0;
  reserved_ = 0;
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

FileSet::FileSet(std::string directory, std::size_t buffer_bytes, const ResultSelection& selection)
    : directory_(std::move(directory)),
      inputs_{{{"input_gshe.txt", 1},
               {"input_building_heat_loads.txt", 2},
               {"insidehumidity.txt", 3},
               {"insidedrybulb.txt", 4}}},
      results_(make_result_files(buffer_bytes, std::make_index_sequence<result_file_count>{})),
      selection_(selection) {}

FileSet::~FileSet() { close_after_error(); }

void FileSet::open_files() {
  for (const InputFile& in : inputs_) {
    if (in.fd >= 0) throw std::logic_error("the files of the run are already open");
  }
  const int dir_fd = ::open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) {
    throw RunError("cannot open the working directory " + directory_ + ": " + std::strerror(errno));
  }
  try {
    for (InputFile& in : inputs_) {
      const int fd = openat(dir_fd, in.name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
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
      clear_nonblocking(fd);
    }
    for (const ResultId id : result_open_order()) {
      if (writes(id)) results_[id.index].open(dir_fd);
    }
  } catch (...) {
    // Nothing has been written yet, so closing leaves every result file as it was.
    close_after_error();
    ::close(dir_fd);
    throw;
  }
  ::close(dir_fd);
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
}

void FileSet::close() {
  std::string first;  // the first failure; every file is still closed
  for (const ResultId id : result_open_order()) {
    try {
      results_[id.index].close();
    } catch (const RunError& e) {
      if (first.empty()) first = e.what();
    }
  }
  close_inputs();
  if (!first.empty()) throw RunError(first);
}

void FileSet::close_after_error() noexcept {
  for (const ResultId id : result_open_order()) results_[id.index].close_quietly();
  close_inputs();
}

}  // namespace gshe
