// Tests of the whole program on copies of the bundled example: the working
// folder, what the files of a run are before and after it (without following
// links: a link to /dev/full must never be read), and the checks every stop
// must pass (one line on the error stream, the inputs exactly as they were).
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "files/file_set.hpp"
#include "files/result_files.hpp"
#include "support/run_gshe.hpp"
#include "support/temp_folder.hpp"

namespace gshe::test_support {

namespace fs = std::filesystem;

// The inputs of the regression fixture: the bundled example as the fixture was made from it.
inline constexpr const char* example_dir = GSHE_SOURCE_DIR "/tests/fixtures/example_inputs";
inline constexpr const char* short_run = "3";  // nt of a fault run: no fault needs a long one

struct Channel {
  int number;
  std::string name;
  std::string_view key;  // of a result file in the registry; empty for an input
};
inline const std::vector<Channel> inputs = {{1, "input_gshe.txt", ""},
                                     {2, "input_building_heat_loads.txt", ""},
                                     {3, "insidehumidity.txt", ""},
                                     {4, "insidedrybulb.txt", ""}};
// Every result file of a run without options, from the registry.
inline const std::vector<Channel> results = [] {
  std::vector<Channel> files;
  for (const ResultFileEntry& f : result_files) {
    if (f.written != Written::on_request) files.push_back({f.channel, std::string(f.name), f.key});
  }
  return files;
}();
inline std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The bytes of a result file that are this run's: all of them, or those
// before the record that starts with the end_of_run_mark, which a run writing
// over an earlier run's file keeps after its own bytes until it closes it.
inline std::string_view this_runs_bytes(std::string_view text) {
  if (text.starts_with(end_of_run_mark.front())) return text.substr(0, 0);
  const std::size_t mark = text.find(std::string{'\n', end_of_run_mark.front()});
  return mark == std::string_view::npos ? text : text.substr(0, mark + 1);
}

// A 64-bit digest of a file's bytes, read in pieces (inputs may be huge).
inline std::uint64_t digest(const fs::path& p) {
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  std::vector<char> buf(std::size_t{1} << 16);
  std::uint64_t h = 1469598103934665603ull;
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n <= 0) break;
    std::size_t k = 0;
    for (; k + 8 <= static_cast<std::size_t>(n); k += 8) {
      std::uint64_t w;
      std::memcpy(&w, buf.data() + k, 8);
      h = (h ^ w) * 1099511628211ull;
      h ^= h >> 29;
    }
    for (; k < static_cast<std::size_t>(n); ++k) h = (h ^ static_cast<unsigned char>(buf[k])) * 1099511628211ull;
  }
  ::close(fd);
  return h;
}

// What a name in the working folder is, without following links (a link to
// /dev/full must never be read).
struct Entry {
  enum class Kind { absent, file, directory, symlink, other };
  Kind kind = Kind::absent;
  std::uint64_t size = 0;     // bytes of a regular file
  std::uint64_t hash = 0;     // digest of a regular file's bytes
  std::string target;         // of a symbolic link
  std::int64_t mtime_ns = 0;  // modification time

  bool same_content(const Entry& o) const {
    return kind == o.kind && size == o.size && hash == o.hash && target == o.target;
  }
  std::string describe() const {
    switch (kind) {
      case Kind::absent: return "absent";
      case Kind::file: return "file of " + std::to_string(size) + " bytes, digest " + std::to_string(hash);
      case Kind::directory: return "directory";
      case Kind::symlink: return "link to " + target;
      case Kind::other: return "special file";
    }
    return "?";
  }
};

inline Entry look_at(const fs::path& p) {
  Entry e;
  struct stat st{};
  if (::lstat(p.c_str(), &st) != 0) return e;
  e.mtime_ns = std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  if (S_ISREG(st.st_mode)) {
    e.kind = Entry::Kind::file;
    e.size = static_cast<std::uint64_t>(st.st_size);
    e.hash = digest(p);
  } else if (S_ISDIR(st.st_mode)) {
    e.kind = Entry::Kind::directory;
  } else if (S_ISLNK(st.st_mode)) {
    e.kind = Entry::Kind::symlink;
    e.target = fs::read_symlink(p).string();
  } else {
    e.kind = Entry::Kind::other;
  }
  return e;
}

// The ten files of a run and the names present in the folder.
struct Folder {
  std::map<std::string, Entry> files;
  std::set<std::string> names;
};

inline Folder look_at_folder(const fs::path& dir) {
  Folder f;
  for (const Channel& c : inputs) f.files[c.name] = look_at(dir / c.name);
  for (const Channel& c : results) f.files[c.name] = look_at(dir / c.name);
  for (const auto& e : fs::directory_iterator(dir)) f.names.insert(e.path().filename().string());
  return f;
}

