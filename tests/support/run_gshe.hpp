// Runs the gshe binary of this build as a separate process in a working
// folder, as a user would: standard input from /dev/null, standard output
// and error captured, a time limit, and what the run cost.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/temp_folder.hpp"

namespace gshe::test_support {

#ifdef GSHE_BINARY
inline constexpr const char* gshe_binary = GSHE_BINARY;
#else
inline constexpr const char* gshe_binary = nullptr;  // the driver is not part of this build
#endif

inline constexpr std::chrono::seconds default_run_limit{60};  // a run still going then is killed

struct RunOutcome {
  int status = -1;       // exit status; 128 + the signal number when a signal ended it
  std::string out, err;  // everything the run wrote on its standard output and error
  double seconds = 0;    // s, wall-clock time of the run
  long peak_kib = 0;     // KiB, peak resident memory of the run
  long spawner_kib = 0;  // KiB, resident memory of this process when it started the run
};

// Resident memory of this process, KiB (0 where /proc is missing).
inline long resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

// Runs the program in folder `dir` with the given arguments. Its standard
// streams go to files in a folder of their own, so `dir` holds only what the
// program leaves there. A run beyond `limit` is killed (status 128 + 9).
// Throws when the program cannot be started at all.
inline RunOutcome run_gshe(const std::filesystem::path& dir, const std::vector<std::string>& args = {},
                           std::chrono::seconds limit = default_run_limit) {
  if (gshe_binary == nullptr) throw std::runtime_error("the program is not part of this build");
  const TempFolder capture("streams");
  const std::string dir_name = dir.string();
  const std::string out_name = capture.path("stdout").string();
  const std::string err_name = capture.path("stderr").string();
  std::vector<std::string> words = {gshe_binary};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  RunOutcome r;
  r.spawner_kib = resident_kib();
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(out_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(err_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0 || ::chdir(dir_name.c_str()) != 0 || ::dup2(in, 0) < 0 ||
        ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0)
      ::_exit(126);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int st = 0;
  struct rusage ru{};
  for (;;) {
    const pid_t got = ::wait4(pid, &st, WNOHANG, &ru);
    if (got == pid) break;
    if (got < 0 && errno != EINTR) throw std::runtime_error("wait4 failed");
    if (std::chrono::steady_clock::now() - start > limit) {
      ::kill(pid, SIGKILL);
      ::wait4(pid, &st, 0, &ru);
      break;
    }
    ::usleep(500);
  }
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  r.peak_kib = ru.ru_maxrss;
  r.out = read_file(out_name);
  r.err = read_file(err_name);
  return r;
}

}  // namespace gshe::test_support
