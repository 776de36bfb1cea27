// The progress of one thread's work, as a reader thread sees it from outside.
//
// The working thread marks each step as it begins it: a step that owes the next
// mark from now on (reading a file, a call), a step of a known length that owes it
// from its end on (a pause), or a wait for another thread's work, which owes
// nothing by itself (the other thread's own progress tells whether that work
// moves). A reader compares the time since progress is owed with its bound: a
// thread that stays longer inside one step is wedged.
//
// A mark is a few atomic stores and never blocks, so it is cheap enough for every
// step of a loop. Steps are named by texts with static storage duration.
//
// Time is CLOCK_MONOTONIC (steady_clock). It stands still while the machine is
// suspended, so a suspend adds nothing to a step's time; it runs on while the
// process alone is stopped (SIGSTOP, a cgroup freezer, a paused container or
// VM that keeps the host's clock), so such a stop counts as time inside the
// step: a reader that must not take it for a stuck thread tells it apart itself.
//
// Thread-safety: one thread marks (the one doing the work); any number of threads
// may read at any time.
#ifndef THRUM_BASE_SYNC_PROGRESS_H_
#define THRUM_BASE_SYNC_PROGRESS_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace thrum::sync {

class Progress {
 public:
  using Clock = std::chrono::steady_clock;
  // The source of time; tests give one they step by hand.
  using Now = Clock::time_point (*)();

  explicit Progress(Now now = &Clock::now) : now_(now) {}
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // `step` began now and owes the next mark from now on.
  void Begin(const char* step) { Store(step, Ticks(now_())); }
  // `step` lasts `length` (a pause) and owes the next mark from its end on.
  void BeginFor(const char* step, std::chrono::nanoseconds length) {
    Store(step, Ticks(now_() + std::chrono::duration_cast<Clock::duration>(length)));
  }
  // `step` waits for another thread's work and owes nothing until the next mark.
  void Wait(const char* step) { Store(step, kNever); }

  struct State {
    const char* step = nullptr;  // null before the first mark
    // How long the step has owed the next mark; zero while it owes nothing yet
    // (a wait, a pause not over, no mark).
    Clock::duration overdue{0};
  };
  // The current step and how long it has owed progress at the clock's now.
  State Read() const { return Read(now_()); }
  // The same at `at`, a time the reader took from the same clock: a reader that
  // judges several threads at one moment reads them all at that moment.
  State Read(Clock::time_point at) const {
    const Clock::rep now = Ticks(at);
    const char* step = nullptr;
    Clock::rep owed = kNever;
    // A writer stopped inside a mark (a thread held by a debugger) must not hold
    // the reader: after a bounded number of tries it takes what it read.
    for (int tries = 0; tries < kReadTries; ++tries) {
      const std::uint64_t before = seq_.load(std::memory_order_acquire);
      step = step_.load(std::memory_order_relaxed);
      owed = owed_since_.load(std::memory_order_relaxed);
      std::atomic_thread_fence(std::memory_order_acquire);
      if (before % 2 == 0 && seq_.load(std::memory_order_relaxed) == before) break;
      std::this_thread::yield();
    }
    const Clock::rep overdue = step == nullptr || owed == kNever || now <= owed ? 0 : now - owed;
    return State{step, Clock::duration(overdue)};
  }

 private:
  static constexpr Clock::rep kNever = INT64_MAX;
  static constexpr int kReadTries = 1000;
  static Clock::rep Ticks(Clock::time_point t) { return t.time_since_epoch().count(); }

  // One writer: a reader that saw the sequence odd or changed reads again, so it
  // never pairs a step with another step's time.
  void Store(const char* step, Clock::rep owed_since) {
    const std::uint64_t seq = seq_.load(std::memory_order_relaxed);
    seq_.store(seq + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    step_.store(step, std::memory_order_relaxed);
    owed_since_.store(owed_since, std::memory_order_relaxed);
    seq_.store(seq + 2, std::memory_order_release);
  }

  const Now now_;
  std::atomic<std::uint64_t> seq_{0};
  std::atomic<const char*> step_{nullptr};
  std::atomic<Clock::rep> owed_since_{kNever};
};

}  // namespace thrum::sync

#endif  // THRUM_BASE_SYNC_PROGRESS_H_
