#include "cmd/heartbeat.h"

#include <pthread.h>

#include <cstddef>
#include <cstdio>
#include <exception>
#include <utility>

#include "base/random/random_linux.h"
#include "base/sync/cancel.h"
#include "base/sync/channel.h"
#include "client/internal/internal.h"
#include "cmd/exit.h"

namespace thrum::cmd {
namespace {

// The token the loops give their watchers: nobody cancels it, and it lives as
// long as the process, since the watcher threads keep a reference to it.
const sync::CancelToken& NeverDone() {
  static const auto* token = new sync::CancelToken();
  return *token;
}

// Marks the wait group done when the loop returns (not when the process ends
// through exitWithError).
class DoneGuard {
 public:
  explicit DoneGuard(sync::WaitGroup* wg) : wg_(wg) {}
  DoneGuard(const DoneGuard&) = delete;
  DoneGuard& operator=(const DoneGuard&) = delete;
  ~DoneGuard() { wg_->Done(); }

 private:
  sync::WaitGroup* wg_;
};

// Ends the process when the watch task behind `channels` failed (it closed its
// channels because it could not start or ran out of resources): a loop must not
// end quietly and leave the agent running without it.
template <typename T>
void ExitIfTheWatchFailed(const sync::WatchChannels<T>& channels, const char* watch) {
  if (!channels.failure) return;
  const std::exception_ptr error = channels.failure->error();
  if (!error) return;
  char context[64];
  if (channels.failure->at_start()) {
    std::snprintf(context, sizeof context, "Cannot start the %s", watch);
  } else {
    std::snprintf(context, sizeof context, "The %s failed", watch);
  }
  exitWithException(context, error);
}

// Serves both channels with no priority between them until both are closed; a
// closed channel is told by the receive, never by a value.
template <typename T, typename OnMatch>
void Serve(const sync::WatchChannels<T>& channels, const log::Entry& entry, log::Logger& logger,
           LoopProgress& progress, OnMatch on_match) {
  sync::Progress& steps = progress.loop();
  sync::DrainBoth(
      *channels.matches, *channels.errs,
      [&](T& v) {
        steps.Begin("sending a heartbeat");
        on_match(v);
      },
      [&](Error& e) {
        steps.Begin("logging an error");
        progress.CheckFailed();
        entry.Error(e);
      },
      // The watch task owes the progress meanwhile.
      [&] { steps.Wait("waiting for a check"); });
  ExitIfTheWatchFailed(channels, progress.name());
  logger.entry().Info("Both channels closed. Exiting...");
}

// Names the calling thread as ps, top and /proc/<pid>/task/<tid>/comm show it
// (at most 15 bytes); a thread it starts takes the same name.
void NameThisThread(const char* name) { pthread_setname_np(pthread_self(), name); }

// What the watch task of a loop reports on `progress`.
sync::WatchReport Report(LoopProgress* progress) {
  sync::WatchReport report;
  report.progress = &progress->task();
  report.checked = [progress](std::size_t matches) { progress->Checked(matches); };
  return report;
}

log::Value MemoryField(const std::shared_ptr<const metricswatcher::Memory>& m) {
  if (!m) return log::Value::Nil();
  return log::Value::Record({std::to_string(m->total), std::to_string(m->used),
                             std::to_string(m->cached), std::to_string(m->free)});
}

log::Value CPUField(const std::shared_ptr<const metricswatcher::CPU>& c) {
  if (!c) return log::Value::Nil();
  return log::Value::Record(
      {log::FormatDouble(c->user), log::FormatDouble(c->system), log::FormatDouble(c->idle)});
}

// Shortens the watcher's first pause by a random part, from the kernel's bits;
// without bits (a kernel that gives none yet) the pause stays whole, with a
// warning.
template <typename Watcher>
void SpreadFirstPause(Watcher& w) {
  const Result<std::uint64_t> bits = random::KernelBits();
  if (bits.err) return log::Default().entry().Warn(bits.err);
  w.first_delay = FirstPause(w.delay, bits.value);
}

}  // namespace

std::chrono::nanoseconds FirstPause(std::chrono::nanoseconds delay, std::uint64_t bits) {
  if (delay <= kShortestFirstPause) return delay;
  return delay - random::UniformPart(delay - kShortestFirstPause, bits);
}

bool updateUsage(const Definition& def, const client::Client* client, log::Logger& logger) {
  Result<internal::InternalAPIClient> api = internal::New(client);
  Error err = api.err ? api.err : api.value.UpdateServiceUsage(def.get(), "BEAT");
  if (err) logger.entry().Error(err);
  return !err;
}

void ServeMetrics(const std::string& mthreshold, const std::string& cthreshold,
                  const metricswatcher::Channels& channels, const LoopContext& ctx) {
  const log::Entry entry =
      ctx.logger->entry().WithField("mem", mthreshold).WithField("cpu", cthreshold);
  entry.Info("Starting metrics watch");
  Serve(channels, entry, *ctx.logger, *ctx.progress, [&](const metricswatcher::Metrics& m) {
    entry.WithField("memory", MemoryField(m.memory))
        .WithField("cpu", CPUField(m.cpu))
        .Info("usage is above the threshold");
    ctx.progress->Beat(updateUsage(ctx.def, ctx.client, *ctx.logger));
  });
}

void ServeProcesses(const std::string& exp, const processwatcher::Channels& channels,
                    const LoopContext& ctx) {
  const log::Entry entry = ctx.logger->entry().WithField("exp", exp);
  entry.Info("Starting process watch");
  Serve(channels, entry, *ctx.logger, *ctx.progress, [&](const processwatcher::Process& p) {
    entry.WithField("pid", p.pid).WithField("Cmd", p.cmd).Info("Found a process match");
    ctx.progress->Beat(updateUsage(ctx.def, ctx.client, *ctx.logger));
  });
}

void runMetricsWatcher(const std::string& mthreshold, const std::string& cthreshold, Definition def,
                       const client::Client* client, sync::WaitGroup* wg, LoopProgress* progress) {
  DoneGuard done(wg);
  try {
    auto watcher = metricswatcher::New(mthreshold, cthreshold);
    if (watcher.err) exitWithError(watcher.err.message());
    SpreadFirstPause(*watcher.value);
    // The watcher's task starts its first cycle at once, but hands nothing over
    // before the start line is written and the channels are served.
    NameThisThread(WatchName(Loop::kMetrics));  // the task's thread takes the name
    const metricswatcher::Channels channels = watcher.value->Watch(NeverDone(), Report(progress));
    NameThisThread(LoopName(Loop::kMetrics));
    progress->Started();
    ServeMetrics(mthreshold, cthreshold, channels,
                 LoopContext{std::move(def), client, &log::Default(), progress});
  } catch (...) {  // only resource exhaustion throws
    exitWithException("The metrics loop failed", std::current_exception());
  }
}

void runProcessWatcher(const std::string& exp, Definition def, const client::Client* client,
                       sync::WaitGroup* wg, LoopProgress* progress) {
  DoneGuard done(wg);
  try {
    auto watcher = processwatcher::New(exp);
    if (watcher.err) exitWithError(watcher.err.message());
    SpreadFirstPause(*watcher.value);
    NameThisThread(WatchName(Loop::kProcesses));
    const processwatcher::Channels channels = watcher.value->Watch(NeverDone(), Report(progress));
    NameThisThread(LoopName(Loop::kProcesses));
    progress->Started();
    ServeProcesses(exp, channels, LoopContext{std::move(def), client, &log::Default(), progress});
  } catch (...) {  // only resource exhaustion throws
    exitWithException("The process loop failed", std::current_exception());
  }
}

}  // namespace thrum::cmd
