// gshe_stats DIR: runs the simulation in DIR like gshe does, then prints what
// the run spent its time on, one "key value" line each, for bench/run.sh.
#include <sys/resource.h>

#include <cstdio>
#include <ctime>

#include "run/run.hpp"

// Brackets a single call of run with a monotonic clock, then prints that wall time beside the
// process's resource usage and the counters in stats. A nonzero status from run still prints every
// line before it becomes the exit code.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: gshe_stats DIR\n");
    return 2;
  }
  gshe::RunStats stats;
  timespec t0{}, t1{};
  clock_gettime(CLOCK_MONOTONIC, &t0);
  const int status = gshe::run(argv[1], {}, &stats);
  clock_gettime(CLOCK_MONOTONIC, &t1);
  rusage usage{};
  // RUSAGE_SELF sums all threads since process start, so cpu_seconds can exceed wall_seconds.
  getrusage(RUSAGE_SELF, &usage);
  // The nanosecond difference may be negative and still adds up: 10.9 s to 12.1 s gives 2 - 0.8 =
  // 1.2.
  const double wall = double(t1.tv_sec - t0.tv_sec) + 1e-9 * double(t1.tv_nsec - t0.tv_nsec);
  const double cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     1e-6 * double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
  std::printf("status %d\n", status);
  std::printf("wall_seconds %.3f\n", wall);
  std::printf("cpu_seconds %.3f\n", cpu);
  std::printf("steps %d\n", stats.steps);
  std::printf("sweep_pairs %lld\n", static_cast<long long>(stats.sweep_pairs));
  std::printf("max_sweep_pairs %d\n", stats.max_sweep_pairs);
  std::printf("solver_seconds %.3f\n", stats.solver_seconds);
  std::printf("records_seconds %.3f\n", stats.records_seconds);
  std::printf("write_seconds %.3f\n", stats.write_seconds);
  std::printf("bytes_written %llu\n", static_cast<unsigned long long>(stats.bytes_written));
  std::printf("dump_full_waits %d\n", stats.dump_full_waits);
  std::printf("dump_slots_used %d\n", stats.dump_slots_used);
  // Linux reports ru_maxrss in KiB, as the process's high-water mark.
  std::printf("peak_rss_kib %ld\n", usage.ru_maxrss);
  return status;
}
