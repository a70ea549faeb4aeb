/*
 * Passes field dumps from the step loop to a writer thread through slots guarded by one mutex. A
 * slot number moves from the free stack to the queue and back, and its field is copied or rendered
 * with the mutex released, because just one side holds the slot at that time. Wake-ups are batched
 * unless the loop is waiting, draining or stopping. The first failure ends the writer and is kept
 * for the step loop to rethrow.
 */
#include "run/dump_writer.hpp"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <stdexcept>
#include <system_error>

#include "output/writers.hpp"
#include "run/stop_signals.hpp"

namespace gshe {

int dump_ring_slots(int nz, int nr, int most) {
  if (most < 1) throw std::invalid_argument("dump_ring_slots: at least one slot");
  const std::size_t field_bytes = std::size_t(nz) * std::size_t(nr) * sizeof(real);
  // With 4-byte reals, a 1000 x 1000 field takes 4,000,000 bytes, so 16 MiB hold 4 slots; a field
  // larger than the whole budget gives 0, which the clamp below raises. The zero test avoids a
  // division by zero.
  const std::size_t fit = field_bytes == 0 ? std::size_t(most) : dump_ring_bytes / field_bytes;
  return int(std::clamp<std::size_t>(fit, std::size_t(std::min(most, 2)), std::size_t(most)));
}

DumpWriter::DumpWriter(RecordSink& sink, int nz, int nr, const Line& z, const Line& r, int slots)
    : sink_(sink),
      nz_(nz),
      nr_(nr),
      z_(z),
      r_(r),
      // A sleeping writer is woken once several dumps wait, so that it renders
      // a batch of them for each wake-up.
      wake_at_(std::clamp(slots / 4, 1, dump_wake_batch)) {
  if (slots < 1) throw std::invalid_argument("DumpWriter: at least one slot");
  fields_.resize(std::size_t(slots));
  times_.assign(std::size_t(slots), real(0));
  queue_.assign(std::size_t(slots), 0);
  // The lowest slots on top: they are taken first.
  for (int k = slots - 1; k >= 0; --k) free_.push_back(k);
  // The thread inherits the signal mask of the thread that starts it.
  sigset_t blocked = run_signals();
  sigset_t before;
  // A signal that arrives while the thread is being started stays pending until the old mask is
  // restored below.
  pthread_sigmask(SIG_BLOCK, &blocked, &before);
  try {
    thread_ = std::thread(&DumpWriter::work, this);
  } catch (const std::system_error&) {
    // No thread to be had (a limit on processes): hand_over() renders each dump.
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

DumpWriter::~DumpWriter() {
  if (!thread_.joinable()) return;
  {
    const std::lock_guard lock(mutex_);
    // Set under the mutex so that the writer cannot miss it between testing its condition and
    // falling asleep.
    stopping_ = true;
  }
  wake_writer_.notify_one();
  thread_.join();
}

int DumpWriter::slots_used() const {
  const std::lock_guard lock(mutex_);
  return int(std::count_if(fields_.begin(), fields_.end(), [](const auto& f) { return f != nullptr; }));
}

void DumpWriter::render(int slot) {
  write_field_dump(sink_, nz_, nr_, times_[std::size_t(slot)], z_, r_, *fields_[std::size_t(slot)]);
}

void DumpWriter::hand_over(real time, const Field& temp) {
  if (temp.nz() != nz_ || temp.nr() != nr_) throw std::logic_error("DumpWriter: a field of another grid");
  if (!thread_.joinable()) {
    write_field_dump(sink_, nz_, nr_, time, z_, r_, temp);
    return;
  }
  std::unique_lock lock(mutex_);
  if (free_.empty() && !failure_) {
    ++full_waits_;
    loop_waits_ = true;
    wake_writer_.notify_one();
    // failure_ is part of the condition because a writer that has ended frees no more slots.
    // loop_waits_ lets the writer start on fewer dumps than a batch.
    wake_loop_.wait(lock, [&] { return !free_.empty() || failure_; });
    loop_waits_ = false;
  }
  if (failure_) std::rethrow_exception(failure_);
  const int slot = free_.back();
  free_.pop_back();
  lock.unlock();
  // The slot is the step loop's until it is queued.
  std::unique_ptr<Field>& field = fields_[std::size_t(slot)];
  if (!field) field = std::make_unique<Field>(nz_, nr_);
  std::copy_n(temp.data(), temp.size(), field->data());
  times_[std::size_t(slot)] = time;
  lock.lock();
  // With 8 slots, first_ = 6 and waiting_ = 3, the new dump goes to place 9 % 8 = 1. The queue
  // cannot overflow: it has a place for every slot.
  queue_[std::size_t((first_ + waiting_) % slots())] = slot;
  ++waiting_;
  if (writer_asleep_ && (waiting_ >= wake_at_ || draining_)) wake_writer_.notify_one();
}

void DumpWriter::check() const {
  // The acquire load pairs with the release store in work(), so failure_ can be read here without
  // the mutex once the flag is seen.
  if (failed_.load(std::memory_order_acquire)) std::rethrow_exception(failure_);
}

void DumpWriter::drain() {
  if (thread_.joinable()) {
    std::unique_lock lock(mutex_);
    // This stays set, so dumps handed over after a drain no longer wait for a batch.
    draining_ = true;
    if (waiting_ > 0 && !failure_) {
      loop_waits_ = true;
      wake_writer_.notify_one();
      wake_loop_.wait(lock, [&] { return waiting_ == 0 || failure_; });
      loop_waits_ = false;
    }
  }
  check();
}

void DumpWriter::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    writer_asleep_ = true;
    wake_writer_.wait(lock, [&] {
      // wake_at_ is a quarter of the slots, kept between 1 and dump_wake_batch: 8 slots wake the
      // writer at 2 dumps, 256 slots at 16.
      return waiting_ >= wake_at_ || (waiting_ > 0 && (draining_ || loop_waits_)) || stopping_;
    });
    writer_asleep_ = false;
    // Once awake, every dump waiting is rendered, those handed over meanwhile too.
    while (waiting_ > 0) {
      // The dump stays counted in waiting_ until it is rendered, so drain() cannot return while
      // the last one is still being written.
      const int slot = queue_[std::size_t(first_)];
      lock.unlock();
      try {
        render(slot);
      } catch (...) {
        lock.lock();
        failure_ = std::current_exception();
        // Stored after failure_, so that whoever sees the flag finds the exception in place.
        failed_.store(true, std::memory_order_release);
        wake_loop_.notify_one();
        return;
      }
      lock.lock();
      first_ = (first_ + 1) % slots();
      --waiting_;
      free_.push_back(slot);
      if (loop_waits_) wake_loop_.notify_one();
    }
    // Tested only with the queue empty, which is why the destructor's join waits for the dumps
    // still queued.
    if (stopping_) return;
  }
}

}  // namespace gshe
