// Supervision of the running agent: the progress of each heartbeat loop, what the
// service manager hears of it, and the end of an agent whose loop is wedged.
//
// Each loop has two threads: the watch task, which checks and hands matches
// over, and the loop itself, which turns each match into a heartbeat. Both mark
// their steps on a LoopProgress. A loop is wedged when one of its threads has
// owed its next step for longer than the stall bound; a pause between checks
// owes nothing until it is over, and the loop waiting for the next match owes
// nothing at all (the watch task's own steps tell whether one is coming), so an
// idle agent is never taken for a wedged one.
//
// A stop of the whole process (SIGSTOP, a cgroup freezer, a paused container or
// VM) is not a wedge: the supervisor judges a loop only against time in which
// the supervisor itself ran. Its looks come at most a period apart; a look that
// comes much later than that shows a stretch in which the process did not run
// at all, and no step is charged for it. A thread held alone (a debugger) is
// still found wedged, since the supervisor's own looks go on meanwhile.
//
// Clocks: every bound here (the stall bound, the watchdog's interval and the
// look period) is measured on CLOCK_MONOTONIC, which stands still while the
// machine is suspended (a suspend is neither a stall nor a late keep-alive)
// and runs on while the process alone is stopped (hence the absences above).
// Only the times in the status text are wall-clock time.
//
// The main thread, which waits for the loops, reads them every second. Where a service manager
// asked for notifications (NOTIFY_SOCKET) it sends the loops' status text when it changes, and
// where it asked for a watchdog, a keep-alive at half its interval while no loop is wedged. A
// wedged loop ends the agent with status 1 through exitWithError, so that any supervisor restarts
// it; under a watchdog the service manager is given one watchdog interval to act first.
#ifndef THRUM_CMD_SUPERVISION_H_
#define THRUM_CMD_SUPERVISION_H_

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/log/log.h"
#include "base/notify/notify_linux.h"
#include "base/sync/progress.h"
#include "cmd/loop.h"
#include "start/settings.h"

namespace thrum::cmd {

// Stretches of time in which the supervisor did not run: the process was
// stopped as a whole. Bounded: at most kMaxKept are kept, the oldest dropped
// first (which only makes the judgement stricter). Thread-safety: one thread.
class Absences {
 public:
  using Clock = sync::Progress::Clock;
  static constexpr std::size_t kMaxKept = 256;

  // The supervisor did not run from `from` to `to`.
  void Add(Clock::time_point from, Clock::time_point to);
  // How much of [since, until] fell inside a recorded absence.
  Clock::duration Within(Clock::time_point since, Clock::time_point until) const;
  // Drops the absences that can no longer change whether a step is owed for
  // longer than `bound` at `now` or later.
  void Forget(Clock::time_point now, Clock::duration bound);

 private:
  std::deque<std::pair<Clock::time_point, Clock::time_point>> spans_;
};

// One heartbeat loop as its supervisor sees it. Thread-safety: the watch task
// marks task() and calls Checked(); the loop marks loop(), calls Beat() and
// Started(); any thread may read.
class LoopProgress {
 public:
  explicit LoopProgress(Loop loop, sync::Progress::Now now = &sync::Progress::Clock::now);
  LoopProgress(const LoopProgress&) = delete;
  LoopProgress& operator=(const LoopProgress&) = delete;

  // "metrics watch" or "process watch".
  const char* name() const { return WatchName(loop_kind_); }
  sync::Progress& task() { return task_; }
  sync::Progress& loop() { return loop_; }

  // A check ended at `when` after handing over `matches` matches.
  void Checked(std::size_t matches, std::time_t when = std::time(nullptr));
  // A heartbeat call returned at `when`, sent or failed.
  void Beat(bool sent, std::time_t when = std::time(nullptr));
  // The watcher reported an error instead of a check's result.
  void CheckFailed();

