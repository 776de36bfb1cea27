#include "cmd/start.h"

#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "base/log/log.h"
#include "base/notify/notify_linux.h"
#include "base/random/random_linux.h"
#include "base/settings/registry.h"
#include "base/sync/wait_group.h"
#include "client/client.h"
#include "cmd/exit.h"
#include "cmd/heartbeat.h"
#include "cmd/supervision.h"
#include "start/plan.h"
#include "start/settings.h"
#include "textfile/textfile.h"

namespace thrum::cmd {
namespace {

// A wait as seconds with milliseconds, e.g. "7.215s".
std::string WaitText(std::chrono::nanoseconds wait) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3fs", std::chrono::duration<double>(wait).count());
  return text;
}

// A loop's figures for the textfile. It counts as stalled from half the stall
// bound on: at the full bound the supervisor ends the agent, and the figure
// would never be seen.
textfile::LoopFigures Figures(const LoopProgress& p, const char* loop,
                              std::chrono::seconds stall_bound) {
  const LoopProgress::Counts c = p.counts();
  return textfile::LoopFigures{
      loop,           c.checks,
      c.last_matches, c.check_errors,
      c.sent,         c.failed,
      c.last_sent_at, !p.Stall(stall_bound / 2, sync::Progress::Clock::now()).empty()};
}

// The process's own: the process-wide transport and logger, the heartbeat
// loops on threads of their own under a Supervisor, and the fatal exits.
class ProcessStartEnv final : public StartEnv {
 public:
  explicit ProcessStartEnv(std::chrono::seconds stall_bound) : stall_bound_(stall_bound) {}

  http::Transport& transport() override { return http::Default(); }
  log::Logger& logger() override { return log::Default(); }
  void Fatal(std::string_view text) override { exitWithError(text); }

  // Ends the agent with status 1. Under a service manager, which restarts it, a
  // random wait first spreads the retries of agents whose lookups failed
  // together. A stop during the wait ends the agent at once, as ever.
  void LookupFailed() override {
    if (ServiceManager().enabled()) {
      const std::chrono::nanoseconds wait = random::RandomPart(kLookupRetrySpread);
      log::Default()
          .entry()
          .WithField("wait", WaitText(wait))
          .Info(
              "Waiting before the exit, so that agents whose lookups failed together retry apart");
      std::this_thread::sleep_for(wait);
    }
    exitWithStatus(1);
  }

  // The heap pages a large answer took go back: they must not stay resident for
  // the agent's life.
  void LookedUp() override { malloc_trim(0); }

  // A loop that cannot start ends the agent: it never runs with one missing.
  void StartLoop(Loop loop, const start::Settings& s, Definition def, const client::Client* client,
                 sync::WaitGroup* wg) override {
    try {
      if (loop == Loop::kMetrics) {
        std::thread(runMetricsWatcher, s.memory, s.cpu, std::move(def), client, wg, metrics_)
            .detach();
      } else {
        std::thread(runProcessWatcher, s.condition, std::move(def), client, wg, process_).detach();
      }
    } catch (...) {  // std::system_error, or std::bad_alloc for the thread's state
      exitWithException(loop == Loop::kMetrics ? "Cannot start the metrics loop"
                                               : "Cannot start the process loop",
                        std::current_exception());
    }
    (loop == Loop::kMetrics ? watch_metrics_ : watch_processes_) = true;
  }

  void Started() override {
    SupervisorConfig config;
    if (watch_processes_) {
      process_->WaitStarted();
      config.loops.push_back(process_);
    }
    if (watch_metrics_) {
      metrics_->WaitStarted();
      config.loops.push_back(metrics_);
    }
    // The start is finished: the lookup succeeded, every loop runs, and the
    // signal thread has run since before the command line was read.
    const notify::Notifier& manager = ServiceManager();
    if (Error err = manager.Send("READY=1")) log::Default().entry().Warn(err);
    config.stall_bound = stall_bound_;
    Result<std::optional<std::chrono::microseconds>> watchdog = notify::WatchdogInterval(
        std::getenv("WATCHDOG_USEC"), std::getenv("WATCHDOG_PID"), ::getpid());
    // Read once per process: one warning for a value out of range.
    if (watchdog.err && manager.enabled()) log::Default().entry().Warn(watchdog.err);
    config.watchdog = watchdog.value;
    config.notifier = &manager;
    config.logger = &log::Default();
    supervisor_.emplace(std::move(config));
  }

