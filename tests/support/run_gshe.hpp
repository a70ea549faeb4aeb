// Runs the gshe binary of this build as a separate process in a working
// folder, as a user would: standard input from /dev/null, standard output
// and error captured, a time limit, and what the run cost; or starts it and
// lets the caller watch it, signal it and wait for it.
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
inline constexpr const char* gshe_binary = nullptr;  // the program (src/cli) is not part of this build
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

// How a run is started, beyond its folder and arguments.
struct Launch {
  long long file_size_limit = -1;  // bytes, the program's RLIMIT_FSIZE (as `ulimit -f`); -1: this process's
};

// The program started in folder `dir` with the given arguments, as a user
// starts it: the stop signals and SIGXFSZ at their defaults and unblocked,
// whatever this process does with them. Its standard streams go to files in
// a folder of their own, so `dir` holds only what the program leaves there.
// Throws when the program cannot be started at all. A process still running
// when the object goes is killed.
class GsheProcess {
 public:
  GsheProcess(const std::filesystem::path& dir, const std::vector<std::string>& args = {}, const Launch& launch = {})
      : out_name_(capture_.path("stdout").string()), err_name_(capture_.path("stderr").string()) {
    if (gshe_binary == nullptr) throw std::runtime_error("the program is not part of this build");
    const std::string dir_name = dir.string();
    std::vector<std::string> words = {gshe_binary};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    // Both stream files exist even when the program is gone before it opens them.
    write_file(out_name_, "");
    write_file(err_name_, "");
    outcome_.spawner_kib = resident_kib();
    start_ = std::chrono::steady_clock::now();
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      for (const int s : {SIGTERM, SIGINT, SIGHUP, SIGXFSZ}) std::signal(s, SIG_DFL);
      sigset_t none;
      sigemptyset(&none);
      const rlimit limit{rlim_t(launch.file_size_limit), rlim_t(launch.file_size_limit)};
      const int in = ::open("/dev/null", O_RDONLY);
      const int out = ::open(out_name_.c_str(), O_WRONLY | O_TRUNC);
      const int err = ::open(err_name_.c_str(), O_WRONLY | O_TRUNC);
      if (in < 0 || out < 0 || err < 0 || ::chdir(dir_name.c_str()) != 0 || ::dup2(in, 0) < 0 ||
          ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 || sigprocmask(SIG_SETMASK, &none, nullptr) != 0 ||
          (launch.file_size_limit >= 0 && setrlimit(RLIMIT_FSIZE, &limit) != 0))
        ::_exit(126);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
  }
  ~GsheProcess() {
    if (!reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  GsheProcess(const GsheProcess&) = delete;
  GsheProcess& operator=(const GsheProcess&) = delete;

  // Whether the program has ended; never waits.
  bool ended() {
    if (reaped_) return true;
    int st = 0;
    struct rusage ru{};
    const pid_t got = ::wait4(pid_, &st, WNOHANG, &ru);
    if (got < 0 && errno != EINTR) throw std::runtime_error("wait4 failed");
    if (got == pid_) reap(st, ru);
    return reaped_;
  }

  pid_t pid() const { return pid_; }

  void signal(int s) const {
    if (!reaped_) ::kill(pid_, s);
  }

  // Waits for the end of the program; one still running after `limit` is
  // killed (status 128 + 9).
  RunOutcome wait(std::chrono::seconds limit = default_run_limit) {
    while (!ended()) {
      if (std::chrono::steady_clock::now() - start_ > limit) {
        ::kill(pid_, SIGKILL);
        int st = 0;
        struct rusage ru{};
        ::wait4(pid_, &st, 0, &ru);
        reap(st, ru);
        break;
      }
      ::usleep(500);
    }
    outcome_.out = read_file(out_name_);
    outcome_.err = read_file(err_name_);
    return outcome_;
  }

 private:
  void reap(int st, const struct rusage& ru) {
    reaped_ = true;
    outcome_.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    outcome_.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    outcome_.peak_kib = ru.ru_maxrss;
  }

  const TempFolder capture_{"streams"};
  const std::string out_name_, err_name_;
  std::chrono::steady_clock::time_point start_;
  pid_t pid_ = -1;
  bool reaped_ = false;
  RunOutcome outcome_;
};

// Runs the program in folder `dir` with the given arguments and waits for
// its end; a run beyond `limit` is killed (status 128 + 9).
inline RunOutcome run_gshe(const std::filesystem::path& dir, const std::vector<std::string>& args = {},
                           std::chrono::seconds limit = default_run_limit) {
  return GsheProcess(dir, args).wait(limit);
}

}  // namespace gshe::test_support