  // What the loop counted so far.
  struct Counts {
    std::int64_t checks = 0;
    std::int64_t last_matches = 0;
    std::int64_t check_errors = 0;
    std::int64_t sent = 0;
    std::int64_t failed = 0;
    std::int64_t last_sent_at = 0;  // Unix time; 0 before the first heartbeat sent
  };
  Counts counts() const;

  // The loop runs: its watcher is made and its watch task started.
  void Started();
  // Blocks until Started() was called.
  void WaitStarted() const;

  // The loop's part of the status text, in local time: "process watch: 3
  // matches at 13:05:12, 3 heartbeats sent, 0 failed; last heartbeat 13:05:12",
  // "metrics watch: below thresholds at 13:05:02", "process watch: starting".
  std::string Status() const;

  // When a thread of the loop has owed its next step at `now` for longer than
  // `bound`, not counting the time `absent` covers: the error line naming the
  // loop and the step, "The process watch made no progress for 10m0s (listing
  // processes)". Empty otherwise.
  std::string Stall(std::chrono::nanoseconds bound, sync::Progress::Clock::time_point now,
                    const Absences& absent = Absences()) const;

 private:
  const Loop loop_kind_;
  sync::Progress task_;
  sync::Progress loop_;
  std::atomic<std::int64_t> checks_{0};
  std::atomic<std::int64_t> last_matches_{0};
  std::atomic<std::int64_t> checked_at_{0};
  std::atomic<std::int64_t> sent_{0};
  std::atomic<std::int64_t> failed_{0};
  std::atomic<std::int64_t> check_errors_{0};
  std::atomic<std::int64_t> last_sent_at_{0};
  std::atomic<bool> started_{false};
};

// What a supervisor works with.
struct SupervisorConfig {
  std::vector<const LoopProgress*> loops;
  std::chrono::nanoseconds stall_bound = start::kDefaultStallBound;
  // WATCHDOG_USEC's interval when the manager asked for one for this process.
  std::optional<std::chrono::microseconds> watchdog;
  const notify::Notifier* notifier = nullptr;  // may be disabled, never null
  log::Logger* logger = nullptr;               // for failed notifications
  sync::Progress::Now now = &sync::Progress::Clock::now;
};

// The supervisor's decisions, one look at a time. Thread-safety: one thread.
class Supervisor {
 public:
  explicit Supervisor(SupervisorConfig config);

  // One look at the loops: while none is wedged, sends WATCHDOG=1 when half the
  // watchdog interval has passed since the last one and STATUS= when the text
  // changed and a second has passed since the last. Returns the error line that
  // ends the agent once a loop has been wedged past the stall bound (plus one
  // watchdog interval under a watchdog); empty otherwise. A failed notification
  // is logged once per run of failures: a run ends only with a success after a
  // minute without a failure, so a manager whose queue is full now and then
  // gets one warning, not one per send.
  std::string Look();

  // How long to wait between looks: a second, less under a short watchdog.
  std::chrono::nanoseconds period() const;

  // "process watch: ...; metrics watch: ...".
  std::string Status() const;

 private:
  void Send(const std::string& state);
  // Records the time since the last look as an absence when this look came
  // far later than the period asks.
  void NoteAbsence(sync::Progress::Clock::time_point now);

  SupervisorConfig config_;
  Absences absences_;
  std::optional<sync::Progress::Clock::time_point> last_look_;
  // When the last failed notification was; a run of failures ends after a
  // success with none for a while.
  std::optional<sync::Progress::Clock::time_point> last_failure_;
  std::optional<sync::Progress::Clock::time_point> last_ping_;
  std::optional<sync::Progress::Clock::time_point> last_status_at_;
  std::optional<sync::Progress::Clock::time_point> wedged_since_;
  std::string last_status_;
};

// The process-wide notifier to the service manager, opened on first use from
// NOTIFY_SOCKET; disabled where that is unset. A bad value is logged once as a
// warning and then ignored. Thread-safe.
const notify::Notifier& ServiceManager();

}  // namespace thrum::cmd

#endif  // THRUM_CMD_SUPERVISION_H_
