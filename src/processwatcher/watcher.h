// The process watcher: lists the machine's processes once per cycle and hands
// every process whose command string matches a regular expression to its
// consumer, one element per process.
//
// Usage:
//   auto [watcher, err] = processwatcher::New("^nginx: master");
//   if (err) ...;                      // "Invalid regular expression: ..."
//   auto [matches, errs] = watcher->Watch(token);
//   // receive from both channels until both are closed
//
// Thread-safety: a Watcher is not changed after it is set up; Watch() may be
// called from any thread, and each call starts a task of its own.
#ifndef THRUM_PROCESSWATCHER_WATCHER_H_
#define THRUM_PROCESSWATCHER_WATCHER_H_

#include <re2/re2.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "base/sync/cancel.h"
#include "base/sync/channel.h"
#include "base/sync/watch.h"
#include "processwatcher/process.h"

namespace thrum::processwatcher {

// The receive ends handed out by Watch().
using Channels = sync::WatchChannels<Process>;

struct Watcher {
  // The source of listings; New() sets the /proc reader, which tasks may share.
  std::shared_ptr<ProcessFetcher> fetcher;
  // The compiled expression, searched unanchored over each command string.
  std::shared_ptr<const RE2> r;
  // The pause after each cycle; New() sets 30 seconds.
  std::chrono::nanoseconds delay{0};
  // The pause after the first cycle only, where it differs from `delay`.
  std::optional<std::chrono::nanoseconds> first_delay{};

  // True when some part of cmd matches r.
  bool Matches(std::string_view cmd) const;

  // Starts the watch task and returns at once. Each cycle the task polls ctx;
  // once it finds it done it closes matches, then errs, pauses once more and
  // ends. Otherwise it fetches the listing, sends its error (if any) on errs,
  // then each matching process that has not ended (a zombie is no match) in
  // listing order on matches, and pauses for `delay` (`first_delay` after the
  // first cycle, when set). Sends wait until they are taken.
  //
  // The task works on its own copy of this Watcher (sharing the fetcher and
  // the expression), so the Watcher may be destroyed at any time. ctx must stay
  // alive until the receiver has seen both
  // channels closed: the task reads it at the start of each cycle and never
  // after closing them. The receiver must keep taking from both channels until
  // both are closed, or the task blocks for good. A task that cannot start, or
  // whose cycle runs out of resources (memory), closes both at once and ends;
  // the returned `failure` then says why.
  //
  // The task marks its steps on report.progress ("listing processes", "handing
  // over a match", "handing over an error", the pause) and calls report.checked
  // after each check; report.check is set here.
  Channels Watch(const sync::CancelToken& ctx, sync::WatchReport report = {}) const;
};

// Compiles exp (RE2 syntax with Perl classes, non-greedy repetition, \A \z,
// \Q...\E, flag groups and Unicode classes; ^ and $ match only at the ends of
// the text and . does not match a newline unless flags say otherwise) and makes
// a watcher over the process table with a 30-second delay. An empty exp matches
// everything. Error: "Invalid regular expression: <exp>. <engine's message>";
// the watcher is null then.
Result<std::unique_ptr<Watcher>> New(std::string_view exp);

}  // namespace thrum::processwatcher

#endif  // THRUM_PROCESSWATCHER_WATCHER_H_
