// The task of a periodic watcher and the two channels it hands its consumer.
//
// StartWatch() starts one thread that runs cycles: at the start of each it polls
// the cancellation token; while the token is not done it runs one cycle (which
// sends its matches and errors, each send waiting for the receiver) and pauses
// for `delay`. Once it finds the token done it closes `matches`, then `errs`,
// pauses once more and ends. A stop is therefore noticed only at the start of a
// cycle; neither the pause nor a waiting send is cut short.
//
// A task that cannot go on (no thread could be started for it, or a cycle threw,
// which only resource exhaustion does) records why in `failure` and closes both
// channels at once, so the receiver stops waiting and can tell this end from a
// stop.
#ifndef THRUM_BASE_SYNC_WATCH_H_
#define THRUM_BASE_SYNC_WATCH_H_

#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "base/error.h"
#include "base/sync/cancel.h"
#include "base/sync/channel.h"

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

// `cycle(Channel<T>& matches, Channel<Error>& errs)` is copied into the task, so
// the caller's objects may go away; `ctx` must outlive the task's last poll.
template <typename T, typename Cycle>
WatchChannels<T> StartWatch(const CancelToken& ctx, std::chrono::nanoseconds delay, Cycle cycle) {
  auto failure = std::make_shared<WatchFailure>();
  WatchChannels<T> channels{std::make_shared<Channel<T>>(), std::make_shared<Channel<Error>>(),
                            failure};
  auto close = [channels] {
    channels.matches->Close();
    channels.errs->Close();
  };
  auto run = [&ctx, delay, cycle = std::move(cycle), channels, failure, close] {
    try {
      while (!ctx.done()) {
        cycle(*channels.matches, *channels.errs);
        std::this_thread::sleep_for(delay);
      }
    } catch (...) {
      failure->Set(std::current_exception(), false);
      close();
      return;
    }
    close();
    std::this_thread::sleep_for(delay);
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
