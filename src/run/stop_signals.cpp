#include "run/stop_signals.hpp"

#include <signal.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace gshe {

namespace {

constexpr int stop_signals[] = {SIGTERM, SIGINT, SIGHUP};
// A size limit or a pipe whose reader has gone makes the write fail (EFBIG,
// EPIPE), and the run stops as after any failed write, with its message.
constexpr int ignored_signals[] = {SIGXFSZ, SIGPIPE};

volatile std::sig_atomic_t received = 0;  // the first stop signal, 0 before any

// Of internal linkage (no extern "C"): the program holds this file twice, once
// in each precision's library, and each installs and reads its own.
void note_stop_signal(int signal) {
  if (received == 0) received = signal;
}

}  // namespace

std::string catch_stop_signals() {
  struct sigaction action{};
  action.sa_handler = note_stop_signal;
  sigfillset(&action.sa_mask);
  action.sa_flags = SA_RESTART;  // reads and writes go on; the flag is looked at between records
  for (const int s : stop_signals) {
    // A signal the caller ignores stays ignored: `nohup gshe` survives its hang-up,
    // a background job of a shell its terminal's interrupt.
    struct sigaction before{};
    if (sigaction(s, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    if (sigaction(s, &action, nullptr) != 0) return "cannot catch " + signal_name(s) + ": " + std::strerror(errno);
  }
  struct sigaction ignore{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (const int s : ignored_signals) {
    if (sigaction(s, &ignore, nullptr) != 0) return "cannot ignore " + signal_name(s) + ": " + std::strerror(errno);
  }
  return "";
}

sigset_t run_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int s : stop_signals) sigaddset(&set, s);
  for (const int s : ignored_signals) sigaddset(&set, s);
  return set;
}

int stop_signal() { return received; }

std::string signal_name(int signal) {
  switch (signal) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
  }
  return "signal " + std::to_string(signal);
}

}  // namespace gshe
