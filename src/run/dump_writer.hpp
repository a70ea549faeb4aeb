// The field dumps of a run (temp_contour_plots.txt), rendered and written on
// a thread of their own. The step loop hands each due field over, a copy
// into a free slot of a ring, and goes on; the writer thread renders the
// dumps in the order they were handed over (output/writers.hpp:
// write_field_dump) into the dump file's sink, which writes them to the file.
// When every slot holds a dump not yet rendered, the step loop waits for one:
// no dump is dropped or reordered.
//
// A failure of the sink (RunError: a failed write, a full disk, a file-size
// limit) ends the writer; the step loop receives that same error at its next
// check, hand-over or drain, and the run stops with it. The destructor
// renders every dump handed over before it joins the thread (what the sink
// then fails at is dropped: the run is stopping with an error of its own),
// so a run stopped by a signal or by another file keeps every dump up to
// its stop. The thread is started with the run's signals blocked
// (run/stop_signals.hpp): they reach the main thread alone. Where no thread
// can be started, hand_over() renders each dump itself.
//
// Memory: a slot holds one field of nz x nr reals. Slots are taken from a
// stack of free ones, the most recently freed first, and a slot's field is
// allocated when the slot is first taken: a writer that keeps up cycles
// through a few slots, and the ring grows towards its size (dump_ring_slots)
// only while the writer falls behind (a write that stalls, a processor
// taken by another program).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/field.hpp"
#include "common/real.hpp"
#include "common/record_sink.hpp"

namespace gshe {

inline constexpr int dump_ring_most_slots = 256;  // slots of a ring whose fields are small
inline constexpr std::size_t dump_ring_bytes = std::size_t{16} << 20;  // bytes of fields a ring holds at most
inline constexpr int dump_wake_batch = 16;  // dumps waiting that wake a sleeping writer (fewer in a smaller ring)

// Slots of the ring for fields of nz x nr: `most`, fewer where their fields
// would take more than dump_ring_bytes, but always at least two (one when
// `most` is one).
int dump_ring_slots(int nz, int nr, int most = dump_ring_most_slots);

class DumpWriter {
 public:
  // sink: the dump file's, used by the writer thread alone until the writer
  // is destroyed; z, r: the grid's axial and radial node positions, m
  // (copied); slots >= 1.
  DumpWriter(RecordSink& sink, int nz, int nr, const Line& z, const Line& r, int slots);
  // Renders every dump handed over (unless the sink failed), then joins.
  ~DumpWriter();
  DumpWriter(const DumpWriter&) = delete;
  DumpWriter& operator=(const DumpWriter&) = delete;

  // Hands over the dump of the field temp (nz x nr, degrees C) at `time`
  // (hours): copies it into a free slot, waiting for one when the ring is
  // full. Throws the writer's failure instead, if it has one.
  void hand_over(real time, const Field& temp);
  // Throws the writer's failure (RunError, as the sink threw it), if any.
  void check() const;
  // Waits until every dump handed over is in the sink; then check().
  void drain();

  // Whether the dumps are rendered on a thread of their own.
  bool threaded() const { return thread_.joinable(); }
  int slots() const { return int(fields_.size()); }
  // Slots whose field has been allocated so far: as many as were ever taken
  // at one time.
  int slots_used() const;
  // How often hand_over() found every slot taken and waited.
  int full_waits() const { return full_waits_; }

 private:
  // The writer thread: renders the dumps as they come, until told to stop.
  void work();
  void render(int slot);

  RecordSink& sink_;
  const int nz_, nr_;
  const Line z_, r_;
  std::vector<std::unique_ptr<Field>> fields_;  // each slot's field, allocated when the slot is first taken
  std::vector<real> times_;   // h, the time of each slot's field (its temperatures: degrees C)
  std::vector<int> queue_;    // the slots handed over and not yet rendered: a ring, the oldest at first_
  std::vector<int> free_;     // the free slots, the most recently freed last
  const int wake_at_;         // dumps waiting that wake a sleeping writer

  mutable std::mutex mutex_;
  std::condition_variable wake_writer_;  // the writer sleeps on it
  std::condition_variable wake_loop_;    // the step loop waits on it for a slot, or for the drain
  int first_ = 0;                        // place in queue_ of the oldest dump not yet rendered
  int waiting_ = 0;                      // dumps handed over and not yet rendered
  bool writer_asleep_ = false;
  bool loop_waits_ = false;
  bool draining_ = false;                // render each dump as it comes, not in batches
  bool stopping_ = false;                // render what is left, then end
  std::exception_ptr failure_;           // the sink's error, once it failed
  std::atomic<bool> failed_{false};      // failure_ is set
  int full_waits_ = 0;
  std::thread thread_;                   // last: started once everything else is in place
};

}  // namespace gshe
