// A fresh temporary folder for a test, removed with all it holds when the
// test is done, and the whole-file reads and writes the suites share.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace gshe::test_support {

// The bytes of a file; throws when it cannot be read.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Replaces a file's bytes (creating it); throws when it cannot be written.
inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), std::streamsize(bytes.size()));
  if (!file) throw std::runtime_error("cannot write " + path.string());
}

class TempFolder {
 public:
  // A new folder gshe_<tag>_XXXXXX in the system's temporary directory.
  explicit TempFolder(std::string_view tag = "test") {
    std::string pattern =
        (std::filesystem::temp_directory_path() / ("gshe_" + std::string(tag) + "_XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
    path_ = pattern;
  }
  ~TempFolder() {
    for (int fd : fds_) ::close(fd);
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path path(std::string_view name) const { return path_ / name; }

  void write(std::string_view name, std::string_view bytes) const { write_file(path(name), bytes); }
  std::string read(std::string_view name) const { return read_file(path(name)); }

  // A read-only descriptor on name (a file or a folder), closed with the folder.
  int open(std::string_view name) {
    const int fd = ::open(path(name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open " + path(name).string());
    fds_.push_back(fd);
    return fd;
  }

 private:
  std::filesystem::path path_;
  std::vector<int> fds_;  // descriptors handed out by open
};

}  // namespace gshe::test_support
