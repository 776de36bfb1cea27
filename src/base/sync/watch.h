// The task of a periodic watcher and the two channels it hands its consumer.
//
// StartWatch() starts one thread that runs cycles: at the start of each it polls
// the cancellation token; while the token is not done it runs one cycle (which
// sends its matches and errors, each send waiting for the receiver) and pauses
// for `delay`. Once it finds the token done it closes `matches`, then `errs`,
// pauses once more and ends. A stop is therefore noticed only at the start of a
// cycle; neither the pause nor a waiting send is cut short.
#ifndef THRUM_BASE_SYNC_WATCH_H_
#define THRUM_BASE_SYNC_WATCH_H_

#include <chrono>
#include <exception>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "base/error.h"
#include "base/sync/cancel.h"
#include "base/sync/channel.h"

namespace thrum::sync {

template <typename T>
struct WatchChannels {
  std::shared_ptr<Channel<T>> matches;
  std::shared_ptr<Channel<Error>> errs;
};

// `cycle(Channel<T>& matches, Channel<Error>& errs)` is copied into the task, so
// the caller's objects may go away; `ctx` must outlive the task's last poll.
// An exception out of a cycle (only resource exhaustion throws) is sent on `errs`
// as `failure` + its text, and the next cycle runs as usual. If no thread can be
// started, both channels are closed at once so the receiver stops waiting.
template <typename T, typename Cycle>
WatchChannels<T> StartWatch(const CancelToken& ctx, std::chrono::nanoseconds delay,
                            std::string failure, Cycle cycle) {
  WatchChannels<T> channels{std::make_shared<Channel<T>>(), std::make_shared<Channel<Error>>()};
  auto run = [&ctx, delay, failure = std::move(failure), cycle = std::move(cycle), channels] {
    while (!ctx.done()) {
      try {
        cycle(*channels.matches, *channels.errs);
      } catch (const std::exception& e) {
        channels.errs->Send(Error::New(failure + e.what()));
      }
      std::this_thread::sleep_for(delay);
    }
    channels.matches->Close();
    channels.errs->Close();
    std::this_thread::sleep_for(delay);
  };
  try {
    std::thread(std::move(run)).detach();
  } catch (const std::system_error&) {
    channels.matches->Close();
    channels.errs->Close();
  }
  return channels;
}

}  // namespace thrum::sync

#endif  // THRUM_BASE_SYNC_WATCH_H_
