// The task of a periodic watcher and the two channels it hands its consumer.
//
// StartWatch() starts one thread that runs cycles: at the start of each it polls
// the cancellation token; while the token is not done it runs one cycle (which
// sends its matches and errors, each send waiting for the receiver) and pauses:
// for `pauses.first` after the first cycle, for `pauses.then` after every later
// one. Once it finds the token done it closes `matches`, then `errs`,
// pauses once more and ends. A stop is therefore noticed only at the start of a
// cycle; neither the pause nor a waiting send is cut short.
//
// A task that cannot go on (no thread could be started for it, or a cycle threw,
// which only resource exhaustion does) records why in `failure` and closes both
// channels at once, so the receiver stops waiting and can tell this end from a
// stop.
//
// A task given a WatchReport marks its steps on the report's Progress: a check
// begins, and a pause begins (owing the next mark only from the pause's end, so
// a long pause is never taken for a stall). The cycle marks its own hand-overs
// with HandOver(), so that a wait for the receiver is a step of its own.
#ifndef THRUM_BASE_SYNC_WATCH_H_
#define THRUM_BASE_SYNC_WATCH_H_

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>

#include "base/error.h"
#include "base/sync/cancel.h"
#include "base/sync/channel.h"
#include "base/sync/progress.h"

namespace thrum::sync {

// Why a watch task ended before its token was done. Set by the task before it
// closes its channels; read by the receiver once both are closed.
class WatchFailure {
 public:
  // Records `error`; `at_start` when it kept the task's thread from starting.
  void Set(std::exception_ptr error, bool at_start) {
    std::lock_guard<std::mutex> lock(mu_);
    error_ = std::move(error);
    at_start_ = at_start;
  }
  // The exception that ended the task; null while it has not failed.
  std::exception_ptr error() const {
    std::lock_guard<std::mutex> lock(mu_);
    return error_;
  }
  // True when the task never ran (its thread could not be started).
  bool at_start() const {
    std::lock_guard<std::mutex> lock(mu_);
    return at_start_;
  }

 private:
  mutable std::mutex mu_;
  std::exception_ptr error_;
  bool at_start_ = false;
};

template <typename T>
struct WatchChannels {
  std::shared_ptr<Channel<T>> matches;
  std::shared_ptr<Channel<Error>> errs;
  // Null where the channels were made by hand (tests).
  std::shared_ptr<const WatchFailure> failure{};
};

// What a watch task tells about its work, for a supervisor to watch. Every
// member may be left empty.
struct WatchReport {
  // Marked by the task's thread; must outlive the task.
  Progress* progress = nullptr;
  // The step of a check, e.g. "listing processes".
  const char* check = "checking";
  // Called on the task's thread after each check with the number of matches it
  // handed over.
  std::function<void(std::size_t matches)> checked{};
};

// The pauses of a watch task. A first pause shorter than the others puts the
// task's later checks at another phase of the cycle without delaying its first
// check or lengthening any gap.
struct Pauses {
  // The same pause after every check.
  Pauses(std::chrono::nanoseconds every) : first(every), then(every) {}  // NOLINT
  Pauses(std::chrono::nanoseconds first_pause, std::chrono::nanoseconds later)
      : first(first_pause), then(later) {}

  std::chrono::nanoseconds first;  // after the first check
  std::chrono::nanoseconds then;   // after every later check, and after the stop
};

// The step of a pause between checks.
inline constexpr char kPausing[] = "pausing between checks";

// Sends `value` on `channel`, marking on `progress` (when not null) that the task
// waits for its receiver to take it: a hand-over is owed within the stall bound
// like any other step, since the receiver takes values as fast as its own steps
// allow.
template <typename T>
void HandOver(Channel<T>& channel, T value, Progress* progress, const char* step) {
  if (progress != nullptr) progress->Begin(step);
  channel.Send(std::move(value));
}

// `cycle(Channel<T>& matches, Channel<Error>& errs)`, which may return the number
// of matches it sent (then passed to report.checked), is copied into the task, so
// the caller's objects may go away; `ctx` must outlive the task's last poll.
template <typename T, typename Cycle>
WatchChannels<T> StartWatch(const CancelToken& ctx, Pauses pauses, Cycle cycle,
                            WatchReport report = {}) {
  auto failure = std::make_shared<WatchFailure>();
  WatchChannels<T> channels{std::make_shared<Channel<T>>(), std::make_shared<Channel<Error>>(),
                            failure};
  auto close = [channels] {
    channels.matches->Close();
    channels.errs->Close();
  };
  auto run = [&ctx, pauses, cycle = std::move(cycle), channels, failure, close,
              report = std::move(report)] {
    try {
      for (std::chrono::nanoseconds pause = pauses.first; !ctx.done(); pause = pauses.then) {
        if (report.progress != nullptr) report.progress->Begin(report.check);
        if constexpr (std::is_void_v<decltype(cycle(*channels.matches, *channels.errs))>) {
          cycle(*channels.matches, *channels.errs);
        } else {
          const std::size_t matches = cycle(*channels.matches, *channels.errs);
          if (report.checked) report.checked(matches);
        }
        if (report.progress != nullptr) report.progress->BeginFor(kPausing, pause);
        std::this_thread::sleep_for(pause);
      }
    } catch (...) {
      failure->Set(std::current_exception(), false);
      close();
      return;
    }
    close();
    std::this_thread::sleep_for(pauses.then);
  };
  try {
    std::thread(std::move(run)).detach();
  } catch (...) {  // std::system_error, or std::bad_alloc for the thread's state
    failure->Set(std::current_exception(), true);
    close();
  }
  return channels;
}

}  // namespace thrum::sync

#endif  // THRUM_BASE_SYNC_WATCH_H_
