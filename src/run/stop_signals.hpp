// Stop requests from outside the run. The program's main installs the
// handlers: SIGTERM, SIGINT and SIGHUP only record which signal came, and the
// driver asks stop_signal() at record boundaries (after the inputs are read,
// and after each time step), so the run ends like any error stop: every
// result file cut after its last whole record, one line, exit status 3.
// SIGXFSZ is ignored, so that a write beyond the file-size limit fails with
// EFBIG and takes the same way out instead of killing the process.
// A run without the handlers (the tests that call run() in-process) never
// sees a stop request.
#pragma once

#include <signal.h>

#include <string>

namespace gshe {

// Installs the handlers (a stop signal the caller already ignores, as nohup
// does with SIGHUP, stays ignored) and ignores SIGXFSZ. Returns "" or what failed.
std::string catch_stop_signals();

// The signals that catch_stop_signals() catches or ignores. A helper thread
// of the run blocks them before it starts (pthread_sigmask), so that they
// reach the main thread alone and its handling stays as it is.
sigset_t run_signals();

// The first stop signal received since catch_stop_signals(), 0 if none.
int stop_signal();

// "SIGTERM", "SIGINT", "SIGHUP"; any other number as "signal N".
std::string signal_name(int signal);

}  // namespace gshe