// A fresh folder holding a copy of the example with nt steps; removed at the end.
class Workdir {
 public:
  explicit Workdir(std::string_view nt = short_run) {
    for (const Channel& c : inputs) fs::copy_file(fs::path(example_dir) / c.name, dir_ / c.name);
    if (lines("input_gshe.txt").size() != 96) throw std::runtime_error("the example holds one record a line");
    set_record("input_gshe.txt", 2, nt);
  }
  Workdir(const Workdir&) = delete;
  Workdir& operator=(const Workdir&) = delete;

  const fs::path& dir() const { return dir_; }
  fs::path path(const std::string& name) const { return dir_ / name; }

  std::vector<std::string> lines(const std::string& name) const { return split_lines(read_file(path(name))); }
  void write(const std::string& name, std::string_view text) const { folder_.write(name, text); }
  void write_lines(const std::string& name, const std::vector<std::string>& lines) const {
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    write(name, text);
  }
  // Replaces the first item of line `line` (1-based), keeping its description.
  void set_record(const std::string& name, int line, std::string_view value) const {
    std::vector<std::string> ls = lines(name);
    std::string& l = ls.at(static_cast<std::size_t>(line - 1));
    const std::size_t end = l.find_first_of(" \t");
    l = std::string(value) + (end == std::string::npos ? "" : l.substr(end));
    write_lines(name, ls);
  }
  void keep_lines(const std::string& name, int count) const {
    std::vector<std::string> ls = lines(name);
    ls.resize(static_cast<std::size_t>(count));
    write_lines(name, ls);
  }
  // head, then `hole` bytes never written (they read as NUL), then tail.
  void write_sparse(const std::string& name, std::string_view head, std::int64_t hole, std::string_view tail) const {
    const int fd = ::open(path(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const bool ok = fd >= 0 && ::write(fd, head.data(), head.size()) == ssize_t(head.size()) &&
                    ::lseek(fd, off_t(hole), SEEK_CUR) >= 0 &&
                    ::write(fd, tail.data(), tail.size()) == ssize_t(tail.size());
    if (fd >= 0) ::close(fd);
    if (!ok) throw std::runtime_error("cannot write " + path(name).string());
  }
  void remove(const std::string& name) const { fs::remove(path(name)); }
  void replace_by_folder(const std::string& name) const {
    fs::remove(path(name));
    fs::create_directory(path(name));
  }
  void replace_by_link(const std::string& name, const fs::path& target) const {
    fs::remove(path(name));
    fs::create_symlink(target, path(name));
  }
  std::vector<std::string> also_expected;  // message parts a spoil adds (the system's error text)

 private:
  test_support::TempFolder folder_{"faults"};  // the working folder of the run
  const fs::path dir_ = folder_.path();
};

// Standard streams of a run: nothing on stdout; after an error stop one
// printable line "gshe: ..." holding every expected part and none of the
// others, after a normal run nothing.
inline void check_streams(const RunOutcome& o, int status, const std::vector<std::string>& parts,
                   const std::vector<std::string>& absent_parts) {
  EXPECT_EQ(o.status, status) << "stderr: " << o.err;
  EXPECT_EQ(o.out, "");
  if (status == 0) {
    EXPECT_EQ(o.err, "");
    return;
  }
  ASSERT_FALSE(o.err.empty());
  EXPECT_EQ(o.err.rfind("gshe: ", 0), 0u) << o.err;
  EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << "not exactly one line: " << o.err;
  for (std::size_t k = 0; k + 1 < o.err.size(); ++k) {
    const unsigned char c = static_cast<unsigned char>(o.err[k]);
    EXPECT_TRUE(c >= 0x20 && c < 0x7f) << "byte " << int(c) << " at " << k << " of the message";
    if (!(c >= 0x20 && c < 0x7f)) break;
  }
  EXPECT_LT(o.err.size(), 1024u) << "message of " << o.err.size() << " bytes";
  for (const std::string& p : parts) EXPECT_NE(o.err.find(p), std::string::npos) << "no \"" << p << "\" in " << o.err;
  for (const std::string& p : absent_parts)
    EXPECT_EQ(o.err.find(p), std::string::npos) << "\"" << p << "\" in " << o.err;
}

// Inputs are opened read-only and never written: same content and mtime.
inline void check_inputs_kept(const Folder& before, const Folder& after) {
  for (const Channel& c : inputs) {
    const Entry& b = before.files.at(c.name);
    const Entry& a = after.files.at(c.name);
    EXPECT_TRUE(b.same_content(a)) << c.name << ": " << b.describe() << " became " << a.describe();
    EXPECT_EQ(b.mtime_ns, a.mtime_ns) << c.name << " was written to";
  }
}

}  // namespace gshe::test_support