  // Keeps THRUM_TEXTFILE's file, when set, up to date from now on with the
  // loops `s` asks for. A path that cannot work is warned about once, and the
  // agent runs on: its heartbeats matter more than the file.
  void PublishFigures(const start::Settings& s) {
    const char* path = std::getenv(textfile::kVariable);
    if (path == nullptr || *path == '\0') return;
    textfile::Writer::Options options;
    options.path = path;
    options.logger = &log::Default();
    if (Error err = textfile::CheckPath(options.path)) {
      log::Default().entry().Warn(err);
      options.warned = true;
    }
    // The writer outlives this object: it takes only what lives for the process.
    options.sample = [metrics = metrics_, process = process_, bound = stall_bound_,
                      start = std::time(nullptr), processes = s.watches_processes(),
                      resources = s.watches_resources()] {
      textfile::Figures f;
      f.start_time = start;
      f.stall_bound_seconds = bound.count();
      if (processes) f.loops.push_back(Figures(*process, "process", bound));
      if (resources) f.loops.push_back(Figures(*metrics, "metrics", bound));
      return f;
    };
    // Like the loops' progress, it lives as long as the process.
    if (Error err = (new textfile::Writer(std::move(options)))->Start()) {
      log::Default().entry().Warn(err);
    }
  }

  std::optional<std::chrono::nanoseconds> Supervise() override {
    const std::string line = supervisor_->Look();
    if (!line.empty()) exitWithError(line);
    return supervisor_->period();
  }

 private:
  const std::chrono::seconds stall_bound_;
  // The loops and the supervisor read these for the life of the process.
  LoopProgress* const metrics_ = new LoopProgress(Loop::kMetrics);
  LoopProgress* const process_ = new LoopProgress(Loop::kProcesses);
  bool watch_metrics_ = false;
  bool watch_processes_ = false;
  // Made once the loops run, then consulted on the main thread as they go.
  std::optional<Supervisor> supervisor_;
};

}  // namespace

void runStart(const std::vector<std::string>&) {
  // The agent's few threads allocate little and rarely: one malloc arena shared
  // by all of them spares the resident pages of a heap of its own per thread.
  mallopt(M_ARENA_MAX, 1);
  // A block from 256 KiB up (a large answer's body, up to the 32 MiB bound) is
  // mapped on its own and given back to the system when freed. Fixed, the
  // threshold no longer rises to the size of such a block once it is freed,
  // which would serve the next large answers from the heap and keep their
  // pages resident (and charged to the agent's memory limit) for good.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  // Read once: a reload executes the agent again, which reads it anew.
  const Result<std::chrono::seconds> stall_bound =
      start::ParseStallBound(std::getenv(start::kStallBoundVariable));
  if (stall_bound.err) exitWithError(stall_bound.err.message() + "\n");
  const start::StallBoundUse stall = start::UseStallBound(stall_bound.value);
  if (!stall.warning.empty()) log::Default().entry().Warn(stall.warning);
  ProcessStartEnv env(stall.bound);
  const start::Settings settings = start::ReadSettings(settings::Global());
  env.PublishFigures(settings);
  StartHeartbeats(settings, env);
}

void StartHeartbeats(const start::Settings& settings, StartEnv& env) {
  start::Plan plan = start::MakePlan(settings, start::Problems::kFirst);
  if (!plan.problems.empty()) return env.Fatal(plan.problems.front());

  // The client and the first definition are shared by both loops and never
  // changed after the lookup; they live as long as this function, which the
  // loops never let return.
  const client::Client api = start::NewClient(std::move(plan.url.value), settings.account_id,
                                              env.transport(), env.logger());
  sync::WaitGroup wg;

  Definition def;
  {  // Nothing of the lookup but the first definition outlives this block.
    start::Lookup lookup = start::LookUp(api, settings.host);
    if (lookup.error) env.logger().entry().Error(lookup.error);
    if (!lookup.found()) {
      env.logger().entry().Error(lookup.not_found);
      // A failed lookup is a failed start: with status 1 a supervisor restarts the
      // agent, where status 0 would leave the service without heartbeats.
      return env.LookupFailed();
    }
    def = std::move(lookup.first);
  }
  env.LookedUp();

  if (settings.watches_resources()) {
    wg.Add(1);
    env.StartLoop(Loop::kMetrics, settings, def, &api, &wg);
  }
  if (settings.watches_processes()) {
    wg.Add(1);
    env.StartLoop(Loop::kProcesses, settings, def, &api, &wg);
  }
  env.Started();
  // The thread that waits for the loops also watches them: no thread of its own.
  for (std::optional<std::chrono::nanoseconds> next = env.Supervise(); next;
       next = env.Supervise()) {
    if (wg.WaitFor(*next)) return;
  }
  wg.Wait();
}

}  // namespace thrum::cmd
