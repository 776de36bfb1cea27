// The resource usage watcher: samples memory and CPU use once per cycle and
// hands a Metrics element to its consumer in every cycle in which the configured
// condition holds.
//
// Usage:
//   auto [watcher, err] = metricswatcher::New("2GB", "80");
//   if (err) ...;                      // "Invalid mem threshold: ..." and so on
//   auto [matches, errs] = watcher->Watch(token);
//   // receive from both channels until both are closed
//
// Thread-safety: a Watcher is not changed after it is set up; Watch() may be
// called from any thread, and each call starts a task of its own.
#ifndef THRUM_METRICSWATCHER_WATCHER_H_
#define THRUM_METRICSWATCHER_WATCHER_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "base/sync/cancel.h"
#include "base/sync/channel.h"
#include "base/sync/watch.h"
#include "metricswatcher/metrics.h"

namespace thrum::metricswatcher {

// The receive ends handed out by Watch().
using Channels = sync::WatchChannels<Metrics>;

struct Watcher {
  // The sources of readings; New() sets the /proc readers.
  std::shared_ptr<MemoryFetcher> mfetcher;
  std::shared_ptr<CPUFetcher> cfetcher;
  // Memory threshold in bytes; memory is not watched when absent.
  std::optional<std::int64_t> mthreshold;
  // CPU threshold in percent (user + system); CPU is not watched when absent.
  std::optional<double> cthreshold;
  // The pause after each cycle; New() sets 30 seconds.
  std::chrono::nanoseconds delay{0};
  // The pause after the first cycle only, where it differs from `delay`.
  std::optional<std::chrono::nanoseconds> first_delay{};

  // Whether readings hold the condition: memory is over when `used` is at or
  // above mthreshold, CPU when usage() is at or above cthreshold (a NaN usage
  // never is). Holds() is true when every watched resource is over, and false
  // when nothing is watched; a reading of a resource not watched is ignored and
  // may be null.
  bool MemoryOver(const Memory& m) const;
  bool CPUOver(const CPU& c) const;
  bool Holds(const Memory* m, const CPU* c) const;

  // Starts the watch task and returns at once. Each cycle the task polls ctx;
  // once it finds it done it closes matches, then errs, pauses once more and
  // ends. Otherwise it reads memory (when watched), then CPU (when watched),
  // sends a failed reading's error on errs and goes on with an all-zero reading,
  // and sends one Metrics when every watched resource is at or over its
  // threshold; then it pauses for `delay` (`first_delay` after the
  // first cycle, when set). Sends wait until they are taken.
  //
  // The task works on its own copy of this Watcher, so the Watcher may be
  // destroyed at any time. ctx must stay alive until the receiver has seen both
  // channels closed: the task reads it at the start of each cycle and never
  // after closing them. The receiver must keep taking from both channels until
  // both are closed, or the task blocks for good. A task that cannot start, or
  // whose cycle runs out of resources (memory), closes both at once and ends;
  // the returned `failure` then says why.
  //
  // The task marks its steps on report.progress ("reading memory and CPU",
  // "handing over a match", "handing over an error", the pause) and calls
  // report.checked after each check; report.check is set here.
  Channels Watch(const sync::CancelToken& ctx, sync::WatchReport report = {}) const;
};

// Parses the thresholds (either may be empty, meaning not watched) and makes a
// watcher over /proc with a 30-second delay. Errors: "Invalid mem threshold:
// <mthreshold>. <reason>" (checked first) or "Invalid cpu threshold:
// <cthreshold>. <reason>"; the watcher is null then.
Result<std::unique_ptr<Watcher>> New(std::string_view mthreshold, std::string_view cthreshold);

}  // namespace thrum::metricswatcher

#endif  // THRUM_METRICSWATCHER_WATCHER_H_
