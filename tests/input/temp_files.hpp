// A fresh temporary directory for reader tests: files written into it,
// descriptors opened on them, everything closed and removed at the end.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace gshe::testing {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "gshe_input_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    for (int fd : fds_) ::close(fd);
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string path(std::string_view name) const { return (path_ / name).string(); }

  // Writes content to name, replacing what was there.
  void write(std::string_view name, std::string_view content) const {
    const int fd = ::open(path(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) throw std::runtime_error("cannot create " + path(name));
    std::size_t done = 0;
    while (done < content.size()) {
      const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
      if (n <= 0) {
        ::close(fd);
        throw std::runtime_error("cannot write " + path(name));
      }
      done += static_cast<std::size_t>(n);
    }
    ::close(fd);
  }

  // A read-only descriptor on name (a file or a directory), closed with the directory.
  int open(std::string_view name) {
    const int fd = ::open(path(name).c_str(), O_RDONLY);
    if (fd < 0) throw std::runtime_error("cannot open " + path(name));
    fds_.push_back(fd);
    return fd;
  }

 private:
  std::filesystem::path path_;
  std::vector<int> fds_;
};

}  // namespace gshe::testing
